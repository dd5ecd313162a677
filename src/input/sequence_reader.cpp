// The sequence data file: counts, one '#name {group}' record per OTU, the
// aligned sequence; then compaction of constant sites.
//
// The rows are coded as they are read, straight into the packed storage
// (nucleotides as the base codes, gaps and unknowns as no base; proteins as
// the retained residues or '?').  The records are taken a batch at a time:
// their '#' lines are found in order, their sequences parsed on several
// threads, then the batch's messages written and its checks made in file
// order, so that what the reader says and keeps is the same for any number
// of threads.  A record's sequence holds no '#', so the next record starts
// at the first '#' after its '#' line.
#include <bit>
#include <cstring>
#include <new>
#include <optional>

#include "input/mapped_file.h"
#include "input/reader_common.h"
#include "input/reader_threads.h"
#include "state/MFourCluster.h"
#include "state/base_codes.h"
#include "state/memory_budget.h"

namespace {

using Kind = PackedSequences::Kind;
using Word = PackedSequences::Word;

// The longest OTU name kept for messages (the rest is only echoed).
constexpr std::size_t kMaxOtuName = 1023;
// Text of the sequences parsed in one batch (about; a batch holds at least
// one record).
constexpr std::size_t kBatchBytes = std::size_t{32} << 20;

constexpr CountField kSiteCountField{1, kMaxSites, "No sites seen\n", " sites are allowed\n"};

// What a character of a sequence is: a site's code, or skipped.  Letters in
// either case; '-' and '?' are gaps or unknowns; nucleotides other than A,
// C, G, T and U, and the residues B, J, O, U, X and Z, are no base or residue.
constexpr unsigned char kSkip = 0xff;

struct CodeTable {
    unsigned char code[256];
};

CodeTable codeTable(const PackedSequences& seq) {
    CodeTable t;
    std::memset(t.code, kSkip, sizeof t.code);
    const bool nucleotide = seq.kind() == Kind::Nucleotide;
    for (int c = 'A'; c <= 'Z'; ++c) {
        unsigned char code;
        if (nucleotide) {
            code = c == 'A' ? kBaseA : c == 'T' || c == 'U' ? kBaseT : c == 'C' ? kBaseC : c == 'G' ? kBaseG : kNoBase;
        } else {
            const bool retained = c != 'B' && c != 'J' && c != 'O' && c != 'U' && c != 'X' && c != 'Z';
            code = static_cast<unsigned char>(retained ? seq.codeOf(static_cast<unsigned char>(c)) : seq.noneCode());
        }
        t.code[c] = t.code[c - 'A' + 'a'] = code;
    }
    t.code[static_cast<unsigned char>('-')] = t.code[static_cast<unsigned char>('?')] =
        static_cast<unsigned char>(seq.noneCode());
    return t;
}

// The sites of one row from text, packed into words; the number of sites
// found (at most sites).
int parseRow(std::string_view text, const CodeTable& t, int sites, int bits, int perWord, Word* out) {
    int j = 0, k = 0;
    Word cur = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    for (; p < end && j < sites; ++p) {
        const unsigned char code = t.code[*p];
        if (code == kSkip) continue;
        cur |= Word{code} << (k * bits);
        ++j;
        if (++k == perWord) {
            *out++ = cur;
            cur = 0;
            k = 0;
        }
    }
    if (k != 0) *out = cur;
    return j;
}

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

// One record as found before its messages are written: its '#' line and
// where its sequence lies.
struct Record {
    bool found = false;  // a '#' was found
    NameLine line = NameLine::Ok;
    std::string echoed;  // the text before '{', as echoed
    std::string group;
    std::size_t seqBegin = 0, seqEnd = 0;
    bool hashFollows = false;  // the sequence ends at the next record's '#'
    int sitesRead = 0;
};

// The '#' line of the record at the first '#' from sc's position; the
// scanner is left at the next record's '#' (or the end).
void findRecord(TextScanner& sc, Record& r) {
    const std::string_view text = sc.text();
    const std::size_t hash = text.find('#', sc.position());
    if (hash == std::string_view::npos) {
        sc.seek(text.size());
        return;
    }
    r.found = true;
    sc.seek(hash + 1);
    r.line = readGroupDesignation(sc, r.group, [&](char ch) { r.echoed += ch; });
    if (r.line != NameLine::Ok) return;
    sc.skipLine();
    r.seqBegin = sc.position();
    const std::size_t next = text.find('#', r.seqBegin);
    r.hashFollows = next != std::string_view::npos;
    r.seqEnd = r.hashFollows ? next : text.size();
    sc.seek(r.seqEnd);
}

// The messages and checks of one record in file order: the name echoed to
// the status window, the group registered, the length checked.
ReadOutcome::Kind acceptRecord(MFourCluster& s, Record& r, ReaderSinks& sinks, int k) {
    std::ostream& dlg = sinks.dialog;
    std::ostream& st = sinks.status;
    constexpr auto refused = ReadOutcome::Refused;
    const int ordinal = k + 1;
    st << "Reading : ";
    if (!r.found) {
        dlg << "Unexpected EOF after reading " << k << " sequences\n";
        return refused;
    }
    st << r.echoed;
    if (r.line != NameLine::Ok) {
        reportNameLine(dlg, r.line, ordinal);
        return refused;
    }
    // The name without the blanks around it, for the messages that name
    // the OTU.
    std::string otu = r.echoed.substr(0, kMaxOtuName);
    otu.erase(0, otu.find_first_not_of(" \t"));
    otu.erase(otu.find_last_not_of(" \t") + 1);
    s.otuName[k] = std::move(otu);
    const std::string name = lowerCase(r.group);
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
    if (r.sitesRead < s.siteCount) {
        if (r.hashFollows)
            dlg << ordinal << "th sequence length is only " << r.sitesRead << '\n';
        else
            dlg << "Unexpected EOF while reading " << ordinal << "th sequence\n";
        return refused;
    }
    return ReadOutcome::Ready;
}

// Every record, a batch at a time.
ReadOutcome::Kind readRecords(MFourCluster& s, TextScanner& sc, ReaderSinks& sinks, int threads) {
    PackedSequences& seq = s.sequences;
    const CodeTable table = codeTable(seq);
    const int bits = seq.bitsPerSite(), perWord = seq.perWord();
    const std::string_view text = sc.text();
    std::vector<Record> batch;
    for (int k0 = 0; k0 < s.otuCount;) {
        const std::size_t batchBegin = sc.position();
        batch.clear();
        std::size_t bytes = 0;
        bool last = false;
        while (k0 + static_cast<int>(batch.size()) < s.otuCount && bytes < kBatchBytes && !last) {
            Record& r = batch.emplace_back();
            findRecord(sc, r);
            last = !r.found || r.line != NameLine::Ok;
            bytes += r.seqEnd - r.seqBegin;
        }
        forEachRange(batch.size(), threads, [&](std::size_t first, std::size_t end) {
            for (std::size_t i = first; i < end; ++i) {
                Record& r = batch[i];
                if (!r.found || r.line != NameLine::Ok) continue;
                r.sitesRead = parseRow(text.substr(r.seqBegin, r.seqEnd - r.seqBegin), table, s.siteCount, bits,
                                       perWord, seq.rowWords(k0 + static_cast<int>(i)));
            }
        });
        for (std::size_t i = 0; i < batch.size(); ++i)
            if (const auto kind = acceptRecord(s, batch[i], sinks, k0 + static_cast<int>(i));
                kind != ReadOutcome::Ready)
                return kind;
        releaseReadText(text.data() + batchBegin, text.data() + sc.position());
        k0 += static_cast<int>(batch.size());
    }
    return ReadOutcome::Ready;
}

// Which sites vary, a word of the rows at a time: bit f of entry w is set
// when site w * perWord + f is a site at which some row differs from the
// first, or the first holds no base or residue.  The fields past the last
// site are never set.  On the threads by ranges of words.
std::vector<Word> varyingFields(const PackedSequences& seq, int threads) {
    const std::size_t words = seq.wordsPerRow();
    const int bits = seq.bitsPerSite(), perWord = seq.perWord(), rows = seq.rows();
    // The lowest bit of each field, and the none code in every field.
    Word low = 0, none = 0;
    for (int f = 0; f < perWord; ++f) {
        low |= Word{1} << (f * bits);
        none |= Word{seq.noneCode()} << (f * bits);
    }
    // Bit f of the result: field f of x is not zero.
    auto nonzeroFields = [&](Word x) {
        Word any = 0;
        for (int b = 0; b < bits; ++b) any |= x >> b;
        any &= low;
        Word out = 0;
        for (int f = 0; f < perWord; ++f) out |= ((any >> (f * bits)) & 1) << f;
        return out;
    };
    const Word allFields = (Word{1} << perWord) - 1;
    const int S = seq.sites();
    std::vector<Word> vary(words, 0);
    forEachRange(words, threads, [&](std::size_t first, std::size_t end) {
        const Word* row0 = seq.rowWords(0);
        for (std::size_t w = first; w < end; ++w) {
            Word differ = 0;
            for (int k = 1; k < rows; ++k) differ |= seq.rowWords(k)[w] ^ row0[w];
            const Word noneHere = ~nonzeroFields(row0[w] ^ none) & allFields;
            vary[w] = nonzeroFields(differ) | noneHere;
        }
    });
    // The fields of the last word past the last site hold no site.
    if (const int tail = S % perWord; tail != 0 && words > 0) vary[words - 1] &= (Word{1} << tail) - 1;
    return vary;
}

// Removes the constant sites, counting them (and, for nucleotides, their
// base).  A site is constant when every row holds the same base or residue.
void compact(MFourCluster& s, int threads) {
    PackedSequences& seq = s.sequences;
    const std::vector<Word> vary = varyingFields(seq, threads);
    const int S = seq.sites(), bits = seq.bitsPerSite(), perWord = seq.perWord();
    const std::size_t words = vary.size();
    const Word mask = (Word{1} << bits) - 1;
    s.constantSiteCount = 0;
    s.constantBaseCount.fill(0);
    int kept = 0;
    const bool nucleotide = s.dataType == kNucleotideData;
    const Word* row0 = seq.rowWords(0);
    s.siteColumn.assign(static_cast<std::size_t>(S), 0);
    for (std::size_t w = 0; w < words; ++w) {
        const int fields = w + 1 < words || S % perWord == 0 ? perWord : S % perWord;
        const Word here = (Word{1} << fields) - 1;
        Word constant = here & ~vary[w];
        s.constantSiteCount = static_cast<Int>(s.constantSiteCount + std::popcount(constant));
        // Each site's place: its column among the kept ones, or its value.
        for (int f = 0; f < fields; ++f) {
            const std::size_t j = w * static_cast<std::size_t>(perWord) + static_cast<std::size_t>(f);
            if ((vary[w] >> f) & 1) {
                s.siteColumn[j] = kept++;
            } else {
                const unsigned code = static_cast<unsigned>((row0[w] >> (f * bits)) & mask);
                s.siteColumn[j] = -1 - static_cast<std::int32_t>(seq.symbolOf(code));
            }
        }
        if (nucleotide)
            for (; constant != 0; constant &= constant - 1) {
                const int f = std::countr_zero(constant);
                ++s.constantBaseCount[(row0[w] >> (f * bits)) & mask];
            }
    }
    if (kept == S) return;
    forEachRange(static_cast<std::size_t>(seq.rows()), threads, [&](std::size_t first, std::size_t end) {
        for (std::size_t k = first; k < end; ++k) {
            // Moved down in place: the write position never passes the read one.
            Word* row = seq.rowWords(static_cast<int>(k));
            Word out = 0;
            int outField = 0;
            std::size_t outWord = 0;
            for (std::size_t w = 0; w < words; ++w) {
                const Word in = row[w];
                for (Word v = vary[w]; v != 0; v &= v - 1) {
                    const int f = std::countr_zero(v);
                    out |= ((in >> (f * bits)) & mask) << (outField * bits);
                    if (++outField == perWord) {
                        row[outWord++] = out;
                        out = 0;
                        outField = 0;
                    }
                }
            }
            if (outField != 0) row[outWord++] = out;
            for (; outWord < words; ++outWord) row[outWord] = 0;
        }
    });
    seq.truncate(kept);
}

}  // namespace

ReadOutcome MFourCluster::readSequenceText(std::string_view text, ReaderSinks sinks) {
    std::ostream& dlg = sinks.dialog;
    TextScanner sc(text);
    dataType = static_cast<Int>(dataTypeOfWord(typeWordOf(sc)) == kProteinData ? kProteinData : kNucleotideData);
    if (!readCounts(*this, sc, dlg)) return ReadOutcome{ReadOutcome::Refused};
    const Kind kind = dataType == kProteinData ? Kind::Protein : Kind::Nucleotide;
    if (!enoughMemoryFor(estimateRunMemory(dataType, otuCount, siteCount, std::min<int>(otuCount, kMaxGroups)), dlg))
        return ReadOutcome{ReadOutcome::Refused};
    try {
        sequences.assign(kind, otuCount, siteCount);
        otuName.assign(otuCount, std::string());
    } catch (const std::bad_alloc&) {
        sequences.clear();
        dlg << "Error in allocating memory for sequences space\n";
        return ReadOutcome{ReadOutcome::Refused};
    }
    groupSize.fill(0);
    groupCluster.fill(-1);
    const int threads = readerThreadCount(readerThreads);
    if (const auto k = readRecords(*this, sc, sinks, threads); k != ReadOutcome::Ready) return ReadOutcome{k};
    compact(*this, threads);
    return ReadOutcome{preparePairStorage(dlg) ? ReadOutcome::Ready : ReadOutcome::Refused};
}
