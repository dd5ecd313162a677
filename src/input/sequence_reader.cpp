// The sequence data file: counts, one '#name {group}' record per OTU, the
// aligned sequence; then recoding and compaction of constant sites.
#include <cctype>
#include <new>
#include <optional>

#include "input/reader_common.h"
#include "state/MFourCluster.h"
#include "state/base_codes.h"

namespace {

bool isSequenceChar(int c) { return (c >= 'A' && c <= 'Z') || c == '-' || c == '?'; }

unsigned char nucleotideCode(unsigned char c) {
    switch (c) {
        case 'A': return kBaseA;
        case 'T':
        case 'U': return kBaseT;
        case 'C': return kBaseC;
        case 'G': return kBaseG;
        default: return kNoBase;
    }
}

bool isRetainedResidue(unsigned char c) {
    if (c < 'A' || c > 'Z') return false;
    return c != 'B' && c != 'J' && c != 'O' && c != 'U' && c != 'X' && c != 'Z';
}

// The longest OTU name kept for messages (the rest is only echoed).
constexpr std::size_t kMaxOtuName = 1023;

constexpr CountField kSiteCountField{1, kMaxSites, "No sites seen\n", " sites are allowed\n"};

// The counts line: the number of OTUs and of sites, within the limits.
bool readCounts(MFourCluster& s, TextScanner& sc, std::ostream& dlg) {
    const std::optional<int> otus = readCount(sc, dlg, kOtuCountField);
    if (!otus) return false;
    s.otuCount = static_cast<Int>(*otus);
    dlg << "No of OTUs:  " << s.otuCount << '\n';

    const std::optional<int> sites = readCount(sc, dlg, kSiteCountField);
    if (!sites) return false;
    s.siteCount = static_cast<Int>(*sites);
    dlg << "No of Sites: " << s.siteCount << '\n';
    return true;
}

// One OTU: its '#name {group}' line (the name echoed to the status window),
// then siteCount sequence characters, upper-cased, gaps and unknowns coded
// as 'N' (nucleotides) or '?' (proteins); other characters are skipped.
ReadOutcome::Kind readOtu(MFourCluster& s, TextScanner& sc, ReaderSinks& sinks, int k) {
    std::ostream& dlg = sinks.dialog;
    std::ostream& st = sinks.status;
    constexpr auto refused = ReadOutcome::Refused;
    const int ordinal = k + 1;
    st << "Reading : ";
    int c;
    while ((c = sc.get()) != '#')
        if (c < 0) {
            dlg << "Unexpected EOF after reading " << k << " sequences\n";
            return refused;
        }
    std::string name, otu;
    NameLine r = readGroupDesignation(sc, name, [&](char ch) {
        st << ch;
        if (otu.size() < kMaxOtuName) otu += ch;
    });
    if (r != NameLine::Ok) {
        reportNameLine(dlg, r, ordinal);
        return refused;
    }
    // The name without the blanks around it, for the messages that name
    // the OTU.
    otu.erase(0, otu.find_first_not_of(" \t"));
    otu.erase(otu.find_last_not_of(" \t") + 1);
    s.otuName[k] = std::move(otu);
    name = lowerCase(name);
    st << "  Group: " << name << "   \n";
    const Int g = s.registerGroup(name);
    if (g == MFourCluster::kNoGroupMemory) {
        dlg << kNoGroupMemoryMessage;
        return ReadOutcome::OutOfMemory;
    }
    if (g < 0) {
        dlg << " Too many groups (max=" << kMaxGroups << ")\n";
        return refused;
    }
    s.otuGroup[k] = g;
    sc.skipLine();

    const bool nucleotide = s.dataType == kNucleotideData;
    std::vector<unsigned char>& row = s.sequences[k];
    int j = 0;
    while (j < s.siteCount) {
        c = sc.get();
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (isSequenceChar(c)) {
            if (c == '-') c = '?';
            if (c == '?' && nucleotide) c = 'N';
            row[j++] = static_cast<unsigned char>(c);
        } else if (c < 0) {
            dlg << "Unexpected EOF while reading " << ordinal << "th sequence\n";
            return refused;
        } else if (c == '#') {
            dlg << ordinal << "th sequence length is only " << j << '\n';
            return refused;
        }
    }
    return ReadOutcome::Ready;
}

// Recodes the rows in place (nucleotides to 0..4, proteins to the retained
// residues or '?') and removes the constant sites, counting them (and, for
// nucleotides, their base).
void recodeAndCompact(MFourCluster& s) {
    const bool nucleotide = s.dataType == kNucleotideData;
    int r = 0;
    s.constantSiteCount = 0;
    s.constantBaseCount.fill(0);
    for (int site = 0; site < s.siteCount; ++site) {
        bool constant = true;
        if (nucleotide) {
            const unsigned char first = nucleotideCode(s.sequences[0][site]);
            for (int k = 0; k < s.otuCount; ++k) {
                unsigned char code = nucleotideCode(s.sequences[k][site]);
                s.sequences[k][r] = code;
                if (code == kNoBase || code != first) constant = false;
            }
            if (constant) ++s.constantBaseCount[first];
        } else {
            const unsigned char first = s.sequences[0][site];
            for (int k = 0; k < s.otuCount; ++k) {
                unsigned char ch = s.sequences[k][site];
                bool kept = isRetainedResidue(ch);
                s.sequences[k][r] = kept ? ch : '?';
                if (!kept || ch != first) constant = false;
            }
        }
        if (constant)
            ++s.constantSiteCount;
        else
            ++r;
    }
}

}  // namespace

ReadOutcome MFourCluster::readSequenceText(std::string_view text, ReaderSinks sinks) {
    std::ostream& dlg = sinks.dialog;
    TextScanner sc(text);
    dataType = static_cast<Int>(dataTypeOfWord(typeWordOf(sc)) == kProteinData ? kProteinData : kNucleotideData);
    if (!readCounts(*this, sc, dlg)) return ReadOutcome{ReadOutcome::Refused};
    try {
        sequences.assign(otuCount, std::vector<unsigned char>());
        for (auto& row : sequences) row.assign(siteCount, 0);
        otuName.assign(otuCount, std::string());
    } catch (const std::bad_alloc&) {
        dlg << "Error in allocating memory for sequences space\n";
        return ReadOutcome{ReadOutcome::Refused};
    }
    groupSize.fill(0);
    groupCluster.fill(-1);
    for (int k = 0; k < otuCount; ++k)
        if (const auto kind = readOtu(*this, sc, sinks, k); kind != ReadOutcome::Ready) return ReadOutcome{kind};
    recodeAndCompact(*this);
    return ReadOutcome{preparePairStorage(dlg) ? ReadOutcome::Ready : ReadOutcome::Refused};
}
