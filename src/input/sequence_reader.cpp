// The sequence data file: counts, one '#name {group}' record per OTU, the
// aligned sequence; then recoding and compaction of constant sites.
#include <cctype>
#include <new>

#include "input/reader_common.h"
#include "state/MFourCluster.h"
#include "state/base_codes.h"

namespace {

bool isSequenceChar(int c) { return (c >= 'A' && c <= 'Z') || c == '-' || c == '?'; }

unsigned char nucleotideCode(unsigned char c) {
    switch (c) {
        case 'A': return kBaseA;
        case 'T': case 'U': return kBaseT;
        case 'C': return kBaseC;
        case 'G': return kBaseG;
        default: return kNoBase;
    }
}

bool isRetainedResidue(unsigned char c) {
    if (c < 'A' || c > 'Z') return false;
    return c != 'B' && c != 'J' && c != 'O' && c != 'U' && c != 'X' && c != 'Z';
}

}  // namespace

bool MFourCluster::readSequenceText(std::string_view text, ReaderSinks sinks) {
    std::ostream& dlg = sinks.dialog;
    std::ostream& st = sinks.status;
    TextScanner sc(text);
    dataType = static_cast<Int>(dataTypeOfWord(typeWordOf(sc)) == 1 ? 1 : 0);
    const bool nucleotide = dataType == 0;

    long long n = 0;
    if (sc.readInteger(n) != TextScanner::Num::Ok) n = 0;
    if (n < 4) {
        dlg << "At least four OTUs required\n";
        return false;
    }
    if (n > kMaxOtus) {
        dlg << "At most " << kMaxOtus << " OTUs allowed\n";
        return false;
    }
    otuCount = static_cast<Int>(n);
    dlg << "No of OTUs:  " << otuCount << '\n';

    long long sites = 0;
    if (sc.readInteger(sites) != TextScanner::Num::Ok) sites = 0;
    if (sites < 1) {
        dlg << "No sites seen\n";
        return false;
    }
    if (sites > kMaxSites) {
        dlg << "At most " << kMaxSites << " sites are allowed\n";
        return false;
    }
    siteCount = static_cast<Int>(sites);
    dlg << "No of Sites: " << siteCount << '\n';

    try {
        sequences.assign(otuCount, std::vector<unsigned char>());
        for (auto& row : sequences) row.assign(siteCount, 0);
    } catch (const std::bad_alloc&) {
        dlg << "Error in allocating memory for sequences space\n";
        return false;
    }
    groupSize.fill(0);
    groupCluster.fill(-1);

    for (int k = 0; k < otuCount; ++k) {
        const int ordinal = k + 1;
        st << "Reading : ";
        int c;
        while ((c = sc.get()) != '#')
            if (c < 0) {
                dlg << "Unexpected EOF after reading " << k << " sequences\n";
                return false;
            }
        std::string name;
        NameLine r = readGroupDesignation(sc, name, [&](char ch) { st << ch; });
        if (r != NameLine::Ok) {
            reportNameLine(dlg, r, ordinal);
            return false;
        }
        name = lowerCase(name);
        st << "  Group: " << name << "   \n";
        Int g = registerGroup(name);
        if (g < 0) {
            dlg << " Too many groups (max=" << kMaxGroups << ")\n";
            return false;
        }
        otuGroup[k] = g;
        sc.skipLine();

        std::vector<unsigned char>& row = sequences[k];
        int j = 0;
        while (j < siteCount) {
            c = sc.get();
            if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
            if (isSequenceChar(c)) {
                if (c == '-' || c == '?') c = nucleotide ? 'N' : '?';
                row[j++] = static_cast<unsigned char>(c);
            } else if (c < 0) {
                dlg << "Unexpected EOF while reading " << ordinal << "th sequence\n";
                return false;
            } else if (c == '#') {
                dlg << ordinal << "th sequence length is only " << j << '\n';
                return false;
            }
        }
    }

    // Recode and compact in place: constant sites are removed and counted.
    int r = 0;
    constantSiteCount = 0;
    constantBaseCount.fill(0);
    for (int s = 0; s < siteCount; ++s) {
        bool constant = true;
        if (nucleotide) {
            const unsigned char first = nucleotideCode(sequences[0][s]);
            for (int k = 0; k < otuCount; ++k) {
                unsigned char code = nucleotideCode(sequences[k][s]);
                sequences[k][r] = code;
                if (code == kNoBase || code != first) constant = false;
            }
            if (constant) ++constantBaseCount[first];
        } else {
            const unsigned char first = sequences[0][s];
            for (int k = 0; k < otuCount; ++k) {
                unsigned char ch = sequences[k][s];
                bool kept = isRetainedResidue(ch);
                sequences[k][r] = kept ? ch : '?';
                if (!kept || ch != first) constant = false;
            }
        }
        if (constant)
            ++constantSiteCount;
        else
            ++r;
    }
    return preparePairStorage(dlg);
}
