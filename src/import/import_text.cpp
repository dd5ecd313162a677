// Small text helpers of the importer.
#include <unistd.h>

#include <cctype>
#include <string_view>

#include "import/import_parts.h"
#include "input/file_safety.h"
#include "input/text_scanner.h"
#include "state/code_page.h"

namespace trev_import {

std::string lowerCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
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

void prepareText(std::string& text) {
    // A byte-order mark, as spreadsheets and some editors write it.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    // CR LF and a CR alone (old Mac editors) as LF, as the program reads
    // them, so that every reader after this one sees one kind of line end.
    if (text.find('\r') == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    text = std::move(out);
}

std::string loadFile(const std::string& path, const std::string& what, std::string& text) {
    // The rules of the programs' data files: a regular file only (a FIFO
    // could block, a device never end), and at most kMaxDataFileBytes.
    const std::string cannot = path + ": cannot read " + what;
    // "-": standard input, piped or redirected (a terminal would wait for a
    // whole alignment typed in).
    if (path == "-" && isatty(0)) return cannot + ": standard input is a terminal; pipe or redirect the file into it";
    switch (path == "-" ? loadStandardInput(text) : loadDataFile(path, text)) {
        case LoadResult::Loaded: prepareText(text); return "";
        case LoadResult::NotFound:
            return files::kindOf(path) == files::Kind::Directory ? cannot + ": it is a directory" : cannot;
        case LoadResult::NotRegular: return cannot + ": not a regular file (a FIFO or a device is never read)";
        case LoadResult::OutOfMemory: return cannot + ": not enough memory to hold it";
        case LoadResult::TooLarge:
            return cannot + ": larger than " + std::to_string(kMaxDataFileBytes >> 20) + " MiB, the most that is read";
    }
    return cannot;
}

std::string inQuotes(const std::string& s) { return "'" + s + "'"; }

std::string ordinal(std::size_t n) {
    const char* suffix = "th";
    if (n % 100 < 11 || n % 100 > 13) {
        if (n % 10 == 1)
            suffix = "st";
        else if (n % 10 == 2)
            suffix = "nd";
        else if (n % 10 == 3)
            suffix = "rd";
    }
    return std::to_string(n) + suffix;
}

std::string shown(std::string_view utf8, bool keepLineEnds) { return escapedUtf8(utf8, keepLineEnds); }

}  // namespace trev_import
