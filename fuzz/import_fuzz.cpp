// Fuzz target for trevanta-import: the first byte chooses the options (the
// format or none, the type, where the groups come from, --drop-ungrouped),
// the bytes up to the first NUL are the alignment, the rest the group table
// or the group expression.  The alignment goes through the format library
// and the group assignment; an import must end in its problems or in a file,
// never in a crash, a hang or undefined behaviour, and a file it writes must
// be read by the program's own reader with the counts the import gave.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "import/import_parts.h"
#include "reader_checks.h"
#include "state/MFourCluster.h"

// The format library leaks the blocks of a read it abandons with an
// exception; that memory is not the importer's to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libncl.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned choice = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = std::min(rest.find('\0'), rest.size());
    const std::string alignment(rest.substr(0, cut));
    const std::string second(cut < rest.size() ? rest.substr(cut + 1) : std::string_view());

    static const char* const kFormats[] = {"", "fasta", "phylip", "phylip-relaxed", "nexus", "clustal", "", ""};
    static const char* const kTypes[] = {"", "dna", "protein", ""};
    trev_import::Options o;
    o.input = "in.txt";
    o.format = kFormats[choice & 7];
    switch ((choice >> 3) & 3) {
        case 0: o.groupTable = "groups.tsv"; break;
        case 1: o.groupRegex = second.empty() ? "^(.)" : second; break;
        case 2: break;  // the TAXSETs of a NEXUS file
        default: o.groupRegex = "_([^_]*)$"; break;
    }
    o.dropUngrouped = (choice >> 5) & 1;
    o.type = kTypes[(choice >> 6) & 3];

    std::string text;
    std::vector<std::string> problems;
    const bool imported = trev_import::importTexts(o, alignment, second, text, problems);
    fuzzCheck(imported == problems.empty());
    for (const std::string& p : problems) {
        fuzzCheck(!p.empty());
        for (unsigned char c : p) fuzzCheck(c >= 0x20 && c != 0x7F);  // shown, never acting on the terminal
    }
    if (!imported) return 0;

    // The file as the programs read it: every sequence, every group, every site.
    std::istringstream head(text);
    std::string title, type;
    long sequences = 0, sites = 0;
    std::getline(head, title);
    std::getline(head, type);
    head >> sequences >> sites;
    std::ostream null(nullptr);
    MFourCluster s;
    fuzzCheck(static_cast<bool>(s.readDataText(text, ReaderSinks{null, null, null})));
    checkReadState(s);
    fuzzCheck(s.otuCount == sequences && s.siteCount == sites);
    return 0;
}
