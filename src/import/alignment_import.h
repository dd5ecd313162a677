// trevanta-import: an alignment in FASTA, PHYLIP, NEXUS or Clustal, read by
// the NEXUS Class Library, with the group of every sequence, written as the
// program's sequence data file after every check has passed.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace trev_import {

struct Options {
    std::string input;
    std::string output;
    std::string groupTable;  // --groups
    std::string groupRegex;  // --group-regex
    std::string format;      // "" (recognise), fasta, phylip, phylip-relaxed, nexus, clustal
    std::string type;        // "" (from the content), dna, protein
    std::string title;       // --title
    std::string partitions;  // --partitions: the CHARSETs written as a partition file
    bool haveTitle = false;
    bool dropUngrouped = false;
    bool dryRun = false;
    bool force = false;
};

// Exit statuses.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;  // the input cannot be imported, or the output not written
inline constexpr int kUsage = 2;   // a mistake on the command line, or --partitions on an input without CHARSETs

// Runs one import: the summary goes to out, every problem to err (one line
// each, prefixed with the program's name).  Returns the exit status.
int runImport(const Options& options, std::ostream& out, std::ostream& err);

// One import in memory: the text of the data file that runImport would
// write, or false with the problems that refuse it (each as runImport
// writes it, without the program's name).  The output, --dry-run and
// --force are not used; the options are checked as on the command line.
bool importToText(Options options, std::string& text, std::vector<std::string>& problems);

// The options that the command line checks after reading them: the format
// and type (lower-cased here) and the group expression.  "" when they may
// be used, else the problem.
std::string checkOptions(Options& options);

// The command line: fills options or writes a message to err.  Returns -1
// when the import should run, otherwise the exit status (after --help,
// --version or a usage error).
int parseCommandLine(int argc, const char* const* argv, Options& options, std::ostream& out, std::ostream& err);

}  // namespace trev_import
