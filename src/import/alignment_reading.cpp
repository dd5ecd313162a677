// The input read through the NEXUS Class Library in the given or the
// recognised format, with the line of every sequence's name for messages.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "import/import_parts.h"
#include "input/foreign_format.h"
#include "state/types.h"

namespace trev_import {

namespace {

// The line of the input on which each sequence's name stands (the first
// line that begins with it), for messages about a whole sequence.
// In a NEXUS file the search starts at the matrix; a strict PHYLIP name may
// run straight into its sequence.
// Outside NEXUS the library drops the bytes above ASCII and the control
// bytes at the end of a name ("Gor\xC3\xA9" is read as "Gor"): a name that
// the line continues with such bytes up to the name's end is given them back.
void locateNames(const std::vector<std::string>& lines, const std::string& format, Alignment& a) {
    const bool fasta = format == "FASTA";
    const bool glued = format.rfind("PHYLIP (strict", 0) == 0;
    const bool restore = format != "NEXUS";
    a.line.assign(a.names.size(), 0);
    // Every name by a hash of its text, which a line's prefixes are hashed
    // to step by step: one pass over the start of each line finds the names
    // it begins with, however many there are.
    auto step = [](std::uint64_t h, unsigned char c) { return (h ^ c) * 0x100000001B3ULL; };
    auto key = [](std::uint64_t h, std::size_t length) { return h + length * 0x9E3779B97F4A7C15ULL; };
    constexpr std::uint64_t kStart = 0xCBF29CE484222325ULL;
    std::unordered_multimap<std::uint64_t, std::size_t> byKey;
    std::size_t longest = 0, left = a.names.size();
    for (std::size_t i = 0; i < a.names.size(); ++i) {
        std::uint64_t h = kStart;
        for (char c : a.names[i]) h = step(h, static_cast<unsigned char>(c));
        byKey.emplace(key(h, a.names[i].size()), i);
        longest = std::max(longest, a.names[i].size());
    }
    std::size_t from = 1;  // past a PHYLIP count line or a Clustal header
    if (format == "NEXUS") {
        from = 0;
        for (std::size_t l = 0; l < lines.size(); ++l)
            if (lowerCase(lines[l]).find("matrix") != std::string::npos) {
                from = l + 1;
                break;
            }
    }
    if (fasta) from = 0;
    auto dropped = [](unsigned char c) { return c >= 0x80 || (std::iscntrl(c) && !std::isspace(c)); };
    std::vector<std::size_t> runEnd;
    for (std::size_t l = from; l < lines.size() && left > 0; ++l) {
        std::string t = trim(lines[l]);
        if (fasta) {
            if (t.empty() || t[0] != '>') continue;
            t = trim(t.substr(1));
        }
        if (!t.empty() && t[0] == '\'') t = t.substr(1);
        auto endsAt = [&](std::size_t end, bool glue) {
            return end > 0 && (t.size() == end || glue || std::isspace(static_cast<unsigned char>(t[end])) ||
                               t[end] == '\'' || t[end] == ',');
        };
        // Where the bytes the library drops, from each position on, end.
        runEnd.assign(t.size() + 1, 0);
        runEnd[t.size()] = t.size();
        for (std::size_t e = t.size(); e-- > 0;)
            runEnd[e] = restore && dropped(static_cast<unsigned char>(t[e])) ? runEnd[e + 1] : e;
        std::uint64_t h = kStart;
        for (std::size_t e = 0; e <= std::min(t.size(), longest); ++e) {
            if (e > 0) h = step(h, static_cast<unsigned char>(t[e - 1]));
            // The name on the line ends at e, or past the bytes the library dropped.
            std::size_t end = runEnd[e];
            if (!(end > e && endsAt(end, false))) end = e;
            if (!endsAt(end, glued)) continue;
            const auto [first, last] = byKey.equal_range(key(h, e));
            for (auto it = first; it != last; ++it) {
                const std::size_t i = it->second;
                if (a.line[i] != 0 || a.names[i].compare(0, std::string::npos, t, 0, e) != 0) continue;
                a.line[i] = static_cast<long>(l + 1);
                a.names[i] = t.substr(0, end);
                --left;
            }
        }
    }
}

// Share of the cells holding a nucleotide letter (A C G T U N) among those
// that are neither gaps nor missing.
double nucleotideShare(const Alignment& a) {
    std::size_t nuc = 0, all = 0;
    for (const auto& r : a.rows)
        for (char c : r) {
            if (c == '-' || c == '?') continue;
            ++all;
            if (std::strchr("ACGTUN", c)) ++nuc;
        }
    return all == 0 ? 1.0 : static_cast<double>(nuc) / static_cast<double>(all);
}

struct ReadResult {
    bool ok = false;
    std::string error;
    long line = 0;
};

// Reads one layout of the format base (see formatFor), choosing nucleotide or
// protein from the content unless the type is given.
ReadResult readLayout(const std::string& text, const std::string& base, bool relaxed, bool interleaved, bool fasta,
                      const std::string& type, Alignment& a) {
    const LibraryFormat dna = formatFor(base, relaxed, interleaved, Kind::Dna);
    const LibraryFormat rna = formatFor(base, relaxed, interleaved, Kind::Rna);
    const LibraryFormat aa = formatFor(base, relaxed, interleaved, Kind::Protein);
    ReadResult r;
    if (type != "protein") {
        for (auto f : {dna, rna}) {
            Alignment got;
            ReadResult t;
            if (readWithLibrary(text, f, fasta, got, t.error, t.line)) {
                if (!type.empty() || nucleotideShare(got) >= 0.9) {
                    a = std::move(got);
                    r.ok = true;
                    return r;
                }
                break;  // letters of a protein alignment: read it as protein
            }
            if (f == dna) r = t;  // the message about DNA is the one a user expects
        }
        if (type == "dna") return r;
    }
    Alignment got;
    ReadResult t;
    if (readWithLibrary(text, aa, fasta, got, t.error, t.line)) {
        a = std::move(got);
        a.residue = Residue::Protein;
        t.ok = true;
        return t;
    }
    return type.empty() && !r.error.empty() && r.line >= t.line ? r : t;
}

bool sameAlignment(const Alignment& x, const Alignment& y) { return x.names == y.names && x.rows == y.rows; }

// The failure of a read as `as` among the problems; false.
bool readFailure(const Options& o, const ReadResult& r, const std::string& as, std::vector<std::string>& problems) {
    // Appended piece by piece: GCC 12 at -O3 takes ":" + std::to_string(...)
    // for an overlapping copy (a false -Wrestrict).
    std::string where = o.input;
    if (r.line > 0) where.append(":").append(std::to_string(r.line));
    problems.push_back(where.append(": cannot be read as ").append(as).append(": ").append(r.error));
    return false;
}

// ---- The counts, checked before the library sees them ------------------------
// The library sets aside room for every cell a PHYLIP count line gives
// before it reads a row, so counts beyond the program's limits, or beyond
// what the file can hold, are refused first; NEXUS counts the same way.

// The characters that can be a site or part of a name: neither blanks nor
// digits (the position numbers some programs write after a row).
std::size_t siteLike(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c))) ++n;
    return n;
}

// A decimal count, saturated far beyond any limit.
unsigned long long countValue(std::string_view digits) {
    constexpr unsigned long long kSaturated = 1ULL << 40;
    unsigned long long v = 0;
    for (char c : digits) v = std::min(kSaturated, v * 10 + static_cast<unsigned long long>(c - '0'));
    return v;
}

struct Counts {
    bool found = false;
    unsigned long long taxa = 0, sites = 0;
    long taxaLine = 0, sitesLine = 0;
    std::size_t after = 0;  // where the text that holds the rows begins
};

// PHYLIP: the counts as the library takes them, the leading digits of the
// first two words of the file (on the count line, or over two lines; a word
// such as "40gr" counts as 40).  Nothing found when either has none.
Counts phylipCounts(const std::string& text) {
    Counts c;
    std::size_t i = 0;
    long line = 1;
    unsigned long long value[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) line += text[i++] == '\n';
        if (k == 0) c.taxaLine = line;
        if (i < text.size() && text[i] == '+') ++i;
        const std::size_t digits = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        if (i == digits) return Counts{};
        value[k] = countValue(std::string_view(text).substr(digits, i - digits));
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    }
    c.found = true;
    c.taxa = value[0];
    c.sites = value[1];
    c.sitesLine = line;
    // The rows begin on the line after the counts.
    const std::size_t end = text.find('\n', i);
    c.after = end == std::string::npos ? text.size() : end + 1;
    return c;
}

// NEXUS: the largest NTAX= and NCHAR= of the file, outside comments and
// quoted words.
Counts nexusCounts(const std::string& text) {
    Counts c;
    long line = 1;
    int comment = 0;  // comments nest
    for (std::size_t i = 0; i < text.size();) {
        const char ch = text[i];
        if (ch == '\n') ++line;
        if (ch == '[') {
            ++comment, ++i;
        } else if (ch == ']') {
            comment = std::max(0, comment - 1), ++i;
        } else if (comment > 0) {
            ++i;
        } else if (ch == '\'' || ch == '"') {
            // A quoted word ends at its quote; a doubled quote is one of its characters.
            for (++i; i < text.size(); ++i) {
                if (text[i] == '\n') ++line;
                if (text[i] == ch) {
                    if (i + 1 < text.size() && text[i + 1] == ch) {
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
            }
        } else if (std::isalpha(static_cast<unsigned char>(ch))) {
            std::size_t end = i;
            while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
            const std::string word = lowerCase(text.substr(i, end - i));
            i = end;
            if (word != "ntax" && word != "nchar") continue;
            std::size_t j = i;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
            if (j >= text.size() || text[j] != '=') continue;
            ++j;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
            std::size_t digitsEnd = j;
            while (digitsEnd < text.size() && std::isdigit(static_cast<unsigned char>(text[digitsEnd]))) ++digitsEnd;
            if (digitsEnd == j) continue;
            const unsigned long long v = countValue(std::string_view(text).substr(j, digitsEnd - j));
            c.found = true;
            if (word == "ntax" && v > c.taxa) c.taxa = v, c.taxaLine = line;
            if (word == "nchar" && v > c.sites) c.sites = v, c.sitesLine = line;
            i = digitsEnd;
        } else {
            ++i;
        }
    }
    return c;
}

// The most sequences an input may hold: the program's limit, or with
// --drop-ungrouped, which may leave most of them out, the importer's.
unsigned long long mostSequences(const Options& o) {
    return o.dropUngrouped ? kMaxInputSequences : static_cast<unsigned long long>(kMaxOtus);
}

std::string tooManySequences(const Options& o, unsigned long long n) {
    return std::to_string(n) + " sequences: " +
           (o.dropUngrouped ? "the importer reads at most " + std::to_string(kMaxInputSequences) +
                                  ", of which the program reads " + std::to_string(kMaxOtus)
                            : "the program reads at most " + std::to_string(kMaxOtus));
}

// FASTA and Clustal, which give no counts: the sequences and the sites of
// each, counted before the library reads them (it would hold them all).
bool sequencesFit(const Options& o, const std::string& text, bool fasta, std::vector<std::string>& problems) {
    const std::vector<std::string> lines = splitLines(text);
    std::vector<std::string> names;
    std::vector<std::size_t> sites, firstLine;
    std::unordered_map<std::string, std::size_t> index;  // Clustal: a name's row in every block
    bool header = !fasta;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::string& line = lines[l];
        const std::string t = trim(line);
        if (t.empty()) continue;
        std::size_t k = names.size();
        std::string_view data = t;
        if (fasta) {
            if (t[0] == '>') {
                names.push_back(trim(t.substr(1)).substr(0, trim(t.substr(1)).find_first_of(" \t")));
                sites.push_back(0);
                firstLine.push_back(l + 1);
                continue;
            }
            if (names.empty()) continue;
            k = names.size() - 1;
        } else {
            if (header) {
                header = false;
                continue;
            }
            if (std::isspace(static_cast<unsigned char>(line[0]))) continue;  // a conservation line
            const std::string name = t.substr(0, t.find_first_of(" \t"));
            data = std::string_view(t).substr(name.size());
            auto [it, fresh] = index.emplace(name, names.size());
            if (fresh) {
                names.push_back(name);
                sites.push_back(0);
                firstLine.push_back(l + 1);
            }
            k = it->second;
        }
        sites[k] += siteLike(data);
    }
    for (std::size_t k = 0; k < names.size(); ++k)
        if (sites[k] > static_cast<std::size_t>(kMaxSites)) {
            problems.push_back(o.input + ":" + std::to_string(firstLine[k]) + ": sequence '" + names[k] + "' (" +
                               ordinal(k + 1) + ") has " + std::to_string(sites[k]) +
                               " sites: the program reads at most " + std::to_string(kMaxSites));
            return false;
        }
    if (names.size() > mostSequences(o)) {
        problems.push_back(o.input + ": " + tooManySequences(o, names.size()));
        return false;
    }
    return true;
}

// The counts against the program's limits and against the characters of
// the file.  nexus: the counts are NTAX= and NCHAR=.
bool countsFit(const Options& o, const std::string& text, const Counts& c, bool nexus,
               std::vector<std::string>& problems) {
    if (!c.found) return true;
    auto where = [&](long line) { return o.input + ":" + std::to_string(line) + ": "; };
    const std::string given = nexus ? "" : "the count line gives ";
    if (c.sites > static_cast<unsigned long long>(kMaxSites)) {
        problems.push_back(where(c.sitesLine) +
                           (nexus ? "NCHAR=" + std::to_string(c.sites) + ": the program reads at most " +
                                        std::to_string(kMaxSites) + " sites"
                                  : given + std::to_string(c.sites) + " sites: the program reads at most " +
                                        std::to_string(kMaxSites)));
        return false;
    }
    if (c.taxa > mostSequences(o)) {
        problems.push_back(where(c.taxaLine) + (nexus ? "NTAX=" : given) + tooManySequences(o, c.taxa));
        return false;
    }
    // Every site of every sequence is one character of its own.
    const std::size_t held = siteLike(std::string_view(text).substr(c.after));
    if (c.taxa * c.sites > held) {
        problems.push_back(
            where(nexus ? c.sitesLine : c.taxaLine) +
            (nexus ? "NTAX=" + std::to_string(c.taxa) + " and NCHAR=" + std::to_string(c.sites)
                   : given + std::to_string(c.taxa) + " sequences of " + std::to_string(c.sites) + " sites") +
            ", " + std::to_string(c.taxa * c.sites) + " in all, but the file holds only " + std::to_string(held) +
            " characters besides blanks and digits");
        return false;
    }
    return true;
}

// A PHYLIP reading that passed over part of the file: the library reads as
// many sites as the count line gives and skips the rest of a row's line, so
// a count line with too few sites would drop the last sites of every row.
// Every character of the rows (blanks and digits aside) must be a name's or
// a site's.  "" when they are, else the failure.
ReadResult phylipLeftover(const std::string& text, const std::vector<std::string>& lines, const Counts& c,
                          const std::string& formatRead, const Alignment& a) {
    ReadResult r;
    // The names as the file spells them (see locateNames).
    Alignment located = a;
    locateNames(lines, formatRead, located);
    const std::size_t nchar = a.rows.empty() ? 0 : a.rows[0].size();
    std::size_t expected = a.names.size() * nchar;
    for (const auto& n : located.names) expected += siteLike(n);
    const std::size_t held = siteLike(std::string_view(text).substr(c.after));
    if (held <= expected) return r;
    // A sequence on one line with more sites than the count line gives.
    for (std::size_t i = 0; i < located.names.size(); ++i) {
        const long l = located.line[i];
        if (l <= 0 || static_cast<std::size_t>(l) > lines.size()) continue;
        const std::size_t onLine = siteLike(lines[static_cast<std::size_t>(l - 1)]) - siteLike(located.names[i]);
        if (onLine > nchar) {
            r.error = "sequence '" + located.names[i] + "' (" + ordinal(i + 1) + ") has " + std::to_string(onLine) +
                      " sites on its line, more than the " + std::to_string(nchar) + " of the count line (line " +
                      std::to_string(c.taxaLine) + ")";
            r.line = l;
            return r;
        }
    }
    r.error = "the rows hold " + std::to_string(held - expected) + " characters more than the count line's " +
              std::to_string(a.names.size()) + " sequences of " + std::to_string(nchar) +
              " sites and their names; the counts must match the rows";
    r.line = c.taxaLine;
    return r;
}

// Clustal: every block after the first lists sequences of the first (the
// rows up to the first blank line, or to the first name that comes again),
// each at most once (the library delimits blocks by blank lines).  The
// library, given a name that is new in a later block or that comes twice in
// one, sets aside memory of a size it never computed.
bool clustalBlocksAgree(const Options& o, const std::string& text, std::vector<std::string>& problems) {
    const std::vector<std::string> lines = splitLines(text);
    std::vector<std::string> first, block;  // block: the names of the current later block
    bool firstDone = false, header = true, laterBlock = false;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::string& line = lines[l];
        if (trim(line).empty()) {
            firstDone = firstDone || !first.empty();
            laterBlock = laterBlock || firstDone;
            block.clear();
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(line[0]))) continue;  // a conservation line
        if (header) {                                                     // the CLUSTAL line
            header = false;
            continue;
        }
        const std::string name = line.substr(0, line.find_first_of(" \t"));
        const bool known = std::find(first.begin(), first.end(), name) != first.end();
        firstDone = firstDone || known;
        if (!firstDone) {
            first.push_back(name);
        } else if (!known) {
            problems.push_back(o.input + ":" + std::to_string(l + 1) + ": cannot be read as Clustal: sequence '" +
                               name + "' is not in the first block; every block lists the same sequences");
            return false;
        }
        // The residues of the row, without the running count that may end it:
        // a row without any is no row of an alignment (and sends the library
        // into the same fault).
        std::string residues = trim(line.substr(name.size()));
        if (const std::size_t last = residues.find_last_of(" \t");
            residues.find_first_not_of("0123456789", last == std::string::npos ? 0 : last + 1) == std::string::npos)
            residues = trim(residues.substr(0, last == std::string::npos ? 0 : last));
        if (residues.empty()) {
            problems.push_back(o.input + ":" + std::to_string(l + 1) + ": cannot be read as Clustal: the row of '" +
                               name + "' holds no residues");
            return false;
        }
        if (!laterBlock) continue;
        if (std::find(block.begin(), block.end(), name) != block.end()) {
            problems.push_back(o.input + ":" + std::to_string(l + 1) + ": cannot be read as Clustal: sequence '" +
                               name + "' comes twice in one block; every block lists each sequence once");
            return false;
        }
        block.push_back(name);
    }
    return true;
}

// A file of one row a line (as many lines after the count line as it gives
// sequences) whose row holds fewer sites than the count line gives, with
// a name of ten characters and of one word alike: the library then reads the
// next row's name as sites.  No failure when there is none.
ReadResult shortRow(const std::vector<std::string>& lines, const Counts& c) {
    ReadResult r;
    if (!c.found) return r;
    std::vector<std::size_t> rows;
    for (std::size_t l = static_cast<std::size_t>(c.sitesLine); l < lines.size(); ++l)
        if (!trim(lines[l]).empty()) rows.push_back(l);
    if (rows.size() != c.taxa) return r;
    for (std::size_t l : rows) {
        const std::string t = trim(lines[l]);
        const std::size_t strict =
            siteLike(std::string_view(lines[l]).substr(std::min<std::size_t>(10, lines[l].size())));
        const std::size_t word = siteLike(std::string_view(t).substr(std::min(t.find_first_of(" \t"), t.size())));
        const std::size_t most = std::max(strict, word);
        if (most < c.sites) {
            r.error = "the row holds " + std::to_string(most) + " sites, fewer than the " + std::to_string(c.sites) +
                      " of the count line (line " + std::to_string(c.taxaLine) + ")";
            r.line = static_cast<long>(l + 1);
            return r;
        }
    }
    return r;
}

// PHYLIP: strict names (ten characters) before relaxed ones, and in each the
// sequential and the interleaved layout.  format: phylip, phylip-relaxed or
// phylip-any.
bool readPhylip(const Options& o, const std::string& text, const std::string& format, Alignment& a,
                std::vector<std::string>& problems) {
    const Counts counts = phylipCounts(text);
    if (!countsFit(o, text, counts, false, problems)) return false;
    const std::vector<std::string> lines = splitLines(text);
    std::vector<bool> relaxedChoices;
    if (format != "phylip-relaxed") relaxedChoices.push_back(false);
    if (format != "phylip") relaxedChoices.push_back(true);
    ReadResult firstFailure, leftover;
    for (bool relaxed : relaxedChoices) {
        Alignment seq, inter;
        ReadResult rs = readLayout(text, "phylip", relaxed, false, false, o.type, seq);
        ReadResult ri = readLayout(text, "phylip", relaxed, true, false, o.type, inter);
        const std::string kind = relaxed ? "relaxed" : "strict";
        // A reading that left part of the rows unread is no reading.
        if (rs.ok && counts.found) {
            if (ReadResult left = phylipLeftover(text, lines, counts, "PHYLIP (" + kind, seq); !left.error.empty())
                rs = leftover = left;
        }
        if (ri.ok && counts.found) {
            if (ReadResult left = phylipLeftover(text, lines, counts, "PHYLIP (" + kind, inter); !left.error.empty())
                ri = leftover = left;
        }
        if (rs.ok && ri.ok && !sameAlignment(seq, inter)) {
            problems.push_back(o.input + ": reads as " + kind +
                               " PHYLIP both sequentially and interleaved, with different sequences; write each "
                               "sequence on one line, or convert the file to FASTA");
            return false;
        }
        if (rs.ok || ri.ok) {
            a = rs.ok ? std::move(seq) : std::move(inter);
            a.formatRead = "PHYLIP (" + kind + (rs.ok ? ", sequential)" : ", interleaved)");
            break;
        }
        if (firstFailure.error.empty()) firstFailure = rs.line >= ri.line ? rs : ri;
    }
    if (a.formatRead.empty()) {
        // What the counts and the rows show says more than the library's
        // message about the name or the state it then met.
        ReadResult failure = !leftover.error.empty() ? leftover : shortRow(lines, counts);
        if (failure.error.empty()) failure = firstFailure;
        return readFailure(o, failure, format == "phylip-relaxed" ? "relaxed PHYLIP" : "PHYLIP", problems);
    }
    return true;
}

}  // namespace

// Reads the input in the given or recognised format.  On failure the
// message is in problems.
bool readAlignment(const Options& o, const std::string& text, Alignment& a, std::vector<std::string>& problems) {
    std::string format = o.format;
    if (format.empty()) {
        switch (recogniseForeignFormat(text)) {
            case ForeignFormat::Fasta: format = "fasta"; break;
            case ForeignFormat::Nexus: format = "nexus"; break;
            case ForeignFormat::Clustal: format = "clustal"; break;
            case ForeignFormat::Phylip: format = "phylip-any"; break;
            case ForeignFormat::None:
                problems.push_back(o.input +
                                   ": not recognised as FASTA ('>'), NEXUS ('#NEXUS'), Clustal ('CLUSTAL') or PHYLIP "
                                   "(a line of two counts); give --format");
                return false;
        }
    }
    const bool fasta = format == "fasta";
    if (format == "fasta" || format == "clustal") {
        if (!sequencesFit(o, text, fasta, problems)) return false;
        if (format == "clustal" && !clustalBlocksAgree(o, text, problems)) return false;
        ReadResult r = readLayout(text, format, false, false, fasta, o.type, a);
        if (!r.ok) return readFailure(o, r, fasta ? "FASTA" : "Clustal", problems);
        a.formatRead = fasta ? "FASTA" : "Clustal";
    } else if (format == "nexus") {
        if (!countsFit(o, text, nexusCounts(text), true, problems)) return false;
        ReadResult r;
        if (!readWithLibrary(text, formatFor("nexus", false, false, Kind::Dna), false, a, r.error, r.line))
            return readFailure(o, r, "NEXUS", problems);
        const bool protein = a.residue == Residue::Protein;
        if (!o.type.empty() && (o.type == "protein") != protein) {
            problems.push_back(o.input + ": the NEXUS file declares " + (protein ? "protein" : "nucleotide") +
                               " data, not " + o.type);
            return false;
        }
        a.formatRead = "NEXUS";
    } else if (!readPhylip(o, text, format, a, problems)) {
        return false;
    }
    locateNames(splitLines(text), a.formatRead, a);
    return true;
}

}  // namespace trev_import
