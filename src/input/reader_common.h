// Pieces shared by the sequence and the distance reader.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "input/text_scanner.h"
#include "state/types.h"

// The data type of a type word: kNucleotideData, kProteinData,
// kDistanceData, or -1 when the word names none.
int dataTypeOfWord(const std::string& lowerWord);
// The type word of a data file, lower-cased: the first word after line 1.
std::string typeWordOf(TextScanner& sc);
std::string lowerCase(std::string s);
// The message of a group name that could not be stored (the reader then
// ends with ReadOutcome::OutOfMemory).
inline constexpr const char* kNoGroupMemoryMessage = "Could not allocate population name space\n";

// A count of a data file's counts line: its limits and the messages that
// refuse it.  A count below least (or no whole number at all) is refused
// with the line tooFew; one above most with "At most <most>" and tooManyEnd.
struct CountField {
    int least;
    int most;
    const char* tooFew;
    const char* tooManyEnd;
};

// The number of OTUs, the same in both kinds of data file.
inline constexpr CountField kOtuCountField{4, kMaxOtus, "At least four OTUs required\n", " OTUs allowed\n"};

// The next count of the counts line, within its limits; nothing, with the
// field's message written to out, when it is outside them.
std::optional<int> readCount(TextScanner& sc, std::ostream& out, const CountField& field);

// The '#' line of an OTU or population: text up to '{' (each character
// passed to echo as it is read), then the group name up to '}', of which
// at most 1023 characters are kept.  n is the 1-based ordinal for messages.
enum class NameLine { Ok, EofBeforeBrace, NewlineBeforeBrace, EofInName, NewlineInName };
template <class Echo>
NameLine readGroupDesignation(TextScanner& sc, std::string& name, Echo echo) {
    for (;;) {
        int c = sc.get();
        if (c < 0) return NameLine::EofBeforeBrace;
        if (c == '\n') return NameLine::NewlineBeforeBrace;
        if (c == '{') break;
        echo(static_cast<char>(c));
    }
    name.clear();
    for (;;) {
        int c = sc.get();
        if (c < 0) return NameLine::EofInName;
        if (c == '\n') return NameLine::NewlineInName;
        if (c == '}') return NameLine::Ok;
        if (name.size() < 1023) name += static_cast<char>(c);
    }
}

// The messages of a failed '#' line.
template <class Out>
void reportNameLine(Out& out, NameLine r, int n) {
    switch (r) {
        case NameLine::EofBeforeBrace: out << "Unexpected EOF while reading " << n << "th sequence group name\n"; break;
        case NameLine::NewlineBeforeBrace: out << "Missing group designation for " << n << "th sequence\n"; break;
        case NameLine::EofInName:
            out << "Unexpected EOF while reading group designation for " << n << "th sequence\n";
            break;
        case NameLine::NewlineInName:
            out << "New line appeared before group designation ended for " << n << "th sequence\n";
            break;
        case NameLine::Ok: break;
    }
}
