// One import: the output name checked first, the input read, every check
// made and every problem listed, then the summary and the file.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <map>
#include <ostream>
#include <sstream>
#include <vector>

#include "import/import_parts.h"
#include "input/file_safety.h"
#include "state/code_page.h"
#include "state/types.h"

namespace trev_import {
namespace {

std::string percent(std::size_t part, std::size_t whole) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(2)
      << (whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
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

// Every problem (and the notes that explain some of them), each as the
// terminal may show it.
int reportProblems(std::ostream& err, const std::vector<std::string>& problems,
                   const std::vector<std::string>& notes = {}) {
    for (const auto& n : notes) err << kProgram << ": note: " << shown(n) << "\n";
    for (const auto& p : problems) err << kProgram << ": " << shown(p) << "\n";
    err << kProgram << ": nothing written (" << problems.size() << (problems.size() == 1 ? " problem" : " problems")
        << ")\n";
    return kFailed;
}

// The output first: a refusal here costs the user no reading.  "" when the
// output may be written.
std::string outputProblem(const Options& o) {
    if (o.output.empty() || o.dryRun) return "";
    if (o.output == "-") {
        // Standard output: never the file an input is read from.
        if ((o.input != "-" && files::isDescriptorOf(1, o.input)) ||
            (!o.groupTable.empty() && files::isDescriptorOf(1, o.groupTable)))
            return "standard output is an input of this import; it is never overwritten";
        return "";
    }
    if (files::sameFile(o.output, o.input) || (!o.groupTable.empty() && files::sameFile(o.output, o.groupTable)) ||
        (o.input == "-" && files::isDescriptorOf(0, o.output)))
        return o.output + " is an input of this import; it is never overwritten";
    const files::Kind kind = files::kindOf(o.output);
    if (kind == files::Kind::Directory) return o.output + " is a directory";
    if (kind != files::Kind::Missing && !o.force) return o.output + ": exists; give --force to replace it";
    return "";
}

// The partition file's name, checked as the output's.  "" when it may be
// written.
std::string partitionsProblem(const Options& o) {
    if (o.partitions.empty() || o.dryRun) return "";
    const std::string& p = o.partitions;
    if (files::sameFile(p, o.input) || (!o.groupTable.empty() && files::sameFile(p, o.groupTable)) ||
        (o.input == "-" && files::isDescriptorOf(0, p)))
        return p + " is an input of this import; it is never overwritten";
    if (o.output != "-" && (p == o.output || files::sameFile(p, o.output)))
        return p + " is the output of the data file too; give the partition file a name of its own";
    if (o.output == "-" && files::isDescriptorOf(1, p)) return p + " is standard output, where the data file goes";
    const files::Kind kind = files::kindOf(p);
    if (kind == files::Kind::Directory) return p + " is a directory";
    if (kind != files::Kind::Missing && !o.force) return p + ": exists; give --force to replace it";
    return "";
}

// Sites (0-based, ascending) as the ranges of a partition file, 1-based:
// from the first site not yet written, the longest run at an equal step to
// one of the next few sites (codon positions as a-b\\3), a run of
// neighbours as a-b, any other site alone.
std::string siteRanges(const std::vector<unsigned>& sites) {
    constexpr std::size_t kSteps = 8;  // the next sites tried as a step
    if (sites.empty()) return "";
    std::vector<char> left(static_cast<std::size_t>(sites.back()) + 1, 0);
    for (const unsigned s : sites) left[s] = 1;
    auto runLength = [&](unsigned from, unsigned step) {
        std::size_t n = 0;
        for (std::size_t s = from; s < left.size() && left[s]; s += step) ++n;
        return n;
    };
    std::string out;
    for (std::size_t i = 0;; ++i) {
        while (i < sites.size() && !left[sites[i]]) ++i;
        if (i == sites.size()) break;
        const unsigned first = sites[i];
        unsigned step = 1;
        std::size_t length = 1;
        for (std::size_t j = i + 1, tried = 0; j < sites.size() && tried < kSteps; ++j) {
            if (!left[sites[j]]) continue;
            ++tried;
            const unsigned d = sites[j] - first;
            if (const std::size_t n = runLength(first, d); n > length) step = d, length = n;
        }
        if (step > 1 && length < 3) length = 1;
        if (!out.empty()) out += ", ";
        out += std::to_string(first + 1);
        if (length > 1) out += "-" + std::to_string(first + 1 + (length - 1) * step);
        if (length > 1 && step > 1) out += "\\" + std::to_string(step);
        for (std::size_t k = 0; k < length; ++k) left[first + k * step] = 0;
    }
    return out;
}

// The runs of a list of 0-based sites as a message lists them: the first
// few, then how many more.
std::string runsListed(const std::vector<unsigned>& sites) {
    constexpr std::size_t kListed = 3;
    std::string out;
    std::size_t runs = 0;
    for (std::size_t i = 0; i < sites.size();) {
        std::size_t j = i + 1;
        while (j < sites.size() && sites[j] == sites[j - 1] + 1) ++j;
        if (++runs <= kListed) {
            if (runs > 1) out += ", ";
            out += std::to_string(sites[i] + 1);
            if (j - i > 1) out += "-" + std::to_string(sites[j - 1] + 1);
        }
        i = j;
    }
    if (runs > kListed) out += " and " + std::to_string(runs - kListed) + " more ranges";
    return out;
}

// One import read, with what its checks find.
struct Import {
    explicit Import(const Options& options) : o(options) {}
    const Options& o;
    // The texts of the input and the table when they are given in memory;
    // otherwise the files are loaded.
    const std::string* inputText = nullptr;
    const std::string* tableText = nullptr;
    Alignment a;
    std::size_t n = 0, sites = 0;
    bool unequal = false;              // lengths differ: the characters are not checked
    std::vector<std::string> outName;  // per sequence, in its safe form (UTF-8)
    std::vector<std::string> written;  // the same in code page 437, as the file holds it
    std::vector<std::string> renamed;  // 'name' -> 'written name'
    Grouping g;
    GroupAssignment groups;
    std::string title;  // in code page 437
    std::vector<std::string> problems;
    // --partitions: each CHARSET's name as the partition file gives it.
    std::vector<std::string> locusName;
    std::vector<std::string> renamedCharsets;  // 'name' -> 'locus name'
    bool noCharsets = false;

    // A sequence as messages name it.
    std::string at(std::size_t i) const {
        // Appended piece by piece: GCC 12 at -O3 takes ":" + std::to_string(...)
        // for an overlapping copy (a false -Wrestrict).
        std::string s = o.input;
        if (a.line[i] > 0) s.append(":").append(std::to_string(a.line[i]));
        return s.append(": sequence ").append(inQuotes(a.names[i])).append(" (").append(ordinal(i + 1)).append(")");
    }

    void checkSites();
    void nameSequences();
    void findGroups();
    void checkLimits();
    void checkCharsets();
    void printSummary(std::ostream& out) const;
    std::string text() const { return fileText(title, a, groups.kept, written, groups.groupOf); }
    std::string partitionText() const;
};

// The CHARSETs as loci: every site of the alignment in exactly one (the
// importer keeps every column, so the sets' sites are the file's), each
// named as a partition file can name it.
void Import::checkCharsets() {
    if (a.charsets.empty()) {
        noCharsets = true;
        problems.push_back(o.input + ": no CHARSETs to write with --partitions" +
                           std::string(a.formatRead == "NEXUS" ? " (the file has no SETS block with CHARSET statements)"
                                                               : " (only a NEXUS file's SETS block gives them)"));
        return;
    }
    if (unequal) return;
    std::vector<int> owner(sites, -1);
    for (std::size_t c = 0; c < a.charsets.size(); ++c) {
        const auto& [name, members] = a.charsets[c];
        if (members.empty()) problems.push_back(o.input + ": CHARSET " + inQuotes(name) + " holds no site");
        for (const unsigned site : members) {
            if (site >= sites) {
                problems.push_back(o.input + ": CHARSET " + inQuotes(name) + " names site " + std::to_string(site + 1) +
                                   " of " + std::to_string(sites));
                break;
            }
            if (owner[site] >= 0) {
                problems.push_back(o.input + ": site " + std::to_string(site + 1) + " is in the CHARSETs " +
                                   inQuotes(a.charsets[static_cast<std::size_t>(owner[site])].first) + " and " +
                                   inQuotes(name) + "; a partition file gives each site one locus");
                break;
            }
            owner[site] = static_cast<int>(c);
        }
    }
    std::vector<unsigned> none;
    for (std::size_t j = 0; j < sites; ++j)
        if (owner[j] < 0) none.push_back(static_cast<unsigned>(j));
    if (!none.empty())
        problems.push_back(o.input + ": " + (none.size() == 1 ? "site " : "sites ") + runsListed(none) +
                           (none.size() == 1 ? " is" : " are") +
                           " in no CHARSET; a partition file gives every site a locus");
    // A locus name stands between ',' and '=' on one line.
    for (const auto& [name, members] : a.charsets) {
        std::string safe = trim(name);
        for (char& ch : safe)
            if (ch == ',' || ch == '=' || static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '_';
        if (safe.empty() || safe.front() == '#') safe.insert(0, "_");
        if (safe != name) renamedCharsets.push_back(inQuotes(name) + " -> " + inQuotes(safe));
        locusName.push_back(safe);
    }
}

// The partition file: one locus a line, in the CHARSETs' order.
std::string Import::partitionText() const {
    std::string out;
    const char* type = a.residue == Residue::Protein ? "AA" : "DNA";
    for (std::size_t c = 0; c < a.charsets.size(); ++c)
        out += std::string(type) + ", " + locusName[c] + " = " + siteRanges(a.charsets[c].second) + "\n";
    return out;
}

// Lengths and characters.
void Import::checkSites() {
    unequal = !a.problems.empty();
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
}

// Names: duplicates, and those the file cannot hold.
void Import::nameSequences() {
    outName.assign(n, "");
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
    // The programs read names in code page 437: each character is written as
    // the byte that shows it there, and a name holding one that has none is
    // refused (a name of other bytes would show as other characters).
    written.assign(n, "");
    for (std::size_t i = 0; i < n; ++i) {
        if (const std::string why = placeProblem(outName[i]); !why.empty())
            problems.push_back(at(i) + ": the name " + why);
        else
            written[i] = *utf8ToCp437(outName[i]);
    }
}

// Groups.
void Import::findGroups() {
    g.label.assign(n, "");
    auto at = [this](std::size_t i) { return this->at(i); };
    if (!o.groupTable.empty()) {
        std::string loaded;
        if (!tableText) {
            if (const std::string problem = loadFile(o.groupTable, "the group table", loaded); !problem.empty())
                problems.push_back(problem);
            else
                tableText = &loaded;
        }
        if (tableText) groupsFromTable(o, *tableText, a, g, problems);
        tableText = nullptr;
    } else if (!o.groupRegex.empty()) {
        groupsFromRegex(o, a, g);
    } else if (!a.taxsets.empty()) {
        groupsFromTaxsets(o, a, g, at, problems);
    } else {
        problems.push_back(o.input + ": no groups: give --groups TABLE or --group-regex REGEX" +
                           std::string(a.formatRead == "NEXUS" ? " (the file has no TAXSETs)" : ""));
    }
    groups.groupOf.assign(n, "");
    if (!g.source.empty()) groups = assignGroups(o, g, n, at, problems);
}

// The program's limits, and the title.
void Import::checkLimits() {
    const std::vector<std::size_t>& kept = groups.kept;
    if (!g.source.empty()) {
        const std::size_t count = o.dropUngrouped ? kept.size() : n;
        if (count < 4)
            problems.push_back(std::to_string(count) + (count == 1 ? " sequence" : " sequences") +
                               (groups.dropped.empty() ? "" : " in groups") + ": the program needs at least four");
        if (count > static_cast<std::size_t>(kMaxOtus))
            problems.push_back(std::to_string(count) + " sequences: the program reads at most " +
                               std::to_string(kMaxOtus));
        if (groups.groups.size() > static_cast<std::size_t>(kMaxGroups))
            problems.push_back(std::to_string(groups.groups.size()) +
                               " groups (names compared without regard to case): the "
                               "program reads at most " +
                               std::to_string(kMaxGroups) + "; the 41st is " +
                               inQuotes(groups.groups[kMaxGroups].name));
    }
    if (!unequal && sites < 1) problems.push_back(o.input + ": the sequences have no sites");
    if (!unequal && sites > static_cast<std::size_t>(kMaxSites))
        problems.push_back(o.input + ": " + std::to_string(sites) + " sites: the program reads at most " +
                           std::to_string(kMaxSites));
    const std::string given = o.haveTitle  ? o.title
                              : o.input == "-" ? std::string("standard input")
                                               : std::filesystem::path(o.input).filename().string();
    title = utf8ToCp437(given).value_or("");
    if (const std::string why = placeProblem(given); !why.empty())
        problems.push_back("the title " + inQuotes(given) + " " + why + (o.haveTitle ? "" : "; give --title"));
    else if (title.size() > static_cast<std::size_t>(kMaxTitle))
        problems.push_back("the title has " + std::to_string(title.size()) + " characters; the program keeps at most " +
                           std::to_string(kMaxTitle));
    if (given.find_first_of("\r\n") != std::string::npos) problems.emplace_back("the title must be one line");
}

// The summary, as the terminal may show it: the names of the input may hold
// anything.
void Import::printSummary(std::ostream& terminal) const {
    std::ostringstream out;
    const std::vector<std::size_t>& kept = groups.kept;
    const std::vector<std::size_t>& dropped = groups.dropped;
    const std::vector<Group>& grouped = groups.groups;
    const bool protein = a.residue == Residue::Protein;
    out << "Read " << o.input << " as " << a.formatRead << ", "
        << (protein ? "protein"
            : a.rna ? "RNA"
                    : "DNA")
        << ": " << n << " sequences, " << sites << " sites\n";
    out << "Groups from " << g.source << "\n";
    for (const auto& note : g.notes) out << "Note: " << note << "\n";
    if (!renamed.empty()) {
        out << "Renamed (the file cannot hold these names):\n";
        for (const auto& r : renamed) out << "  " << r << "\n";
    }
    if (!groups.renamedGroups.empty()) {
        out << "Renamed groups:\n";
        for (const auto& r : groups.renamedGroups) out << "  " << r << "\n";
    }
    if (!dropped.empty()) {
        out << "Dropped, in no group (" << dropped.size() << "):";
        for (std::size_t i : dropped) out << " " << a.names[i];
        out << "\n";
    }
    const char missingLetter = protein ? 'X' : 'N';
    // A column as wide as the longest name in characters (a byte each in the
    // file's code page).
    std::size_t nameWidth = 5;
    for (const auto& gr : grouped) nameWidth = std::max(nameWidth, gr.written.size());
    out << "\n  #  " << std::left << std::setw(static_cast<int>(nameWidth)) << "Group" << std::right
        << "  Sequences  Gaps %  Missing %\n";
    for (std::size_t k = 0; k < grouped.size(); ++k) {
        std::size_t gaps = 0, missing = 0, cells = 0;
        for (std::size_t i : grouped[k].members)
            for (char c : a.rows[i]) {
                ++cells;
                if (c == '-')
                    ++gaps;
                else if (c == '?' || c == missingLetter)
                    ++missing;
            }
        out << std::setw(3) << k + 1 << "  " << grouped[k].name
            << std::string(nameWidth - grouped[k].written.size(), ' ') << "  " << std::setw(9)
            << grouped[k].members.size() << "  " << std::setw(6) << percent(gaps, cells) << "  " << std::setw(9)
            << percent(missing, cells) << "\n";
    }
    std::size_t gapFree = 0;
    for (std::size_t j = 0; j < sites; ++j) {
        bool gap = false;
        for (std::size_t i : kept) gap = gap || a.rows[i][j] == '-';
        if (!gap) ++gapFree;
    }
    out << "\n"
        << kept.size() << " sequences in " << grouped.size() << " groups; " << sites << " sites, " << gapFree
        << " without any gap\n";
    if (!locusName.empty()) {
        constexpr std::size_t kListedLoci = 8;  // a file of many genes names the first few
        out << "Loci from the CHARSETs (" << locusName.size() << "):";
        for (std::size_t c = 0; c < locusName.size() && c < kListedLoci; ++c)
            out << (c == 0 ? " " : ", ") << locusName[c] << " (" << a.charsets[c].second.size()
                << (a.charsets[c].second.size() == 1 ? " site)" : " sites)");
        if (locusName.size() > kListedLoci) out << " and " << locusName.size() - kListedLoci << " more";
        out << "\n";
        if (!renamedCharsets.empty()) {
            out << "Renamed loci (a partition file cannot hold these names):\n";
            for (const auto& r : renamedCharsets) out << "  " << r << "\n";
        }
    }
    if (grouped.size() < 4)
        out << "Note: the four-cluster analysis and the interior-branch test need four groups, the relative rate test "
               "three\n";
    terminal << shown(out.str(), true);
}

// The input read and every check made; false when a problem was found (in
// im.problems).
bool readAndCheck(Import& im) {
    const Options& o = im.o;
    std::string loaded;
    if (!im.inputText) {
        if (const std::string problem = loadFile(o.input, "the file", loaded); !problem.empty()) {
            im.problems.push_back(problem);
            return false;
        }
        im.inputText = &loaded;
    }
    Alignment& a = im.a;
    const bool read = readAlignment(o, *im.inputText, a, im.problems);
    im.inputText = nullptr;
    if (!read) return false;
    im.n = a.names.size();
    im.sites = a.rows.empty() ? 0 : a.rows[0].size();
    im.checkSites();
    im.nameSequences();
    im.findGroups();
    im.checkLimits();
    if (!o.partitions.empty()) im.checkCharsets();
    return im.problems.empty();
}

// The options as the command line checks them; "" when they may be used.
std::string optionProblem(Options& o) {
    if (!o.groupTable.empty() && !o.groupRegex.empty()) return "give a group table or a group expression, not both";
    return checkOptions(o);
}

// An import in memory: the file's text, or the problems as the terminal
// may show them.
bool importIn(Import& im, std::string& text, std::vector<std::string>& problems) {
    problems.clear();
    if (!readAndCheck(im)) {
        for (const std::string& p : im.problems) problems.push_back(shown(p));
        return false;
    }
    text = im.text();
    return true;
}

}  // namespace

bool importToText(Options o, std::string& text, std::vector<std::string>& problems) {
    if (const std::string problem = optionProblem(o); !problem.empty()) {
        problems.assign(1, shown(problem));
        return false;
    }
    Import im(o);
    return importIn(im, text, problems);
}

bool importTexts(Options o, const std::string& input, const std::string& table, std::string& text,
                 std::vector<std::string>& problems) {
    if (const std::string problem = optionProblem(o); !problem.empty()) {
        problems.assign(1, shown(problem));
        return false;
    }
    std::string in = input, groups = table;
    prepareText(in);
    prepareText(groups);
    Import im(o);
    im.inputText = &in;
    im.tableText = &groups;
    return importIn(im, text, problems);
}

int runImport(const Options& o, std::ostream& out, std::ostream& err) {
    if (const std::string problem = outputProblem(o); !problem.empty()) return reportProblems(err, {problem});
    if (const std::string problem = partitionsProblem(o); !problem.empty()) return reportProblems(err, {problem});

    Import im(o);
    if (!readAndCheck(im)) {
        const int status = reportProblems(err, im.problems, im.g.notes);
        return im.noCharsets ? kUsage : status;
    }

    // With the file on standard output, the summary goes to standard error.
    const bool toStdout = o.output == "-" && !o.dryRun;
    std::ostream& said = toStdout ? err : out;
    im.printSummary(said);
    if (o.dryRun) {
        out << "Dry run: nothing written\n";
        return kOk;
    }
    // The partition file staged whole before the data file is written, and
    // put in place after it: a failure of either leaves no partition file.
    files::StagedOutput partitions;
    if (!o.partitions.empty()) {
        const std::string p = o.partitions;
        switch (partitions.open(p, false)) {
            case files::StagedOutput::Opened::Ok: break;
            case files::StagedOutput::Opened::SpecialFile:
                return reportProblems(err, {p + " is a pipe or a socket; not written"});
            case files::StagedOutput::Opened::Locked:
            case files::StagedOutput::Opened::CannotCreate:
                return reportProblems(err, {p + ": cannot be written: " + std::string(std::strerror(partitions.error()))});
        }
        if (!partitions.write(im.partitionText()))
            return reportProblems(err, {p + ": could not be written completely"});
    }
    auto commitPartitions = [&]() {
        if (o.partitions.empty()) return kOk;
        if (!partitions.commit()) return reportProblems(err, {o.partitions + ": could not be written completely"});
        said << "Written " << shown(o.partitions) << " (" << im.locusName.size()
             << (im.locusName.size() == 1 ? " locus" : " loci") << ")\n";
        return kOk;
    };
    if (toStdout) {
        out << im.text();
        out.flush();
        if (!out) return reportProblems(err, {"standard output: could not be written completely"});
        said << "Written to standard output\n";
        return commitPartitions();
    }
    // Through a temporary file renamed at the end: a failure leaves no half file.
    switch (files::replaceFile(o.output, im.text())) {
        case files::WriteResult::Written: break;
        case files::WriteResult::SpecialFile:
            return reportProblems(err, {o.output + " is a pipe or a socket; not written"});
        case files::WriteResult::CannotCreate:
            return reportProblems(err, {o.output + ": cannot be written: " + std::string(std::strerror(errno))});
        case files::WriteResult::Incomplete:
            return reportProblems(err, {o.output + ": could not be written completely"});
    }
    out << "Written " << shown(o.output) << "\n";
    return commitPartitions();
}

}  // namespace trev_import
