// The pieces of trevanta-import (alignment_import.h), shared by its files and
// by no one else:
//   import_text.cpp          small text helpers: lines, trimming, quoting;
//   alignment_reading.cpp    the input read in the given or recognised format;
//   group_assignment.cpp     the group of every sequence: from a table, an
//                            expression or the TAXSETs;
//   alignment_import.cpp     one import: the checks, the summary, the file;
//   import_command_line.cpp  the command line.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "import/alignment_import.h"
#include "import/library_reader.h"

namespace trev_import {

inline constexpr const char* kProgram = "trevanta-import";

// ---- import_text.cpp ---------------------------------------------------------
std::string lowerCase(std::string s);
// The lines of text without their line ends (LF or CR LF); no last empty line.
std::vector<std::string> splitLines(const std::string& text);
// Text as the readers take it: no byte-order mark, every line end (CR LF, or
// CR alone) one LF.
void prepareText(std::string& text);
// The whole file, prepared; "" when it was read, else the problem.  Only a
// regular file of at most 256 MiB is read, as by the programs.  what names
// the file in the message ("the file", "the group table").
std::string loadFile(const std::string& path, const std::string& what, std::string& text);
std::string inQuotes(const std::string& s);
std::string ordinal(std::size_t n);  // 1st, 2nd, 3rd, 4th, ...
// UTF-8 text as the terminal may show it (escapedUtf8): control bytes (with
// keepLineEnds, the line end aside), the C1 controls and bytes that are no
// UTF-8 as \x and two hex digits, as the programs' transcripts show them.
std::string shown(std::string_view utf8, bool keepLineEnds = false);

// ---- alignment_import.cpp ---------------------------------------------------
// importToText on the texts of the input and of the group table (unused
// without --groups) as they are in memory: what the fuzz target drives.
bool importTexts(Options options, const std::string& input, const std::string& table, std::string& text,
                 std::vector<std::string>& problems);

// ---- alignment_reading.cpp ---------------------------------------------------
// The most sequences an input read with --drop-ungrouped may hold (the
// program reads at most kMaxOtus of them): the library holds each sequence
// of the input, so their number is bounded too.
inline constexpr unsigned long long kMaxInputSequences = 100000;
// Reads the input in the given or recognised format.  On failure the
// message is in problems.
bool readAlignment(const Options& o, const std::string& text, Alignment& a, std::vector<std::string>& problems);

// ---- group_assignment.cpp ----------------------------------------------------
// Names the program's file cannot hold: a name stands between '#' and '{'
// on one line, a group name between '{' and '}'.
std::string safeName(const std::string& s, bool group);
// Why UTF-8 text cannot be written in code page 437, the character set in
// which the programs read their files ("holds ..."); "" when it can.
std::string placeProblem(const std::string& text);
// The longest group name the program's reader keeps whole.
inline constexpr std::size_t kMaxGroupName = 1023;

// The group labels as the input gives them.
struct Grouping {
    std::vector<std::string> label;  // per sequence, "" for none
    std::string source;              // for the summary
    std::vector<std::string> notes;
};

// The table's text as loaded (loadFile).
void groupsFromTable(const Options& o, const std::string& text, const Alignment& a, Grouping& g,
                     std::vector<std::string>& problems);
// "" when the expression may be used, else the problem.
std::string groupRegexProblem(const std::string& pattern);
void groupsFromRegex(const Options& o, const Alignment& a, Grouping& g);
// at(i) names the i-th sequence in messages.
void groupsFromTaxsets(const Options& o, const Alignment& a, Grouping& g,
                       const std::function<std::string(std::size_t)>& at, std::vector<std::string>& problems);

struct Group {
    std::string name;     // as first spelled, in its safe form (UTF-8)
    std::string written;  // the same in code page 437, as the file holds it
    std::vector<std::size_t> members;
};

// The groups of the file, from the labels: names compared as the program
// compares them, each in its safe form.
struct GroupAssignment {
    std::vector<std::size_t> kept, dropped;  // sequences written, left out for want of a group
    std::vector<Group> groups;
    std::vector<std::string> groupOf;        // per sequence, its group's written name
    std::vector<std::string> renamedGroups;  // 'label' -> 'safe name'
};

// The labels of g for the n sequences; a sequence in no group is dropped
// with --drop-ungrouped, otherwise a problem named by at(i).
GroupAssignment assignGroups(const Options& o, const Grouping& g, std::size_t n,
                             const std::function<std::string(std::size_t)>& at, std::vector<std::string>& problems);

}  // namespace trev_import
