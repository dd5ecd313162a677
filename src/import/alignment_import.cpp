// Reading through the NEXUS Class Library, the group of every sequence, the
// checks, the summary and the output file.
#include "import/alignment_import.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <vector>

#include "import/library_reader.h"
#include "input/file_safety.h"
#include "input/foreign_format.h"
#include "state/types.h"
#include "trevanta_version.h"

namespace trev_import {
namespace {

constexpr const char* kProgram = "trevanta-import";

std::string lowerCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        pos = end + 1;
    }
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

bool loadFile(const std::string& path, std::string& text) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return false;
    text = s.str();
    // A byte-order mark, as spreadsheets and some editors write it.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return true;
}

std::string inQuotes(const std::string& s) { return "'" + s + "'"; }

std::string ordinal(std::size_t n) {
    const char* suffix = "th";
    if (n % 100 < 11 || n % 100 > 13) {
        if (n % 10 == 1) suffix = "st";
        else if (n % 10 == 2) suffix = "nd";
        else if (n % 10 == 3) suffix = "rd";
    }
    return std::to_string(n) + suffix;
}

// ---------------------------------------------------------------- reading

// The line of the input on which each sequence's name stands (the first
// line that begins with it), for messages about a whole sequence.
// In a NEXUS file the search starts at the matrix; a strict PHYLIP name may
// run straight into its sequence.
void locateNames(const std::vector<std::string>& lines, const std::string& format, Alignment& a) {
    const bool fasta = format == "FASTA";
    const bool glued = format.rfind("PHYLIP (strict", 0) == 0;
    a.line.assign(a.names.size(), 0);
    std::map<std::string, std::size_t> pending;
    for (std::size_t i = 0; i < a.names.size(); ++i) pending.emplace(a.names[i], i);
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
    for (std::size_t l = from; l < lines.size() && !pending.empty(); ++l) {
        std::string t = trim(lines[l]);
        if (fasta) {
            if (t.empty() || t[0] != '>') continue;
            t = trim(t.substr(1));
        }
        if (!t.empty() && t[0] == '\'') t = t.substr(1);
        for (auto it = pending.begin(); it != pending.end();) {
            const std::size_t len = it->first.size();
            const bool starts = len > 0 && t.size() >= len && t.compare(0, len, it->first) == 0;
            const bool boundary = starts && (t.size() == len || glued || std::isspace(static_cast<unsigned char>(t[len])) ||
                                             t[len] == '\'' || t[len] == ',');
            if (boundary) {
                // the lower index first when two names share a line start
                for (std::size_t i = 0; i < a.names.size(); ++i)
                    if (a.names[i] == it->first && a.line[i] == 0) a.line[i] = static_cast<long>(l + 1);
                it = pending.erase(it);
            } else {
                ++it;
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

// Reads one layout, choosing nucleotide or protein from the content unless
// the type is given.
ReadResult readLayout(const std::string& text, LibraryFormat dna,
                      LibraryFormat rna, LibraryFormat aa, bool fasta,
                      const std::string& type, Alignment& a) {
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
    auto fail = [&](const ReadResult& r, const std::string& as) {
        std::string where = o.input + (r.line > 0 ? ":" + std::to_string(r.line) : std::string()) + ": ";
        problems.push_back(where + "cannot be read as " + as + ": " + r.error);
        return false;
    };
    const bool fasta = format == "fasta";
    if (format == "fasta" || format == "clustal") {
        ReadResult r = readLayout(text, formatFor(format, false, false, Kind::Dna), formatFor(format, false, false, Kind::Rna),
                                  formatFor(format, false, false, Kind::Protein), fasta, o.type, a);
        if (!r.ok) return fail(r, fasta ? "FASTA" : "Clustal");
        a.formatRead = fasta ? "FASTA" : "Clustal";
    } else if (format == "nexus") {
        ReadResult r;
        if (!readWithLibrary(text, formatFor("nexus", false, false, Kind::Dna), false, a, r.error, r.line)) return fail(r, "NEXUS");
        const bool protein = a.residue == Residue::Protein;
        if (!o.type.empty() && (o.type == "protein") != protein) {
            problems.push_back(o.input + ": the NEXUS file declares " + (protein ? "protein" : "nucleotide") +
                               " data, not " + o.type);
            return false;
        }
        a.formatRead = "NEXUS";
    } else {
        // PHYLIP: strict names (ten characters) before relaxed ones, and in
        // each the sequential and the interleaved layout.
        std::vector<bool> relaxedChoices;
        if (format != "phylip-relaxed") relaxedChoices.push_back(false);
        if (format != "phylip") relaxedChoices.push_back(true);
        ReadResult firstFailure;
        for (bool relaxed : relaxedChoices) {
            Alignment seq, inter;
            ReadResult rs = readLayout(text, formatFor("phylip", relaxed, false, Kind::Dna),
                                       formatFor("phylip", relaxed, false, Kind::Rna),
                                       formatFor("phylip", relaxed, false, Kind::Protein), false, o.type, seq);
            ReadResult ri = readLayout(text, formatFor("phylip", relaxed, true, Kind::Dna),
                                       formatFor("phylip", relaxed, true, Kind::Rna),
                                       formatFor("phylip", relaxed, true, Kind::Protein), false, o.type, inter);
            const std::string kind = relaxed ? "relaxed" : "strict";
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
        if (a.formatRead.empty()) return fail(firstFailure, format == "phylip-relaxed" ? "relaxed PHYLIP" : "PHYLIP");
    }
    locateNames(splitLines(text), a.formatRead, a);
    return true;
}

// ---------------------------------------------------------------- groups

// Names the program's file cannot hold: a name stands between '#' and '{'
// on one line, a group name between '{' and '}'.
std::string safeName(const std::string& s, bool group) {
    std::string r;
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        bool bad = u < 0x20 || u == 0x7f || c == '{' || (group && c == '}');
        r += bad ? '_' : c;
    }
    return r;
}

struct Grouping {
    std::vector<std::string> label;       // per sequence, "" for none
    std::string source;                   // for the summary
    std::vector<std::string> notes;
};

void groupsFromTable(const Options& o, const Alignment& a, Grouping& g, std::vector<std::string>& problems) {
    std::string text;
    if (!loadFile(o.groupTable, text)) {
        problems.push_back(o.groupTable + ": cannot read the group table");
        return;
    }
    g.source = "the table " + o.groupTable;
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < a.names.size(); ++i) index.emplace(a.names[i], i);
    std::vector<long> listedOn(a.names.size(), 0);
    bool firstLine = true;
    const auto lines = splitLines(text);
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::string& line = lines[l];
        if (trim(line).empty()) continue;
        const char sep = line.find('\t') != std::string::npos ? '\t' : ',';
        std::vector<std::string> fields;
        std::size_t pos = 0;
        for (;;) {
            std::size_t end = line.find(sep, pos);
            std::string f = trim(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
            if (f.size() >= 2 && f.front() == '"' && f.back() == '"') f = f.substr(1, f.size() - 2);
            fields.push_back(f);
            if (end == std::string::npos) break;
            pos = end + 1;
        }
        while (fields.size() > 2 && fields.back().empty()) fields.pop_back();
        const std::string where = o.groupTable + ":" + std::to_string(l + 1) + ": ";
        if (firstLine) {
            firstLine = false;
            if (fields.size() == 2 && !index.count(fields[0])) {
                g.notes.push_back("line " + std::to_string(l + 1) + " of the group table is taken as its header");
                continue;
            }
        }
        if (fields.size() != 2 || fields[0].empty() || fields[1].empty()) {
            problems.push_back(where + "expected two fields, the sequence name and its group, separated by a tab or a comma");
            continue;
        }
        auto it = index.find(fields[0]);
        if (it == index.end()) {
            problems.push_back(where + "name " + inQuotes(fields[0]) + " matches no sequence of " + o.input);
            continue;
        }
        const std::size_t i = it->second;
        if (listedOn[i] != 0) {
            if (lowerCase(g.label[i]) == lowerCase(fields[1]))
                problems.push_back(where + "sequence " + inQuotes(fields[0]) + " is listed twice (also on line " +
                                   std::to_string(listedOn[i]) + ")");
            else
                problems.push_back(where + "sequence " + inQuotes(fields[0]) + " is in two groups, " + inQuotes(g.label[i]) +
                                   " (line " + std::to_string(listedOn[i]) + ") and " + inQuotes(fields[1]));
            continue;
        }
        listedOn[i] = static_cast<long>(l + 1);
        g.label[i] = fields[1];
    }
}

void groupsFromRegex(const Options& o, const Alignment& a, Grouping& g) {
    const std::regex re(o.groupRegex);  // checked on the command line
    g.source = "the expression " + o.groupRegex;
    for (std::size_t i = 0; i < a.names.size(); ++i) {
        std::smatch m;
        if (std::regex_search(a.names[i], m, re) && m.size() > 1 && m[1].matched) g.label[i] = m[1].str();
    }
}

void groupsFromTaxsets(const Options& o, const Alignment& a, Grouping& g, std::vector<std::string>& problems) {
    g.source = "the TAXSETs of " + o.input;
    std::vector<std::string> setOf(a.names.size());
    for (const auto& [name, members] : a.taxsets)
        for (unsigned i : members) {
            if (i >= a.names.size()) continue;
            if (!g.label[i].empty()) {
                problems.push_back(o.input + ":" + std::to_string(a.line[i]) + ": sequence " + inQuotes(a.names[i]) + " (" +
                                   ordinal(i + 1) + ") is in two TAXSETs, " + inQuotes(g.label[i]) + " and " + inQuotes(name) +
                                   "; give --groups TABLE");
                continue;
            }
            g.label[i] = name;
        }
}

// ---------------------------------------------------------------- output

struct Group {
    std::string name;  // as first spelled, in its safe form
    std::vector<std::size_t> members;
};

std::string percent(std::size_t part, std::size_t whole) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(2) << (whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return s.str();
}

std::string fileText(const std::string& title, const Alignment& a, const std::vector<std::size_t>& kept,
                     const std::vector<std::string>& outName, const std::vector<std::string>& groupOf) {
    std::ostringstream s;
    s << title << "\n";
    s << (a.residue == Residue::Protein ? "protein" : a.rna ? "RNA" : "DNA") << "\n";
    const std::size_t sites = a.rows.empty() ? 0 : a.rows[0].size();
    s << kept.size() << " " << sites << "\n";
    for (std::size_t i : kept) {
        s << "#" << outName[i] << " {" << groupOf[i] << "}\n";
        const std::string& r = a.rows[i];
        for (std::size_t p = 0; p < r.size(); p += 60) s << r.substr(p, 60) << "\n";
        if (r.empty()) s << "\n";
    }
    return s.str();
}

}  // namespace

int runImport(const Options& o, std::ostream& out, std::ostream& err) {
    auto report = [&](const std::vector<std::string>& problems) {
        for (const auto& p : problems) err << kProgram << ": " << p << "\n";
        err << kProgram << ": nothing written (" << problems.size() << (problems.size() == 1 ? " problem" : " problems")
            << ")\n";
        return kFailed;
    };
    std::vector<std::string> problems;

    // The output first: a refusal here costs the user no reading.
    if (!o.output.empty() && !o.dryRun) {
        if (files::sameFile(o.output, o.input) || (!o.groupTable.empty() && files::sameFile(o.output, o.groupTable)))
            return report({o.output + ": is an input of this import; it is never overwritten"});
        const files::Kind kind = files::kindOf(o.output);
        if (kind == files::Kind::Directory) return report({o.output + ": is a directory"});
        if (kind != files::Kind::Missing && !o.force) return report({o.output + ": exists; give --force to replace it"});
    }

    std::string text;
    if (!loadFile(o.input, text)) return report({o.input + ": cannot read the file"});
    Alignment a;
    if (!readAlignment(o, text, a, problems)) return report(problems);

    const std::size_t n = a.names.size();
    const std::size_t sites = a.rows.empty() ? 0 : a.rows[0].size();
    auto at = [&](std::size_t i) {
        return o.input + (a.line[i] > 0 ? ":" + std::to_string(a.line[i]) : std::string()) + ": sequence " +
               inQuotes(a.names[i]) + " (" + ordinal(i + 1) + ")";
    };

    // Lengths and characters.
    bool unequal = !a.problems.empty();
    for (std::size_t i = 1; i < n; ++i)
        if (a.rows[i].size() != a.rows[0].size()) unequal = true;
    if (unequal) {
        for (std::size_t i = 1; i < n; ++i)
            if (a.rows[i].size() != a.rows[0].size())
                problems.push_back(at(i) + " has " + std::to_string(a.rows[i].size()) + " sites, the first sequence " +
                                   inQuotes(a.names[0]) + " " + std::to_string(a.rows[0].size()));
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const std::string& r = a.rows[i];
            for (std::size_t j = 0; j < r.size(); ++j) {
                char c = r[j];
                if (std::isalpha(static_cast<unsigned char>(c)) || c == '-' || c == '?') continue;
                problems.push_back(at(i) + ": character '" + std::string(1, c) + "' at site " + std::to_string(j + 1) +
                                   " cannot be read by the program (only letters, '-' and '?' are sites)");
                break;
            }
        }
    }

    // Names: duplicates, and those the file cannot hold.
    std::vector<std::string> outName(n);
    std::vector<std::string> renamed;
    {
        std::map<std::string, std::size_t> seen;
        for (std::size_t i = 0; i < n; ++i) {
            auto [it, fresh] = seen.emplace(a.names[i], i);
            if (!fresh)
                problems.push_back(at(i) + ": the name is used twice (first by the " + ordinal(it->second + 1) +
                                   " sequence)");
        }
        std::map<std::string, int> used;
        for (std::size_t i = 0; i < n; ++i) used[a.names[i]]++;
        for (std::size_t i = 0; i < n; ++i) {
            std::string s = a.names[i].empty() ? "seq" + std::to_string(i + 1) : safeName(a.names[i], false);
            if (s != a.names[i]) {
                std::string base = s;
                for (int k = 2; used.count(s); ++k) s = base + "_" + std::to_string(k);
                used[s]++;
                renamed.push_back(inQuotes(a.names[i]) + " -> " + inQuotes(s));
            }
            outName[i] = s;
        }
    }

    // Groups.
    Grouping g;
    g.label.assign(n, "");
    if (!o.groupTable.empty()) groupsFromTable(o, a, g, problems);
    else if (!o.groupRegex.empty()) groupsFromRegex(o, a, g);
    else if (!a.taxsets.empty()) groupsFromTaxsets(o, a, g, problems);
    else
        problems.push_back(o.input + ": no groups: give --groups TABLE or --group-regex REGEX" +
                           std::string(a.formatRead == "NEXUS" ? " (the file has no TAXSETs)" : ""));

    std::vector<std::size_t> kept, dropped;
    std::vector<Group> groups;
    std::vector<std::string> groupOf(n);
    std::vector<std::string> renamedGroups;
    if (!g.source.empty()) {
        std::map<std::string, std::size_t> byKey;  // compared as the program compares them
        for (std::size_t i = 0; i < n; ++i) {
            if (g.label[i].empty()) {
                if (o.dropUngrouped) dropped.push_back(i);
                else problems.push_back(at(i) + " is in no group");
                continue;
            }
            std::string safe = safeName(g.label[i], true);
            auto [it, fresh] = byKey.emplace(lowerCase(safe), groups.size());
            if (fresh) {
                groups.push_back({safe, {}});
                if (safe != g.label[i]) renamedGroups.push_back(inQuotes(g.label[i]) + " -> " + inQuotes(safe));
            }
            groups[it->second].members.push_back(i);
            groupOf[i] = groups[it->second].name;
            kept.push_back(i);
        }
    }

    // The program's limits.
    if (!g.source.empty()) {
        const std::size_t count = o.dropUngrouped ? kept.size() : n;
        if (count < 4)
            problems.push_back(std::to_string(count) + (count == 1 ? " sequence" : " sequences") +
                               (dropped.empty() ? "" : " in groups") + ": the program needs at least four");
        if (count > static_cast<std::size_t>(kMaxOtus))
            problems.push_back(std::to_string(count) + " sequences: the program reads at most " +
                               std::to_string(kMaxOtus));
        if (groups.size() > static_cast<std::size_t>(kMaxGroups))
            problems.push_back(std::to_string(groups.size()) + " groups (names compared without regard to case): the "
                               "program reads at most " + std::to_string(kMaxGroups) + "; the 41st is " +
                               inQuotes(groups[kMaxGroups].name));
    }
    if (!unequal && sites < 1) problems.push_back(o.input + ": the sequences have no sites");
    if (!unequal && sites > static_cast<std::size_t>(kMaxSites))
        problems.push_back(o.input + ": " + std::to_string(sites) + " sites: the program reads at most " +
                           std::to_string(kMaxSites));
    std::string title = o.haveTitle ? o.title : std::filesystem::path(o.input).filename().string();
    if (title.size() > static_cast<std::size_t>(kMaxTitle))
        problems.push_back("the title has " + std::to_string(title.size()) + " characters; the program keeps at most " +
                           std::to_string(kMaxTitle));
    if (title.find_first_of("\r\n") != std::string::npos) problems.push_back("the title must be one line");

    if (!problems.empty()) return report(problems);

    // The summary.
    const bool protein = a.residue == Residue::Protein;
    out << "Read " << o.input << " as " << a.formatRead << ", " << (protein ? "protein" : a.rna ? "RNA" : "DNA") << ": "
        << n << " sequences, " << sites << " sites\n";
    out << "Groups from " << g.source << "\n";
    for (const auto& note : g.notes) out << "Note: " << note << "\n";
    if (!renamed.empty()) {
        out << "Renamed (the file cannot hold these names):\n";
        for (const auto& r : renamed) out << "  " << r << "\n";
    }
    if (!renamedGroups.empty()) {
        out << "Renamed groups:\n";
        for (const auto& r : renamedGroups) out << "  " << r << "\n";
    }
    if (!dropped.empty()) {
        out << "Dropped, in no group (" << dropped.size() << "):";
        for (std::size_t i : dropped) out << " " << a.names[i];
        out << "\n";
    }
    const char missingLetter = protein ? 'X' : 'N';
    std::size_t nameWidth = 5;
    for (const auto& gr : groups) nameWidth = std::max(nameWidth, gr.name.size());
    out << "\n  #  " << std::left << std::setw(static_cast<int>(nameWidth)) << "Group" << std::right
        << "  Sequences  Gaps %  Missing %\n";
    for (std::size_t k = 0; k < groups.size(); ++k) {
        std::size_t gaps = 0, missing = 0, cells = 0;
        for (std::size_t i : groups[k].members)
            for (char c : a.rows[i]) {
                ++cells;
                if (c == '-') ++gaps;
                else if (c == '?' || c == missingLetter) ++missing;
            }
        out << std::setw(3) << k + 1 << "  " << std::left << std::setw(static_cast<int>(nameWidth)) << groups[k].name
            << std::right << "  " << std::setw(9) << groups[k].members.size() << "  " << std::setw(6)
            << percent(gaps, cells) << "  " << std::setw(9) << percent(missing, cells) << "\n";
    }
    std::size_t gapFree = 0;
    for (std::size_t j = 0; j < sites; ++j) {
        bool gap = false;
        for (std::size_t i : kept) gap = gap || a.rows[i][j] == '-';
        if (!gap) ++gapFree;
    }
    out << "\n" << kept.size() << " sequences in " << groups.size() << " groups; " << sites << " sites, " << gapFree
        << " without any gap\n";
    if (groups.size() < 4)
        out << "Note: the four-cluster analysis and the interior-branch test need four groups, the relative rate test "
               "three\n";

    if (o.dryRun) {
        out << "Dry run: nothing written\n";
        return kOk;
    }
    // Through a temporary file renamed at the end: a failure leaves no half file.
    switch (files::replaceFile(o.output, fileText(title, a, kept, outName, groupOf))) {
        case files::WriteResult::Written: break;
        case files::WriteResult::SpecialFile: return report({o.output + ": is a pipe or a socket; not written"});
        case files::WriteResult::CannotCreate:
            return report({o.output + ": cannot be written: " + std::string(std::strerror(errno))});
        case files::WriteResult::Incomplete: return report({o.output + ": could not be written completely"});
    }
    out << "Written " << o.output << "\n";
    return kOk;
}

// ---------------------------------------------------------------- command line

namespace {

const char* const kUsageText =
    "Usage: trevanta-import INPUT -o OUTPUT [--groups TABLE | --group-regex REGEX]\n"
    "                       [--format fasta|phylip|phylip-relaxed|nexus|clustal]\n"
    "                       [--type dna|protein] [--title TEXT] [--drop-ungrouped]\n"
    "                       [--dry-run] [--force]\n"
    "       trevanta-import --help | --version\n";

const char* const kHelpText =
    "\n"
    "Reads an alignment in FASTA, PHYLIP (strict or relaxed names, sequential or\n"
    "interleaved), NEXUS or Clustal and writes it as a sequence data file for\n"
    "trevanta and trev486, every sequence with its group.\n"
    "\n"
    "  -o, --output FILE     the file to write (never the input; an existing file\n"
    "                        only with --force)\n"
    "  --groups TABLE        groups from a table of two columns, sequence name and\n"
    "                        group, separated by a tab or a comma; a header line\n"
    "                        is allowed\n"
    "  --group-regex REGEX   the group of a name is the first capture of REGEX on\n"
    "                        it, e.g. '^([A-Za-z]+)_'\n"
    "                        (without either, a NEXUS file's TAXSETs are the groups)\n"
    "  --format FORMAT       the input format; recognised from the content if not\n"
    "                        given (strict PHYLIP is tried before relaxed)\n"
    "  --type dna|protein    the data type; chosen from the content if not given\n"
    "  --title TEXT          the title line of the output (default: the input's name)\n"
    "  --drop-ungrouped      leave out sequences in no group instead of refusing\n"
    "  --dry-run             check and print the summary, write nothing\n"
    "  --force               replace an existing output file\n"
    "\n"
    "Everything is checked before anything is written; each problem is named with\n"
    "its sequence and line. Exit status: 0 written (or checked, with --dry-run),\n"
    "1 the input cannot be imported or the output not written, 2 a usage error.\n";

}  // namespace

int parseCommandLine(int argc, const char* const* argv, Options& o, std::ostream& out, std::ostream& err) {
    auto usage = [&](const std::string& message) {
        err << kProgram << ": " << message << "\n" << kUsageText;
        return kUsage;
    };
    std::vector<std::string> positional;
    bool groupsGiven = false, regexGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inlineValue = false;
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                inlineValue = true;
            }
        }
        auto takeValue = [&](std::string& into) {
            if (inlineValue) {
                into = value;
                return true;
            }
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        auto flag = [&](bool& into) {
            if (inlineValue) return false;
            into = true;
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            out << kUsageText << kHelpText;
            return kOk;
        }
        if (arg == "--version") {
            out << kProgram << " " << TREVANTA_VERSION << "\n";
            return kOk;
        }
        bool ok = true;
        if (arg == "-o" || arg == "--output") ok = takeValue(o.output);
        else if (arg == "--groups") ok = takeValue(o.groupTable), groupsGiven = true;
        else if (arg == "--group-regex") ok = takeValue(o.groupRegex), regexGiven = true;
        else if (arg == "--format") ok = takeValue(o.format);
        else if (arg == "--type") ok = takeValue(o.type);
        else if (arg == "--title") ok = takeValue(o.title), o.haveTitle = true;
        else if (arg == "--drop-ungrouped") ok = flag(o.dropUngrouped);
        else if (arg == "--dry-run") ok = flag(o.dryRun);
        else if (arg == "--force") ok = flag(o.force);
        else if (arg.size() > 1 && arg[0] == '-') return usage("unknown option " + arg);
        else positional.push_back(arg);
        if (!ok) return usage(inlineValue ? arg + " takes no value" : arg + " needs a value");
    }
    if (positional.size() != 1)
        return usage(positional.empty() ? "no input file given" : "more than one input file given");
    o.input = positional[0];
    if (o.output.empty() && !o.dryRun) return usage("no output file given (-o OUTPUT)");
    if (groupsGiven && regexGiven) return usage("give --groups or --group-regex, not both");
    if ((groupsGiven && o.groupTable.empty()) || (regexGiven && o.groupRegex.empty()))
        return usage("an empty value for " + std::string(groupsGiven ? "--groups" : "--group-regex"));
    o.format = lowerCase(o.format);
    o.type = lowerCase(o.type);
    static const char* const formats[] = {"", "fasta", "phylip", "phylip-relaxed", "nexus", "clustal"};
    if (std::find(std::begin(formats), std::end(formats), o.format) == std::end(formats))
        return usage("unknown format '" + o.format + "' (fasta, phylip, phylip-relaxed, nexus or clustal)");
    if (!o.type.empty() && o.type != "dna" && o.type != "protein")
        return usage("unknown type '" + o.type + "' (dna or protein)");
    if (regexGiven) {
        try {
            std::regex re(o.groupRegex);
            if (re.mark_count() < 1) return usage("the --group-regex expression needs a capture group, e.g. '^([A-Za-z]+)_'");
        } catch (const std::regex_error& e) {
            return usage("the --group-regex expression is not valid: " + std::string(e.what()));
        }
    }
    return -1;
}

}  // namespace trev_import
