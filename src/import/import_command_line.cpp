// The command line of trevanta-import.
#include <algorithm>
#include <iterator>
#include <ostream>

#include "import/import_parts.h"
#include "trevanta_version.h"

namespace trev_import {

namespace {

// Printed alone after a usage error and ahead of kHelpText for --help, so it must read well
// without the text below.
const char* const kUsageText =
    "Usage: trevanta-import INPUT -o OUTPUT [--groups TABLE | --group-regex REGEX]\n"
    "                       [--format fasta|phylip|phylip-relaxed|nexus|clustal]\n"
    "                       [--type dna|protein] [--title TEXT] [--drop-ungrouped]\n"
    "                       [--partitions FILE] [--dry-run] [--force]\n"
    "       trevanta-import --help | --version\n";

// Starts with a blank line because it is printed straight after kUsageText. The option list here
// is kept by hand: an option added to parseCommandLine has to be added here and in the usage lines
// too.
const char* const kHelpText =
    "\n"
    "Reads an alignment in FASTA, PHYLIP (strict or relaxed names, sequential or\n"
    "interleaved), NEXUS or Clustal and writes it as a sequence data file for\n"
    "trevanta and trev486, every sequence with its group.\n"
    "\n"
    "  -o, --output FILE     the file to write (never the input; an existing file\n"
    "                        only with --force); '-' writes standard output, and\n"
    "                        the summary then goes to standard error\n"
    "  --groups TABLE        groups from a table of two columns, sequence name and\n"
    "                        group, separated by a tab or a comma; a header line\n"
    "                        is allowed\n"
    "  --group-regex REGEX   the group of a name is the first capture of REGEX on\n"
    "                        it, e.g. '^([A-Za-z]+)_' (RE2 syntax: no\n"
    "                        back-references or look-around)\n"
    "                        (without either, a NEXUS file's TAXSETs are the groups)\n"
    "  --format FORMAT       the input format; recognised from the content if not\n"
    "                        given (strict PHYLIP is tried before relaxed)\n"
    "  --type dna|protein    the data type; chosen from the content if not given\n"
    "  --title TEXT          the title line of the output (default: the input's name)\n"
    "  --drop-ungrouped      leave out sequences in no group instead of refusing\n"
    "  --partitions FILE     also write a NEXUS input's CHARSETs as a partition file\n"
    "                        for the programs' --partitions, one locus a line\n"
    "                        (DNA, name = 1-300, 301-600\\3; AA for proteins); the\n"
    "                        CHARSETs must give every site one locus\n"
    "  --dry-run             check and print the summary, write nothing\n"
    "  --force               replace an existing output file\n"
    "\n"
    "Everything is checked before anything is written; each problem is named with\n"
    "its sequence and line. The input and the table are read as UTF-8 from regular\n"
    "files of at most 256 MiB; INPUT '-' is standard input, piped or redirected\n"
    "(its title 'standard input' unless --title gives one). Names are written in\n"
    "code page 437, as the programs read them. Exit status: 0 written (or checked,\n"
    "with --dry-run), 1 the input cannot be imported or the output not written, 2 a\n"
    "usage error or --partitions on an input without CHARSETs.\n";

}  // namespace

// Returns -1 when the import may go on, otherwise the exit status: kOk after --help or --version,
// kUsage after the first error found. Options are stored in o as they are met, so after any result
// but -1 it may be half filled. A repeated option overwrites its earlier value.
int parseCommandLine(int argc, const char* const* argv, Options& o, std::ostream& out, std::ostream& err) {
    // Returns the status as well as printing, so that a check can report and leave in one
    // statement. The message may quote an argument, hence shown(): control bytes reach the
    // terminal as escapes.
    auto usage = [&](const std::string& message) {
        err << kProgram << ": " << shown(message) << "\n" << kUsageText;
        return kUsage;
    };
    std::vector<std::string> positional;
    bool groupsGiven = false, regexGiven = false, partitionsGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inlineValue = false;
        // Long options alone are split at '='. A bare '--' is too short to be split and ends as an
        // unknown option, not as an end-of-options mark.
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                // Cut at the first '=', so '--group-regex=a=b' gives the value 'a=b'. The value is
                // copied before arg is shortened to the bare option name.
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                inlineValue = true;
            }
        }
        // Without an inline value the next argument is taken as it stands, even with a leading
        // '-', which lets '-o -' name standard output. Advancing i here keeps the loop from
        // reading the value again as an option.
        auto takeValue = [&](std::string& into) {
            if (inlineValue) {
                into = value;
                return true;
            }
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        auto flag = [&](bool& into) {
            if (inlineValue) return false;
            into = true;
            return true;
        };
        // Acts at once: arguments after it are not looked at, while an error before it has already
        // ended the parse.
        if (arg == "--help" || arg == "-h") {
            out << kUsageText << kHelpText;
            return kOk;
        }
        if (arg == "--version") {
            out << kProgram << " " << TREVANTA_VERSION << "\n";
            return kOk;
        }
        bool ok = true;
        // In the branches with a comma, ok keeps the result of takeValue, since the assignment
        // binds tighter. The extra booleans record that an option was given, which an empty string
        // could not tell. A lone '-' fails the length test of the last option branch and becomes
        // the positional input.
        if (arg == "-o" || arg == "--output")
            ok = takeValue(o.output);
        else if (arg == "--groups")
            ok = takeValue(o.groupTable), groupsGiven = true;
        else if (arg == "--group-regex")
            ok = takeValue(o.groupRegex), regexGiven = true;
        else if (arg == "--format")
            ok = takeValue(o.format);
        else if (arg == "--type")
            ok = takeValue(o.type);
        else if (arg == "--title")
            ok = takeValue(o.title), o.haveTitle = true;
        else if (arg == "--partitions")
            ok = takeValue(o.partitions), partitionsGiven = true;
        else if (arg == "--drop-ungrouped")
            ok = flag(o.dropUngrouped);
        else if (arg == "--dry-run")
            ok = flag(o.dryRun);
        else if (arg == "--force")
            ok = flag(o.force);
        else if (arg.size() > 1 && arg[0] == '-')
            return usage("unknown option " + arg);
        else
            positional.push_back(arg);
        // takeValue fails only without an inline value and flag only with one, so inlineValue
        // picks the right message.
        if (!ok) return usage(inlineValue ? arg + " takes no value" : arg + " needs a value");
    }
    if (positional.size() != 1)
        return usage(positional.empty() ? "no input file given" : "more than one input file given");
    o.input = positional[0];
    if (o.output.empty() && !o.dryRun) return usage("no output file given (-o OUTPUT)");
    if (groupsGiven && regexGiven) return usage("give --groups or --group-regex, not both");
    // Must follow the test for both options: with at most one given, the choice of name is right.
    // An empty expression would otherwise pass checkOptions as if absent.
    if ((groupsGiven && o.groupTable.empty()) || (regexGiven && o.groupRegex.empty()))
        return usage("an empty value for " + std::string(groupsGiven ? "--groups" : "--group-regex"));
    if (partitionsGiven && o.partitions.empty()) return usage("an empty value for --partitions");
    if (o.partitions == "-") return usage("--partitions needs a file name (standard output is the data file's)");
    if (const std::string problem = checkOptions(o); !problem.empty()) return usage(problem);
    return -1;
}

// Lowers format and type in place, so '--format NEXUS' is stored as 'nexus' for the code that
// compares it later. Returns the first problem, or an empty string.
std::string checkOptions(Options& o) {
    o.format = lowerCase(o.format);
    o.type = lowerCase(o.type);
    // The empty entry lets an absent --format through, leaving the format to be recognised from
    // the content.
    static const char* const formats[] = {"", "fasta", "phylip", "phylip-relaxed", "nexus", "clustal"};
    if (std::find(std::begin(formats), std::end(formats), o.format) == std::end(formats))
        return "unknown format '" + o.format + "' (fasta, phylip, phylip-relaxed, nexus or clustal)";
    if (!o.type.empty() && o.type != "dna" && o.type != "protein")
        return "unknown type '" + o.type + "' (dna or protein)";
    // Compiles the expression now, because groupsFromRegex reports nothing for a bad one and just
    // leaves every label unset.
    if (!o.groupRegex.empty()) return groupRegexProblem(o.groupRegex);
    return "";
}

}  // namespace trev_import
