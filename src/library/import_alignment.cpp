// Foreign alignments through trevanta-import's own conversion, read as the
// program reads the file the importer writes.
#include "import/alignment_import.h"
#include "library/analysis_state.h"
#include "trevanta/import.h"

namespace trevanta {

namespace {

trev_import::Options importOptions(const std::string& path, const ImportOptions& options) {
    trev_import::Options o;
    o.input = path;
    o.groupTable = options.groupTable;
    o.groupRegex = options.groupRegex;
    o.format = options.format;
    o.type = options.type;
    o.title = options.title;
    o.haveTitle = !options.title.empty();
    o.dropUngrouped = options.dropUngrouped;
    return o;
}

}  // namespace

std::string importText(const std::string& path, const ImportOptions& options) {
    std::string text;
    std::vector<std::string> problems;
    if (!trev_import::importToText(importOptions(path, options), text, problems)) {
        std::string message;
        for (const std::string& p : problems) message += (message.empty() ? "" : "; ") + p;
        throw Error(Error::Kind::Import, message);
    }
    return text;
}

Analysis importAlignment(const std::string& path, const ImportOptions& options) {
    std::vector<std::string> inputs{path};
    if (!options.groupTable.empty()) inputs.push_back(options.groupTable);
    return AnalysisAccess::fromText(importText(path, options), std::move(inputs));
}

}  // namespace trevanta
