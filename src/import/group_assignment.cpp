// The group of every sequence: from a table of names and groups, from an
// expression on the names, or from a NEXUS file's TAXSETs; then the groups
// of the file, each name in a form the file can hold.
#include <map>
#include <regex>

#include "import/import_parts.h"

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
                problems.push_back(o.input + ":" + std::to_string(a.line[i]) + ": sequence " + inQuotes(a.names[i]) +
                                   " (" + ordinal(i + 1) + ") is in two TAXSETs, " + inQuotes(g.label[i]) + " and " +
                                   inQuotes(name) + "; give --groups TABLE");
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
            r.groups.push_back({safe, {}});
            if (safe != g.label[i]) r.renamedGroups.push_back(inQuotes(g.label[i]) + " -> " + inQuotes(safe));
        }
        r.groups[it->second].members.push_back(i);
        r.groupOf[i] = r.groups[it->second].name;
        r.kept.push_back(i);
    }
    return r;
}

}  // namespace trev_import
