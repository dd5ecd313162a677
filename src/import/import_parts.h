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
// The whole file, without a byte-order mark; false when it cannot be read.
bool loadFile(const std::string& path, std::string& text);
std::string inQuotes(const std::string& s);
std::string ordinal(std::size_t n);  // 1st, 2nd, 3rd, 4th, ...

// ---- alignment_reading.cpp ---------------------------------------------------
// Reads the input in the given or recognised format.  On failure the
// message is in problems.
bool readAlignment(const Options& o, const std::string& text, Alignment& a, std::vector<std::string>& problems);

// ---- group_assignment.cpp ----------------------------------------------------
// Names the program's file cannot hold: a name stands between '#' and '{'
// on one line, a group name between '{' and '}'.
std::string safeName(const std::string& s, bool group);

// The group labels as the input gives them.
struct Grouping {
    std::vector<std::string> label;  // per sequence, "" for none
    std::string source;              // for the summary
    std::vector<std::string> notes;
};

void groupsFromTable(const Options& o, const Alignment& a, Grouping& g, std::vector<std::string>& problems);
void groupsFromRegex(const Options& o, const Alignment& a, Grouping& g);
void groupsFromTaxsets(const Options& o, const Alignment& a, Grouping& g, std::vector<std::string>& problems);

struct Group {
    std::string name;  // as first spelled, in its safe form
    std::vector<std::size_t> members;
};

// The groups of the file, from the labels: names compared as the program
// compares them, each in its safe form.
struct GroupAssignment {
    std::vector<std::size_t> kept, dropped;  // sequences written, left out for want of a group
    std::vector<Group> groups;
    std::vector<std::string> groupOf;        // per sequence, its group's name
    std::vector<std::string> renamedGroups;  // 'label' -> 'safe name'
};

// The labels of g for the n sequences; a sequence in no group is dropped
// with --drop-ungrouped, otherwise a problem named by at(i).
GroupAssignment assignGroups(const Options& o, const Grouping& g, std::size_t n,
                             const std::function<std::string(std::size_t)>& at, std::vector<std::string>& problems);

}  // namespace trev_import
