// The group of every sequence: from a table of names and groups, from an
// expression on the names, or from a NEXUS file's TAXSETs; then the groups
// of the file, each name in a form the file can hold.
#include <map>

#include <re2/re2.h>

#include "import/import_parts.h"
#include "state/code_page.h"

namespace trev_import {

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

std::string placeProblem(const std::string& text) {
    std::string unplaced;
    if (utf8ToCp437(text, &unplaced)) return "";
    if (utf8CharLength(unplaced, 0) == 0)
        return "holds the byte " + shown(unplaced) + ", which is not UTF-8 text (convert the file to UTF-8 first)";
    return "holds " + inQuotes(unplaced) +
           ", which has no place in code page 437, the character set of the program's files";
}

namespace {

// The options of every expression: errors are returned, not logged.
RE2::Options expressionOptions() {
    RE2::Options options;
    options.set_log_errors(false);
    return options;
}

struct TableLine {
    std::size_t number;  // from 1
    std::vector<std::string> fields;
};

// The lines that are not blank, each split at its tabs (or, without a tab,
// its commas), the fields trimmed and unquoted; empty fields at the end of a
// line beyond the second dropped (a spreadsheet's empty columns).
std::vector<TableLine> tableLines(const std::string& text) {
    std::vector<TableLine> out;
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
        out.push_back({l + 1, std::move(fields)});
    }
    return out;
}

// A first line is a header when it reads as none of the table's rows: its
// first field names no sequence (in any case) and its second names no group
// of the lines below it.  A row whose sequence name is misspelt still names
// a group that other rows name, so it is reported, not passed over.
bool isHeader(const std::vector<TableLine>& lines, const std::vector<std::string>& names) {
    if (lines.empty() || lines[0].fields.size() != 2) return false;
    const std::string first = lowerCase(lines[0].fields[0]);
    for (const auto& n : names)
        if (lowerCase(n) == first) return false;
    const std::string group = lowerCase(lines[0].fields[1]);
    for (std::size_t l = 1; l < lines.size(); ++l)
        if (lines[l].fields.size() == 2 && lowerCase(lines[l].fields[1]) == group) return false;
    return true;
}

}  // namespace

void groupsFromTable(const Options& o, const std::string& text, const Alignment& a, Grouping& g,
                     std::vector<std::string>& problems) {
    g.source = "the table " + o.groupTable;
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < a.names.size(); ++i) index.emplace(a.names[i], i);
    std::vector<long> listedOn(a.names.size(), 0);
    const std::vector<TableLine> lines = tableLines(text);
    const bool header = isHeader(lines, a.names);
    if (header)
        g.notes.push_back("line " + std::to_string(lines[0].number) + " of the group table (" +
                          inQuotes(lines[0].fields[0]) + ", " + inQuotes(lines[0].fields[1]) +
                          ") is taken as its header");
    for (std::size_t l = header ? 1 : 0; l < lines.size(); ++l) {
        const std::vector<std::string>& fields = lines[l].fields;
        const std::string where = o.groupTable + ":" + std::to_string(lines[l].number) + ": ";
        if (fields.size() != 2 || fields[0].empty() || fields[1].empty()) {
            problems.push_back(where +
                               "expected two fields, the sequence name and its group, separated by a tab or a comma");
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
                problems.push_back(where + "sequence " + inQuotes(fields[0]) + " is in two groups, " +
                                   inQuotes(g.label[i]) + " (line " + std::to_string(listedOn[i]) + ") and " +
                                   inQuotes(fields[1]));
            continue;
        }
        listedOn[i] = static_cast<long>(lines[l].number);
        g.label[i] = fields[1];
    }
}

std::string groupRegexProblem(const std::string& pattern) {
    const RE2 re(pattern, expressionOptions());
    if (!re.ok()) return "the --group-regex expression is not valid: " + re.error();
    if (re.NumberOfCapturingGroups() < 1)
        return "the --group-regex expression needs a capture group, e.g. '^([A-Za-z]+)_'";
    return "";
}

void groupsFromRegex(const Options& o, const Alignment& a, Grouping& g) {
    // RE2 matches in time linear in the name, whatever the expression, and
    // without recursion: no name or expression can exhaust the stack or run
    // without end.
    const RE2 re(o.groupRegex, expressionOptions());  // checked on the command line
    g.source = "the expression " + o.groupRegex;
    if (!re.ok() || re.NumberOfCapturingGroups() < 1) return;
    re2::StringPiece match[2];
    for (std::size_t i = 0; i < a.names.size(); ++i) {
        const re2::StringPiece name(a.names[i]);
        // The first capture, when it took part in the match (an alternative
        // without it leaves it unset).
        if (re.Match(name, 0, name.size(), RE2::UNANCHORED, match, 2) && match[1].data() != nullptr)
            g.label[i] = std::string(match[1].data(), match[1].size());
    }
}

void groupsFromTaxsets(const Options& o, const Alignment& a, Grouping& g,
                       const std::function<std::string(std::size_t)>& at, std::vector<std::string>& problems) {
    g.source = "the TAXSETs of " + o.input;
    for (const auto& [name, members] : a.taxsets)
        for (unsigned i : members) {
            if (i >= a.names.size()) continue;
            if (!g.label[i].empty()) {
                problems.push_back(at(i) + " is in two TAXSETs, " + inQuotes(g.label[i]) + " and " + inQuotes(name) +
                                   "; give --groups TABLE");
                continue;
            }
            g.label[i] = name;
        }
}

GroupAssignment assignGroups(const Options& o, const Grouping& g, std::size_t n,
                             const std::function<std::string(std::size_t)>& at, std::vector<std::string>& problems) {
    GroupAssignment r;
    r.groupOf.assign(n, "");
    std::map<std::string, std::size_t> byKey;  // compared as the program compares them
    for (std::size_t i = 0; i < n; ++i) {
        if (g.label[i].empty()) {
            if (o.dropUngrouped)
                r.dropped.push_back(i);
            else
                problems.push_back(at(i) + " is in no group");
            continue;
        }
        std::string safe = safeName(g.label[i], true);
        auto [it, fresh] = byKey.emplace(lowerCase(safe), r.groups.size());
        if (fresh) {
            Group group{safe, utf8ToCp437(safe).value_or(""), {}};
            if (const std::string why = placeProblem(safe); !why.empty())
                problems.push_back(at(i) + ": its group " + inQuotes(safe) + " " + why);
            else if (group.written.size() > kMaxGroupName)
                problems.push_back(at(i) + ": its group's name has " + std::to_string(group.written.size()) +
                                   " characters; the program keeps at most " + std::to_string(kMaxGroupName));
            r.groups.push_back(std::move(group));
            if (safe != g.label[i]) r.renamedGroups.push_back(inQuotes(g.label[i]) + " -> " + inQuotes(safe));
        }
        r.groups[it->second].members.push_back(i);
        r.groupOf[i] = r.groups[it->second].written;
        r.kept.push_back(i);
    }
    return r;
}

}  // namespace trev_import
