// Recognising the alignment formats that researchers hold (FASTA, PHYLIP,
// NEXUS, Clustal) from the first lines of a file.  The main programs use it
// to point a user who gives such a file at the importer; the importer uses
// it to choose the format when none is given.  It looks only at the opening
// lines and is no parser: reading the file is the format library's work.
#pragma once

#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

enum class ForeignFormat { None, Fasta, Phylip, Nexus, Clustal };

inline const char* foreignFormatName(ForeignFormat f) {
    switch (f) {
        case ForeignFormat::Fasta: return "FASTA";
        case ForeignFormat::Phylip: return "PHYLIP";
        case ForeignFormat::Nexus: return "NEXUS";
        case ForeignFormat::Clustal: return "Clustal";
        case ForeignFormat::None: break;
    }
    return "";
}

namespace foreign_detail {

inline std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

inline bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(s[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// A PHYLIP first line: two positive integers (taxa, sites), optionally
// followed by option letters.
inline bool isPhylipCountLine(std::string_view s) {
    int numbers = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i == s.size()) break;
        std::size_t start = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        std::string_view word = s.substr(start, i - start);
        bool digits = true;
        for (char c : word) digits = digits && std::isdigit(static_cast<unsigned char>(c));
        if (numbers < 2) {
            if (!digits || word.find_first_not_of('0') == std::string_view::npos) return false;
            ++numbers;
        } else {
            for (char c : word)
                if (!std::isalpha(static_cast<unsigned char>(c))) return false;
        }
    }
    return numbers == 2;
}

}  // namespace foreign_detail

// The format of a file whose text (or its first few kilobytes) is given;
// None for anything else, the program's own files included.
inline ForeignFormat recogniseForeignFormat(std::string_view text) {
    using namespace foreign_detail;
    std::string_view first, second;
    int seen = 0;
    for (std::size_t pos = 0; pos < text.size() && seen < 2;) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty()) continue;
        (seen++ == 0 ? first : second) = line;
    }
    if (seen == 0) return ForeignFormat::None;
    if (startsWithNoCase(first, "#NEXUS")) return ForeignFormat::Nexus;
    if (startsWithNoCase(first, "CLUSTAL")) return ForeignFormat::Clustal;
    if (first.front() == '>' && seen == 2 && second.front() != '>') return ForeignFormat::Fasta;
    if (isPhylipCountLine(first) && seen == 2) return ForeignFormat::Phylip;
    return ForeignFormat::None;
}

namespace foreign_detail {

// A file name as the shell and the importer read it back: unchanged when it
// holds only characters the shell takes literally, else in single quotes;
// after "./" when it begins with '-', so that it is no option.
inline std::string shellWord(const std::string& fileName) {
    const std::string name = fileName.starts_with('-') ? "./" + fileName : fileName;
    bool plain = !name.empty();
    for (char c : name)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) ||
                          std::string_view("_./+-:,@%=").find(c) != std::string_view::npos);
    if (plain) return name;
    std::string out = "'";
    for (char c : name) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace foreign_detail

// The line the main programs show, after the reader's own message, when the
// data file given at start-up is one of these formats.  The suggested output
// goes to the current folder, since the input's own folder may be read-only
// or shared; it is named after the input, and never the input itself.
inline std::string importCommandHint(ForeignFormat f, const std::string& fileName) {
    const std::size_t slash = fileName.find_last_of('/');
    std::string stem = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const std::size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos && dot > 0) stem.erase(dot);
    if (stem.empty()) stem = "imported";
    std::string out = stem + ".txt";
    std::error_code ec;
    if (std::filesystem::equivalent(out, fileName, ec)) out = stem + "-imported.txt";
    return std::string("This is a ") + foreignFormatName(f) + " file; convert it first with: trevanta-import " +
           foreign_detail::shellWord(fileName) + " -o " + foreign_detail::shellWord(out) +
           (f == ForeignFormat::Nexus ? "" : " --groups TABLE");
}
