// The loci of a partition file, and the data of one locus.
//
// Both forms are small grammars read here by hand (no library of the
// distributions reads them, and the main program does not link the NEXUS
// library the importer uses): the lines of the RAxML form, or the NEXUS
// statements ended by ';' of which only CHARSET is read.  The ranges of
// either are read as tokens, so "1-300", "1 - 300" and "1-300 \3" are one
// range; every site is given to one locus or the file is refused with the
// line at fault.
#include "input/partitions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "input/file_safety.h"
#include "input/reader_common.h"
#include "input/reader_threads.h"
#include "state/memory_budget.h"

namespace {

// The OTUs x sites below which a locus's data are made on one thread (1000
// loci of 200 sites of 40 OTUs: 8.4 s to 0.96 s).
constexpr double kOneThreadLocusCells = 1 << 22;

// A partition file is a few lines; anything much larger is not one.
constexpr std::uintmax_t kMaxPartitionFileBytes = std::uintmax_t{16} << 20;
// The runs of sites in no locus a message lists before it counts the rest.
constexpr std::size_t kListedRuns = 3;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// One token of a range list or of a NEXUS statement.
struct Token {
    std::string text;
    int line = 0;
    bool punctuation = false;  // one of the characters of kPunctuation
    bool quoted = false;       // a NEXUS name in quotes
    std::size_t from = 0, to = 0;  // where it stands in the text
};

constexpr std::string_view kPunctuation = "-\\,;=()*";

// The tokens of text, lines counted from firstLine.  With nexus, [comments]
// are skipped (nested ones too) and 'quoted words' are one token (a doubled
// quote standing for one); an unclosed comment or quote is reported through
// unclosed (the line it opened on).
std::vector<Token> tokens(std::string_view text, int firstLine, bool nexus, int& unclosedLine,
                          std::string& unclosedWhat) {
    std::vector<Token> out;
    int line = firstLine;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto newline = [&](char c) {
        if (c == '\n') ++line;
    };
    while (i < n) {
        const char c = text[i];
        if (isBlank(c)) {
            newline(c);
            ++i;
        } else if (nexus && c == '[') {
            const int opened = line;
            int depth = 0;
            for (; i < n; ++i) {
                newline(text[i]);
                if (text[i] == '[') ++depth;
                if (text[i] == ']' && --depth == 0) break;
            }
            if (i >= n) {
                unclosedLine = opened;
                unclosedWhat = "comment";
                return out;
            }
            ++i;
        } else if (nexus && c == '\'') {
            Token t{"", line, false, true, i, i};
            for (++i;; ++i) {
                if (i >= n) {
                    unclosedLine = t.line;
                    unclosedWhat = "quoted name";
                    return out;
                }
                if (text[i] == '\'') {
                    if (i + 1 < n && text[i + 1] == '\'') {
                        t.text += '\'';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                newline(text[i]);
                t.text += text[i];
            }
            t.to = i;
            out.push_back(std::move(t));
        } else if (kPunctuation.find(c) != std::string_view::npos) {
            out.push_back(Token{std::string(1, c), line, true, false, i, i + 1});
            ++i;
        } else {
            Token t{"", line, false, false, i, i};
            while (i < n && !isBlank(text[i]) && kPunctuation.find(text[i]) == std::string_view::npos &&
                   !(nexus && (text[i] == '[' || text[i] == '\''))) {
                t.text += text[i];
                ++i;
            }
            t.to = i;
            out.push_back(std::move(t));
        }
    }
    return out;
}

// A number of a range as written: digits, or '.' (the last site) where
// allowed.  Values beyond any data saturate.
std::optional<long long> siteNumber(std::string_view s, int sites, bool dotAllowed) {
    if (dotAllowed && s == ".") return sites;
    if (s.empty()) return std::nullopt;
    long long v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = std::min<long long>(v * 10 + (c - '0'), 1'000'000'000'000LL);
    }
    return v;
}

class Reader {
public:
    Reader(int sites, const std::string& fileName) : sites_(sites), file_(fileName) {}

    std::optional<Failure> failure;
    std::vector<Locus> loci;

    // A failure naming the file and the line.
    void fail(int line, const std::string& what) {
        if (!failure) failure = Failure{file_ + " line " + std::to_string(line) + ": " + what + "\n"};
    }

    // Begins a locus; false (failed) when its name is taken or empty.
    bool begin(const std::string& name, int line) {
        if (name.empty()) {
            fail(line, "the locus has no name");
            return false;
        }
        // Names compared without regard to ASCII case, as NEXUS compares them.
        std::string key = name;
        for (char& c : key) c = asciiLower(c);
        if (const auto [at, fresh] = named_.emplace(std::move(key), loci.size()); !fresh) {
            fail(line, "the locus name " + name + " is given twice (lines " + std::to_string(loci[at->second].line) +
                           " and " + std::to_string(line) + ")");
            return false;
        }
        loci.push_back(Locus{name, {}, line});
        return true;
    }

    // The ranges of the current locus from its tokens (separators ',').
    bool ranges(const std::vector<Token>& toks, std::size_t from, std::size_t to, int line) {
        for (std::size_t i = from; i < to;) {
            if (toks[i].punctuation && toks[i].text == ",") {
                ++i;
                continue;
            }
            // One range: tokens joined across '-' and '\'.
            std::string text = toks[i].text;
            const int at = toks[i].line;
            bool joinNext = toks[i].punctuation && (toks[i].text == "-" || toks[i].text == "\\");
            for (++i; i < to; ++i) {
                const Token& t = toks[i];
                const bool joiner = t.punctuation && (t.text == "-" || t.text == "\\");
                if (!joiner && !joinNext) break;
                if (t.punctuation && !joiner && t.text == ",") break;
                text += t.text;
                joinNext = joiner;
            }
            if (!range(text, at)) return false;
        }
        if (loci.back().sites.empty()) {
            fail(line, "locus " + loci.back().name + " has no sites");
            return false;
        }
        return true;
    }

    // The check after reading: loci there, every site in one.
    void finish() {
        if (failure) return;
        if (loci.empty()) {
            failure = Failure{file_ + " holds no locus\n"};
            return;
        }
        // The runs of sites in no locus: the first few listed, the rest counted.
        std::vector<std::pair<long long, long long>> runs;  // first site, one past the last
        std::size_t count = 0;
        for (long long s = 0; s < sites_;) {
            if (owner_[static_cast<std::size_t>(s)] >= 0) {
                ++s;
                continue;
            }
            long long e = s;
            while (e < sites_ && owner_[static_cast<std::size_t>(e)] < 0) ++e;
            if (++count <= kListedRuns) runs.emplace_back(s, e);
            s = e;
        }
        if (count > 0) {
            std::string list;
            for (std::size_t r = 0; r < runs.size(); ++r) {
                if (r > 0) list += ", ";
                list += std::to_string(runs[r].first + 1);
                if (runs[r].second > runs[r].first + 1) list += "-" + std::to_string(runs[r].second);
            }
            if (count > kListedRuns) list += " and " + std::to_string(count - kListedRuns) + " more ranges";
            const bool one = count == 1 && runs[0].second == runs[0].first + 1;
            failure = Failure{file_ + ": " + (one ? "site " : "sites ") + list + (one ? " is" : " are") +
                              " in no locus\n"};
            return;
        }
        for (Locus& l : loci) std::sort(l.sites.begin(), l.sites.end());
    }

    void prepare() { owner_.assign(static_cast<std::size_t>(std::max(sites_, 0)), -1); }

private:
    // One range as written: a, a-b or a-b\k.
    bool range(const std::string& text, int line) {
        const std::string notARange = "'" + text + "' is not a range";
        // At most one '-', and a stride mark only after it.
        const std::size_t dash = text.find('-'), slash = text.find('\\');
        const bool shapeOk = std::count(text.begin(), text.end(), '-') <= 1 &&
                             std::count(text.begin(), text.end(), '\\') <= 1 &&
                             (slash == std::string::npos || (dash != std::string::npos && dash < slash));
        if (!shapeOk) {
            fail(line, notARange);
            return false;
        }
        const std::string_view t = text;
        const std::string_view first = t.substr(0, std::min(dash, t.size()));
        const std::string_view last =
            dash == std::string::npos ? first : t.substr(dash + 1, std::min(slash, t.size()) - dash - 1);
        const std::string_view stride = slash == std::string::npos ? std::string_view("1") : t.substr(slash + 1);
        const std::optional<long long> a = siteNumber(first, sites_, dash == std::string::npos);
        const std::optional<long long> b = siteNumber(last, sites_, true);
        const std::optional<long long> k = siteNumber(stride, sites_, false);
        if (!a || !b || !k) {
            fail(line, notARange);
            return false;
        }
        if (*a == 0 || *b == 0) {
            fail(line, "site 0 in " + text + " is not a site (sites count from 1)");
            return false;
        }
        if (*k == 0) {
            fail(line, "the stride of " + text + " is 0 (at least 1)");
            return false;
        }
        if (*b < *a) {
            fail(line, "the range " + text + " is empty");
            return false;
        }
        if (*b > sites_) {
            const std::string beyond(*a > sites_ ? first : last);
            fail(line, "site " + beyond + " is beyond the " + std::to_string(sites_) + " sites of the data");
            return false;
        }
        Locus& locus = loci.back();
        const int index = static_cast<int>(loci.size()) - 1;
        for (long long s = *a; s <= *b; s += *k) {
            int& owner = owner_[static_cast<std::size_t>(s - 1)];
            if (owner >= 0) {
                const Locus& other = loci[static_cast<std::size_t>(owner)];
                fail(line, "site " + std::to_string(s) + " is already in locus " + other.name + " (line " +
                               std::to_string(other.line) + ")");
                return false;
            }
            owner = index;
            locus.sites.push_back(static_cast<int>(s - 1));
        }
        return true;
    }

    int sites_;
    std::string file_;
    std::vector<int> owner_;  // each site's locus, -1 while in none
    std::unordered_map<std::string, std::size_t> named_;  // each locus by its lower-case name
};

// The RAxML form: "TYPE, name = ranges", one locus a line.
void readLines(std::string_view text, Reader& r) {
    int line = 0;
    for (std::size_t from = 0; from <= text.size() && !r.failure;) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        ++line;
        const std::string_view whole = trimmed(text.substr(from, end - from));
        from = end + 1;
        if (whole.empty() || whole.front() == '#') continue;
        const std::size_t eq = whole.find('=');
        const std::size_t comma = whole.substr(0, eq == std::string_view::npos ? whole.size() : eq).find(',');
        if (eq == std::string_view::npos || comma == std::string_view::npos) {
            r.fail(line, "'" + std::string(whole) + "' is not a locus line (TYPE, name = sites, as in DNA, gene1 = 1-300)");
            return;
        }
        const std::string_view type = trimmed(whole.substr(0, comma));
        if (type.empty() || std::any_of(type.begin(), type.end(), isBlank)) {
            r.fail(line, "'" + std::string(type) + "' is not a data type word (such as DNA or AA)");
            return;
        }
        if (!r.begin(std::string(trimmed(whole.substr(comma + 1, eq - comma - 1))), line)) return;
        int unclosedLine = 0;
        std::string unclosed;
        const std::vector<Token> toks = tokens(whole.substr(eq + 1), line, false, unclosedLine, unclosed);
        r.ranges(toks, 0, toks.size(), line);
    }
}

// NEXUS: the CHARSET statements wherever they stand; every other statement
// (BEGIN, END, CHARPARTITION, a DATA block's) is passed over.
void readNexus(std::string_view text, Reader& r, const std::string& fileName) {
    int unclosedLine = 0;
    std::string unclosed;
    const std::vector<Token> toks = tokens(text, 1, true, unclosedLine, unclosed);
    // An unclosed comment or quote takes in the rest of the file: the cause
    // of whatever is wrong after it.
    if (unclosedLine > 0) {
        r.failure = Failure{fileName + " line " + std::to_string(unclosedLine) + ": the " + unclosed +
                            " opened here is not closed\n"};
        return;
    }
    for (std::size_t i = 0; i < toks.size() && !r.failure;) {
        // One statement: up to its ';'.
        std::size_t end = i;
        while (end < toks.size() && !(toks[end].punctuation && toks[end].text == ";")) ++end;
        if (!toks[i].quoted && sameWord(toks[i].text, "#nexus")) {
            ++i;
            continue;
        }
        if (!toks[i].quoted && sameWord(toks[i].text, "charset")) {
            const int line = toks[i].line;
            std::size_t j = i + 1;
            if (j < end && toks[j].punctuation && toks[j].text == "*") ++j;  // the default set's mark
            if (j >= end || (toks[j].punctuation && !toks[j].quoted)) {
                r.fail(line, "the charset has no name");
                return;
            }
            // The name, with what is written onto it ("gene-1" is one name,
            // though '-' stands alone in NEXUS).
            std::string name = toks[j].text;
            for (++j; !toks[j - 1].quoted && j < end && !toks[j].quoted && toks[j].from == toks[j - 1].to &&
                      !(toks[j].punctuation && (toks[j].text == "=" || toks[j].text == "("));
                 ++j)
                name += toks[j].text;
            if (j < end && toks[j].punctuation && toks[j].text == "(") {
                for (; j < end && !(toks[j].punctuation && toks[j].text == ")"); ++j)
                    if (!toks[j].quoted && sameWord(toks[j].text, "vector")) {
                        r.fail(line, "charset " + name + " is given as a vector; give its sites as ranges");
                        return;
                    }
                ++j;
            }
            if (j >= end || !(toks[j].punctuation && toks[j].text == "=")) {
                r.fail(line, "charset " + name + " has no '=' before its sites");
                return;
            }
            if (!r.begin(name, line)) return;
            r.ranges(toks, j + 1, end, line);
        }
        i = end + 1;
    }
}

// NEXUS text: "#NEXUS" first, or a line opening with CHARSET or BEGIN.
bool isNexus(std::string_view text) {
    const std::string_view start = trimmed(text);
    if (start.size() >= 6 && sameWord(start.substr(0, 6), "#nexus")) return true;
    for (std::size_t from = 0; from < text.size();) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trimmed(text.substr(from, end - from));
        from = end + 1;
        while (!line.empty() && line.front() == '[') {  // a comment before the word
            const std::size_t close = line.find(']');
            line = close == std::string_view::npos ? std::string_view() : trimmed(line.substr(close + 1));
        }
        std::size_t w = 0;
        while (w < line.size() && !isBlank(line[w])) ++w;
        const std::string_view word = line.substr(0, w);
        if (sameWord(word, "charset") || sameWord(word, "begin")) return true;
    }
    return false;
}

}  // namespace

Outcome<std::vector<Locus>> parsePartitions(std::string_view text, int sites, const std::string& fileName) {
    if (sites < 1) return Failure{fileName + ": loci are read for sequence data only\n"};
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Reader r(sites, fileName);
    try {
        r.prepare();
        if (isNexus(text)) readNexus(text, r, fileName);
        else readLines(text, r);
        r.finish();
    } catch (const std::bad_alloc&) {
        return Failure{fileName + ": not enough memory for its loci\n"};
    }
    if (r.failure) return *r.failure;
    return std::move(r.loci);
}

Outcome<std::vector<Locus>> readPartitionFile(const std::string& fileName, int sites) {
    switch (files::kindOf(fileName)) {
        case files::Kind::Missing: return Failure{fileName + ": no such partition file\n"};
        case files::Kind::Directory: return Failure{fileName + " is a directory, not a partition file\n"};
        case files::Kind::Regular: break;
        default: return Failure{fileName + " is not a regular file\n"};
    }
    const std::optional<std::uintmax_t> size = files::regularFileSize(fileName);
    if (size && *size > kMaxPartitionFileBytes)
        return Failure{fileName + " is too large for a partition file (at most " +
                       std::to_string(kMaxPartitionFileBytes >> 20) + " MiB)\n"};
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return Failure{fileName + " cannot be read: " + std::strerror(errno) + "\n"};
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return Failure{fileName + " cannot be read\n"};
    return parsePartitions(text.str(), sites, fileName);
}

ReadOutcome locusData(const MFourCluster& whole, const Locus& locus, MFourCluster& out, ReaderSinks sinks) {
    std::ostream& dlg = sinks.dialog;
    constexpr auto refused = ReadOutcome{ReadOutcome::Refused};
    if (whole.dataType == kDistanceData || whole.sequences.empty()) {
        dlg << "Loci are cut from sequence data only\n";
        return refused;
    }
    const std::vector<std::int32_t> columns = whole.declaredSiteColumns();
    for (const int s : locus.sites)
        if (s < 0 || static_cast<std::size_t>(s) >= columns.size() ||
            columns[static_cast<std::size_t>(s)] == MFourCluster::kDeletedSite) {
            dlg << "Locus " << locus.name << ": site " << s + 1
                << " is not in the data as read (loci are cut before a complete deletion)\n";
            return refused;
        }
    // The reader's steps on the file of the locus's columns.  Whether a site
    // is constant depends on its own column alone, so the locus's constant
    // sites are the whole data's, its scanned columns those of the whole in
    // the locus's order: no second compaction is needed, and no text.
    out.readerThreads = whole.readerThreads;
    out.title = whole.title;
    out.dataType = whole.dataType;
    out.otuCount = whole.otuCount;
    dlg << "No of OTUs:  " << out.otuCount << '\n';
    if (locus.sites.empty()) {
        dlg << "No sites seen\n";
        return refused;
    }
    out.siteCount = static_cast<Int>(locus.sites.size());
    dlg << "No of Sites: " << out.siteCount << '\n';
    if (!enoughMemoryFor(estimateRunMemory(out.dataType, static_cast<std::uint64_t>(out.otuCount),
                                           static_cast<std::uint64_t>(out.siteCount),
                                           static_cast<std::uint64_t>(std::min<int>(out.otuCount, kMaxGroups))),
                         dlg))
        return refused;
    std::vector<int> scanned;  // the whole's column of each of the locus's scanned sites
    try {
        out.siteColumn.assign(locus.sites.size(), 0);
        for (std::size_t j = 0; j < locus.sites.size(); ++j) {
            const std::int32_t c = columns[static_cast<std::size_t>(locus.sites[j])];
            if (c >= 0) {
                out.siteColumn[j] = static_cast<std::int32_t>(scanned.size());
                scanned.push_back(c);
            } else {
                out.siteColumn[j] = c;
            }
        }
        out.sequences.assign(whole.sequences.kind(), out.otuCount, static_cast<int>(scanned.size()));
        out.otuName.assign(static_cast<std::size_t>(out.otuCount), std::string());
        for (std::size_t k = 0; k < out.otuName.size() && k < whole.otuName.size(); ++k)
            out.otuName[k] = whole.otuName[k];
    } catch (const std::bad_alloc&) {
        out.sequences.clear();
        dlg << "Error in allocating memory for sequences space\n";
        return refused;
    }
    out.groupSize.fill(0);
    out.groupCluster.fill(-1);
    for (int k = 0; k < out.otuCount; ++k) {
        const std::string& name = whole.groupName[static_cast<std::size_t>(whole.otuGroup[static_cast<std::size_t>(k)])];
        sinks.status << "Reading : " << out.otuName[static_cast<std::size_t>(k)] << "  Group: " << name << "   \n";
        const Int g = out.registerGroup(name);
        if (g == MFourCluster::kNoGroupMemory) {
            dlg << kNoGroupMemoryMessage;
            return ReadOutcome{ReadOutcome::OutOfMemory};
        }
        out.otuGroup[static_cast<std::size_t>(k)] = g;
    }
    // The codes moved word by word (both hold the same kind, so the same
    // codes): each scanned site's word and shift in the whole's rows, once.
    using Word = PackedSequences::Word;
    const std::size_t S = scanned.size();
    const int bits = out.sequences.bitsPerSite(), perWord = out.sequences.perWord();
    const Word mask = (Word{1} << bits) - 1;
    std::vector<std::uint32_t> wordOf;
    std::vector<std::uint8_t> shiftOf;
    try {
        wordOf.resize(S);
        shiftOf.resize(S);
    } catch (const std::bad_alloc&) {
        dlg << "Error in allocating memory for sequences space\n";
        return refused;
    }
    for (std::size_t j = 0; j < S; ++j) {
        wordOf[j] = static_cast<std::uint32_t>(scanned[j] / perWord);
        shiftOf[j] = static_cast<std::uint8_t>(scanned[j] % perWord * bits);
    }
    // A small locus is copied on one thread: starting the reader's threads
    // would take longer than the copy (what is copied is the same on any).
    const bool small = static_cast<double>(out.otuCount) * static_cast<double>(locus.sites.size()) < kOneThreadLocusCells;
    forEachRange(static_cast<std::size_t>(out.otuCount), small ? 1 : readerThreadCount(out.readerThreads),
                 [&](std::size_t first, std::size_t end) {
                     for (std::size_t k = first; k < end; ++k) {
                         const Word* in = whole.sequences.rowWords(static_cast<int>(k));
                         Word* o = out.sequences.rowWords(static_cast<int>(k));
                         Word cur = 0;
                         int field = 0;
                         for (std::size_t j = 0; j < S; ++j) {
                             cur |= ((in[wordOf[j]] >> shiftOf[j]) & mask) << (field * bits);
                             if (++field == perWord) {
                                 *o++ = cur;
                                 cur = 0;
                                 field = 0;
                             }
                         }
                         if (field != 0) *o = cur;
                     }
                 });
    out.constantSiteCount = static_cast<Int>(out.siteCount - static_cast<Int>(S));
    out.constantBaseCount.fill(0);
    if (out.dataType == kNucleotideData)
        for (const std::int32_t c : out.siteColumn)
            if (c < 0) ++out.constantBaseCount[static_cast<std::size_t>(-1 - c) & 3];
    return ReadOutcome{out.preparePairStorage(dlg) ? ReadOutcome::Ready : ReadOutcome::Refused};
}
