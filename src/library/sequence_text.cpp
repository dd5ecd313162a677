// Sequences in memory as the text of a sequence data file: the title, the
// type word, the counts and one '#name {group}' record per OTU, in code
// page 437 as the program's files hold it.
#include <optional>
#include <sstream>

#include "library/analysis_state.h"
#include "state/code_page.h"

namespace trevanta {

namespace {

[[noreturn]] void refuse(const std::string& message) { throw Error(Error::Kind::Data, message); }

std::string fileText(std::string_view what, const std::string& utf8) {
    std::optional<std::string> text = utf8ToCp437(utf8);
    if (!text)
        refuse(std::string(what) + " '" + utf8 + "' holds a character that the data files cannot hold (code page 437)");
    return *text;
}

bool isSite(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '?'; }

std::string otu(std::size_t i, const std::string& name) { return "OTU " + std::to_string(i + 1) + " '" + name + "'"; }

}  // namespace

std::string sequenceFileText(DataType type, const std::vector<std::string>& names,
                             const std::vector<std::string>& groups, const std::vector<std::string>& sequences,
                             const std::string& title) {
    if (type == DataType::Distance) refuse("sequences are of nucleotides or of proteins, not distances");
    const std::size_t n = names.size();
    if (groups.size() != n || sequences.size() != n)
        refuse(std::to_string(n) + " names, " + std::to_string(groups.size()) + " groups and " +
               std::to_string(sequences.size()) + " sequences: each OTU needs its name, group and sequence");
    const std::string heading = fileText("the title", title);
    if (heading.find_first_of("\r\n") != std::string::npos) refuse("the title must be one line");

    std::size_t sites = 0;
    std::ostringstream records;
    for (std::size_t i = 0; i < n; ++i) {
        // A name stands between '#' and '{' on one line, a group name between '{' and '}'.
        const std::string name = fileText("the name of OTU " + std::to_string(i + 1), names[i]);
        if (name.find_first_of("{\r\n") != std::string::npos)
            refuse("the name of " + otu(i, names[i]) + " holds '{' or a line end, which the data files cannot hold");
        const std::string group = fileText("the group of " + otu(i, names[i]), groups[i]);
        if (group.find_first_of("}\r\n") != std::string::npos)
            refuse("the group of " + otu(i, names[i]) + " holds '}' or a line end, which the data files cannot hold");
        // '#' would begin the next record; other characters that are not
        // sites are skipped by the reader.
        const std::string& sequence = sequences[i];
        if (sequence.find('#') != std::string::npos)
            refuse("the sequence of " + otu(i, names[i]) + " holds '#', which the data files cannot hold");
        std::size_t count = 0;
        for (char c : sequence) count += isSite(c);
        if (i == 0) sites = count;
        if (count != sites)
            refuse("the sequence of " + otu(i, names[i]) + " has " + std::to_string(count) + " sites, the first " +
                   std::to_string(sites));
        records << '#' << name << " {" << group << "}\n" << sequence << '\n';
    }
    return heading + '\n' + (type == DataType::Protein ? "protein" : "nucleotide") + '\n' + std::to_string(n) + ' ' +
           std::to_string(sites) + '\n' + records.str();
}

}  // namespace trevanta
