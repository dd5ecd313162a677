/*
 * Turns the program's arguments into a CommandLine: an interactive session, a batch run, the help,
 * the version or a usage error. parseCommandLine splits each argument into name and value and
 * looks the name up in the tables of options. applyOption then checks the value and stores it in
 * the BatchRequest, while SeenOptions remembers which single-use options have come. Steps and
 * cluster sets are kept in the order given, because each analysis refers to the latest cluster set
 * before it. Rules that span several options are tested after the last argument, most of them in
 * checkBatch. No file is opened here, so a method is checked by name and resolved later by
 * resolveMethod, for the data's type.
 */
#include "driver/command_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cluster/cluster_lines.h"
#include "distance/linear_algebra.h"
#include "distance/methods.h"
#include "driver/driver.h"
#include "state/bootstrap_replicates.h"
#include "state/decimal_scanner.h"
#include "state/types.h"
#include "trevanta_version.h"

namespace trev {

namespace {

// The method code a text names for some data type; 0 for none.
int methodCodeOf(const std::string& text) {
    // Nucleotides are tried first, so a text known to both types gives the nucleotide code. That
    // is enough here, since the result only tells whether the method exists and whether it takes a
    // gamma parameter.
    for (const int dataType : {kNucleotideData, kProteinData})
        if (const MethodInfo* m = methodOfName(dataType, text)) return m->code;
    return 0;
}

// A decimal number as the keyboard reads one, and nothing else.
bool parseDecimal(const std::string& t, double& value) { return DecimalScanner::parseWhole(t, value); }

std::string trimmed(const std::string& s) {
    // Only blanks and tabs are cut, and only at the ends. A text of nothing else becomes empty,
    // which splitClusterLines then refuses.
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Splits 'LINE;LINE;...' into cluster lines and checks their characters.
bool splitClusterLines(const std::string& text, std::vector<std::string>& lines, std::string& error) {
    // "1+2; 3" gives "1+2" and "3". A semicolon at the end leaves one more, empty line, so "1;2;"
    // is refused with cluster C named as empty.
    std::size_t from = 0;
    for (;;) {
        const std::size_t semi = text.find(';', from);
        lines.push_back(trimmed(text.substr(from, semi == std::string::npos ? std::string::npos : semi - from)));
        if (semi == std::string::npos) break;
        from = semi + 1;
    }
    // Tested before the loop below, which names each cluster by a letter counted from 'A'.
    if (lines.size() > static_cast<std::size_t>(kMaxGroups)) {
        error = "--clusters: more than " + std::to_string(kMaxGroups) + " clusters";
        return false;
    }
    for (std::size_t c = 0; c < lines.size(); ++c) {
        const std::string& l = lines[c];
        const std::string which = std::string("--clusters: cluster ") + static_cast<char>('A' + c);
        if (l.empty()) {
            error = which + " is empty";
            return false;
        }
        if (l.size() > kMaxClusterLine) {
            error = which + " is longer than " + std::to_string(kMaxClusterLine) + " characters";
            return false;
        }
        // The dialogs' letters P and D have no meaning on the command line, so they are refused
        // like any other letter. Blanks inside a line are refused too, as only those at its ends
        // were trimmed.
        if (l.find_first_not_of("0123456789+-") != std::string::npos) {
            error = which + " '" + l + "': only group numbers, '+' and '-' are allowed";
            return false;
        }
        // In the dialogs a line that begins with 0 cancels the entry; here nothing can be
        // cancelled, so it is an error.
        if (l[0] == '0') {
            error = which + " '" + l + "' begins with 0 (groups are numbered from 1)";
            return false;
        }
    }
    return true;
}

// Options that take a value, as "--name VALUE" or "--name=VALUE". A new name also needs its branch
// in applyOption: one without it falls through to addStep, which takes any name it does not know
// for --save. The three lists below pick out some of these names and do not replace their entries
// here.
const char* const kValued[] = {"data",   "log",          "method",        "alpha",  "clusters",
                               "interior-branch", "save", "results", "threads", "matrix",
                               "matrix-format", "group-matrix", "trees", "figures", "report",
                               "save-precision", "base-frequencies", "deletion", "bootstrap", "seed",
                               "partitions"};
// The options of how distances are estimated, which a session takes too.
const char* const kModelOptions[] = {"base-frequencies", "deletion"};
// The bootstrap's options, which a session takes too.
const char* const kBootstrapOptions[] = {"bootstrap", "seed"};
// The options of what leaves the program, which a session takes too.
const char* const kExportOptions[] = {"matrix", "matrix-format", "group-matrix", "trees",
                                      "figures", "report", "save-precision"};
// Options without a value. The help, version and p-values flags are dealt with in parseCommandLine
// itself; the others go on to applyOption with an empty value.
const char* const kFlags[] = {"four-cluster", "relative-rate", "between", "force", "help", "version",
                              "p-values"};

template <std::size_t N>
bool among(const std::string& name, const char* const (&list)[N]) {
    // The length N is deduced from the array, so the tables can grow without a count to keep in
    // step.
    for (const char* l : list)
        if (name == l) return true;
    return false;
}

}  // namespace

// The name follows the integer width of the build, so messages, help and version text all show
// which build is running.
const char* programName() { return TREV_INT_BITS == 16 ? "trevanta" : "trev486"; }

// checkBatch also asks this for code 0, no method given, and relies on the answer being false;
// otherwise every run without --method would be told to give --alpha.
bool isGammaMethodCode(int code) { return methodUsesGamma(code); }

// A method that exists for the other data type only, such as kimura-protein with nucleotides,
// comes back as a default BatchMethod. parseCommandLine cannot find this out, as it does not know
// the type of the data.
BatchMethod resolveMethod(const std::string& text, int dataType) {
    const MethodInfo* m = methodOfName(dataType, text);
    return m ? BatchMethod{m->code, m->menuKey, m->batchName} : BatchMethod{};
}

// GNU style: the name and version on the first line (scripts read it), the
// build's integer width and linear algebra, then the copyright and licence.
std::string versionLine() {
    // An empty name means that no library was linked in, and the text then says that the products
    // run on the program's own loops.
    const std::string blas = linearAlgebraLibrary();
    return std::string(programName()) + " " TREVANTA_VERSION "\n" + std::to_string(TREV_INT_BITS) +
           "-bit integer fields\n" +
           (blas.empty() ? std::string("Built without OpenBLAS: the distance engine's products on its own loops\n")
                         : blas + " for the distance engine's products\n") +
           "Copyright (C) 2026 The TREVANTA developers\n"
           "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

// Written by hand, not made from the option tables, so a new option must be added here as well.
// The limit of 10000 replicates is spelled out too and has to follow kMaxBootstrapReplicates.
std::string usageText() {
    const std::string p = programName();
    return "Usage: " + p + " [" + kMultiplierSwitch +
           " MULTIPLIER]\n"
           "       " +
           p +
           " --data FILE --log FILE [--method NAME_OR_CODE [--alpha A]]\n"
           "                [--clusters 'LINE;LINE;...'] ANALYSIS... [--results FILE]\n"
           "                [--bootstrap N [--seed S]] [--partitions FILE]\n"
           "                [--p-values] [--threads N] [--force] [OUTPUT OPTIONS]\n"
           "       " +
           p + " [--bootstrap N [--seed S]] [--p-values]\n"
           "                [OUTPUT OPTIONS]   (a session)\n"
           "       " +
           p +
           " -h | --help | -V | --version\n"
           "\n"
           "Without --data the program starts its interactive session.  With --data it\n"
           "runs the analyses given, in order, without a screen or keyboard input.\n"
           "\n"
           "  --data FILE        sequence or distance data file ('-': standard input)\n"
           "  --log FILE         output log (required), as a session writes it ('-': stdout)\n"
           "  --method M         distance method, by code or name; nucleotides:\n"
           "                     10 p, 11 transversions, 20 jc, 21 jc-gamma, 30 k2p,\n"
           "                     31 k2p-transversions, 32 k2p-gamma, 40 t92 (Tamura 1992),\n"
           "                     50 tn93 (Tamura-Nei 1993), 51 tn93-gamma, 60 f84,\n"
           "                     70 logdet (or paralinear); proteins: 10 p, 20 poisson,\n"
           "                     21 poisson-gamma, 22 kimura-protein (Kimura 1983)\n"
           "                     (not for a distance file)\n"
           "  --alpha A          gamma parameter, with a gamma method only\n"
           "  --base-frequencies F  pair (the default: each pair's own over the sites it\n"
           "                     compares) or all (all sequences over all their sites),\n"
           "                     for t92, tn93, tn93-gamma and f84 (a session too)\n"
           "  --deletion D       pairwise (the default: each pair compares the sites both\n"
           "                     hold a base) or complete (every site with a gap or a\n"
           "                     missing code in any sequence dropped first; a session too)\n"
           "  --clusters L;L;..  one cluster line per cluster (group numbers, + and -);\n"
           "                     each analysis uses the most recent --clusters before it\n"
           "  --four-cluster     four-cluster analysis (4 clusters)\n"
           "  --interior-branch T  interior-branch test of tree T = 1, 2 or 3 (4 clusters)\n"
           "  --relative-rate    relative rate test of A and B against C (3 clusters)\n"
           "  --between          average between-cluster distances (any number of clusters)\n"
           "  --save FILE        save the computed distances as a distance file\n"
           "  --results FILE     results as JSON Lines, one object per analysis ('-': stdout)\n"
           "  --bootstrap N      the bootstrap over sites with N replicates (1 to 10000)\n"
           "                     beside each four-cluster, interior-branch and relative\n"
           "                     rate analysis: sites drawn with replacement (within each\n"
           "                     locus), SEs, CPs and tree shares (sequence data only;\n"
           "                     a session too)\n"
           "  --seed S           the bootstrap's seed, a whole number from 0 to 2^64 - 1\n"
           "                     (default 1): the same seed draws the same replicates\n"
           "  --partitions FILE  loci (RAxML-style lines or NEXUS CHARSETs): each analysis\n"
           "                     per locus and on the concatenation, and a concordance\n"
           "                     table\n"
           "  --p-values         beside each test's CPs, in the log and on the screen: its\n"
           "                     p-values and 95% intervals, the warnings where the\n"
           "                     normal approximation fails, and at the end Holm's\n"
           "                     adjusted p-values per locus (the results always hold\n"
           "                     them; a session too)\n"
           "  --threads N        threads of the distance computation (overrides TREVANTA_THREADS)\n"
           "  --force            replace existing log, save and results files (each is\n"
           "                     renamed over the old one once written whole)\n"
           "\n"
           "Output options (batch mode, or a session that writes them when it ends):\n"
           "  --matrix FILE      the distance matrix per OTU of the chosen method ('-': stdout)\n"
           "  --matrix-format F  phylip (the default), csv or nexus\n"
           "  --group-matrix FILE  the between-group mean distances; their standard errors\n"
           "                     in FILE with -se before the extension\n"
           "  --trees FILE       the analyses' trees in Newick, one per line ('-': stdout)\n"
           "  --figures DIR      the analyses' figures in SVG, PDF and PNG\n"
           "  --report FILE      one self-contained HTML page of the run\n"
           "  --save-precision P  full: saved distance files with 17 significant digits\n"
           "                     (the default 6: six decimals)\n"
           "\n"
           "  -h, --help         this text\n"
           "  -V, --version      the version, the build (integer width, OpenBLAS) and the licence\n"
           "\n"
           "Exit status in batch mode: 0 when every analysis ran, 1 when the data could not\n"
           "be read, an analysis failed or an output could not be written (or another run\n"
           "is writing it), 2 for a usage error.\n";
}

namespace {

// The batch options that may be given once, and whether each was.
struct SeenOptions {
    // Kept apart from the request, whose values alone cannot tell an option left out from one
    // given with its default. --clusters, --save and the analyses have no flag because repeating
    // them is meaningful: each adds a set or a step.
    bool data = false, log = false, method = false, alpha = false, results = false, threads = false;
    bool matrix = false, matrixFormat = false, groupMatrix = false, trees = false, figures = false, report = false,
         savePrecision = false, baseFrequencies = false, deletion = false;
    bool bootstrap = false, seed = false, partitions = false;
};

// True the first time and false after that, setting the flag on the way, so the test and the
// record cannot come apart.
bool once(bool& seen) {
    if (seen) return false;
    seen = true;
    return true;
}

// An analysis (--four-cluster, --interior-branch, --relative-rate,
// --between) or --save, added to the steps; "" or the usage error.
std::string addStep(const std::string& name, const std::string& opt, const std::string& value, BatchRequest& b) {
    BatchStep step;
    // Index of the latest cluster set, or -1 when none has been given. In "--clusters X
    // --four-cluster --clusters Y --between" the first analysis gets 0 and the second 1.
    step.clusters = static_cast<int>(b.clusterSets.size()) - 1;
    std::size_t need = 0;  // clusters the analysis needs; 0: any number
    if (name == "four-cluster") {
        step.kind = BatchStep::FourCluster;
        need = 4;
    } else if (name == "interior-branch") {
        step.kind = BatchStep::InteriorBranch;
        // The comparison with whole strings also refuses "01" and "1 ", so the first character is
        // all that is needed below.
        if (value != "1" && value != "2" && value != "3")
            return "--interior-branch needs the tree 1, 2 or 3, not '" + value + "'";
        step.tree = value[0] - '0';
        need = 4;
    } else if (name == "relative-rate") {
        step.kind = BatchStep::RelativeRate;
        need = 3;
    } else if (name == "between") {
        step.kind = BatchStep::Between;
    } else {
        // Everything not matched above ends here, so a new analysis needs its own branch before
        // this one.
        step.kind = BatchStep::Save;
        if (value.empty()) return "option --save needs a file name";
        step.file = value;
    }
    // Saving takes the distances as computed and needs no clusters, so its index may stay at -1.
    if (step.kind != BatchStep::Save) {
        if (step.clusters < 0) return opt + " needs a --clusters before it";
        // Number of cluster lines in the set. Whether the groups they name exist depends on the
        // data and is not tested here.
        const std::size_t have = b.clusterSets[step.clusters].size();
        if (need != 0 && have != need)
            return opt + " needs " + std::to_string(need) + " clusters; the --clusters before it gives " +
                   std::to_string(have);
    }
    b.steps.push_back(std::move(step));
    return "";
}

// An option of what leaves the program (kExportOptions); "" or the usage error.
std::string applyExportOption(const std::string& name, const std::string& value, SeenOptions& seen,
                              ExportRequest& e) {
    // The repeat is tested before the value, so a second --matrix is called a repeat even when its
    // value is empty. The caller's flag and target string are passed by reference, which lets one
    // body serve all five file options.
    auto file = [&](bool& flag, std::string& into, const char* what) -> std::string {
        if (!once(flag)) return "option --" + name + " given twice";
        if (value.empty()) return "option --" + name + " needs " + what;
        into = value;
        return "";
    };
    if (name == "matrix") return file(seen.matrix, e.matrixFile, "a file name or -");
    if (name == "group-matrix") return file(seen.groupMatrix, e.groupMatrixFile, "a file name");
    if (name == "trees") return file(seen.trees, e.treesFile, "a file name or -");
    if (name == "figures") return file(seen.figures, e.figuresDir, "a folder name");
    if (name == "report") return file(seen.report, e.reportFile, "a file name");
    if (name == "matrix-format") {
        // The flag is set even when the value is then refused; that does no harm, since the first
        // error ends the parsing.
        if (!once(seen.matrixFormat)) return "option --matrix-format given twice";
        if (value != "phylip" && value != "csv" && value != "nexus")
            return "--matrix-format needs phylip, csv or nexus, not '" + value + "'";
        e.matrixFormat = value;
        return "";
    }
    // save-precision
    if (!once(seen.savePrecision)) return "option --save-precision given twice";
    // These two spellings are the whole choice: "6" is the default written out, not one of a range
    // of digit counts.
    if (value != "full" && value != "6") return "--save-precision needs full or 6, not '" + value + "'";
    e.fullPrecision = value == "full";
    return "";
}

// --base-frequencies or --deletion; "" or the usage error.
std::string applyModelOption(const std::string& name, const std::string& value, SeenOptions& seen,
                             ModelRequest& m) {
    if (name == "base-frequencies") {
        if (!once(seen.baseFrequencies)) return "option --base-frequencies given twice";
        if (value != "pair" && value != "all") return "--base-frequencies needs pair or all, not '" + value + "'";
        // Records that the option was given, whichever value it had: checkBatch refuses it for
        // methods without base frequencies, even when it only repeats the default.
        m.hasBaseFrequencies = true;
        m.allBaseFrequencies = value == "all";
        return "";
    }
    if (!once(seen.deletion)) return "option --deletion given twice";
    if (value != "pairwise" && value != "complete") return "--deletion needs pairwise or complete, not '" + value + "'";
    m.hasDeletion = true;
    m.completeDeletion = value == "complete";
    return "";
}

// --bootstrap N (1 to kMaxBootstrapReplicates) or --seed S (below 2^64);
// "" or the usage error.
std::string applyBootstrapOption(const std::string& name, const std::string& value, SeenOptions& seen,
                                 BootstrapRequest& b) {
    // Digits alone are let through. The library conversions below would also take leading blanks
    // and a sign, and strtoull turns "-1" into a huge number instead of failing.
    const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    if (name == "bootstrap") {
        if (!once(seen.bootstrap)) return "option --bootstrap given twice";
        // Leading zeros and all: the number's value, not its spelling, is checked.
        const std::size_t first = digits ? std::min(value.find_first_not_of('0'), value.size()) : 0;
        // At most five digits after the leading zeros keeps stoi from throwing on a long number.
        // "007" has first = 2 and reads as 7; "000" has first = 3, leaves nothing, and the "0" put
        // in front makes it 0, which is refused.
        const bool inRange = digits && value.size() - first <= 5 &&
                             std::stoi("0" + value.substr(first)) >= 1 &&
                             std::stoi("0" + value.substr(first)) <= kMaxBootstrapReplicates;
        if (!inRange)
            return "--bootstrap: the number of replicates must be from 1 to " +
                   std::to_string(kMaxBootstrapReplicates) + ", not " + (value.empty() ? "''" : value);
        // The added "0" is not needed here: a value of at least 1 has a digit left after its
        // leading zeros.
        b.replicates = std::stoi(value.substr(first));
        return "";
    }
    if (!once(seen.seed)) return "option --seed given twice";
    if (!digits) return "--seed: '" + value + "' is not a number";
    // strtoull reports overflow only through errno and never clears it, so a value left from an
    // earlier call would look like one. 18446744073709551615 is the largest seed taken; one more
    // sets ERANGE.
    errno = 0;
    const unsigned long long seed = std::strtoull(value.c_str(), nullptr, 10);
    if (errno == ERANGE) return "--seed: '" + value + "' is not a number below 2^64";
    b.hasSeed = true;
    b.seed = seed;
    return "";
}

// One batch option with its value; "" or the usage error.
std::string applyOption(const std::string& name, const std::string& opt, const std::string& value, SeenOptions& seen,
                        BatchRequest& b) {
    // Each branch tests for a repeat first, then checks the value, then stores it. Names found in
    // one of the shared lists go to the function for that list, and what remains is an analysis or
    // --save.
    if (name == "data") {
        if (!once(seen.data)) return "option --data given twice";
        if (value.empty()) return "option --data needs a file name";
        b.dataFile = value;
    } else if (name == "log") {
        if (!once(seen.log)) return "option --log given twice";
        if (value.empty()) return "option --log needs a file name";
        b.logFile = value;
    } else if (name == "results") {
        if (!once(seen.results)) return "option --results given twice";
        if (value.empty()) return "option --results needs a file name or -";
        b.resultsFile = value;
        b.hasResults = true;
    } else if (name == "method") {
        if (!once(seen.method)) return "option --method given twice";
        // The text is stored, not the code, because one code can stand for different methods in
        // nucleotide and protein data: 20 is jc in one and poisson in the other.
        if (methodCodeOf(value) == 0) return "unknown method '" + value + "' (see --help for the methods)";
        b.method = value;
    } else if (name == "alpha") {
        if (!once(seen.alpha)) return "option --alpha given twice";
        double a = 0;
        // Written as !(a > 0) so that a NaN is refused too. The reciprocal must also be finite:
        // 1e-310 is positive, but 1/a would overflow to infinity.
        if (!parseDecimal(value, a) || !(a > 0) || !std::isfinite(a) || !std::isfinite(1.0 / a))
            return "--alpha needs a positive number, not '" + value + "'";
        b.alpha = a;
        b.hasAlpha = true;
    } else if (name == "threads") {
        if (!once(seen.threads)) return "option --threads given twice";
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(value.c_str(), &end, 10);
        // strtol skips leading blanks and takes a sign, so the first character must itself be a
        // digit: "+4" and " 4" are refused. *end catches trailing text such as "4x", and errno a
        // number too large for a long.
        if (value.empty() || *end != '\0' || errno != 0 || n < 1 || n > 4096 ||
            !std::isdigit(static_cast<unsigned char>(value[0])))
            return "--threads needs a whole number from 1 to 4096, not '" + value + "'";
        b.threads = static_cast<int>(n);
    } else if (name == "force") {
        // Has no repeat test, since giving it twice changes nothing.
        b.force = true;
    } else if (among(name, kExportOptions)) {
        return applyExportOption(name, value, seen, b.exports);
    } else if (among(name, kModelOptions)) {
        return applyModelOption(name, value, seen, b.models);
    } else if (among(name, kBootstrapOptions)) {
        return applyBootstrapOption(name, value, seen, b.bootstrap);
    } else if (name == "partitions") {
        if (!once(seen.partitions)) return "option --partitions given twice";
        if (value.empty()) return "option --partitions needs a file name";
        b.partitionsFile = value;
    } else if (name == "clusters") {
        std::vector<std::string> lines;
        std::string error;
        if (!splitClusterLines(value, lines, error)) return error;
        // Every --clusters adds a set; the earlier ones stay, because steps already added refer to
        // them by index.
        b.clusterSets.push_back(std::move(lines));
    } else {
        return addStep(name, opt, value, b);
    }
    return "";
}

// What a whole batch command line must hold; "" or the usage error.
std::string checkBatch(const BatchRequest& b, const SeenOptions& seen, const std::string& stray) {
    // Only a batch run refuses a stray argument, so the parser keeps the first one and leaves the
    // decision to this function.
    if (!stray.empty()) return "unexpected argument '" + stray + "' in batch mode";
    if (!seen.log) return "batch mode needs --log FILE";
    // 0 when no method was given. The two tests that follow then let the run pass without --alpha
    // and refuse an --alpha that has no method to go with.
    const int code = b.method.empty() ? 0 : methodCodeOf(b.method);
    if (isGammaMethodCode(code) && !b.hasAlpha) return "method " + b.method + " needs --alpha";
    if (b.hasAlpha && !isGammaMethodCode(code))
        return b.method.empty() ? std::string("--alpha needs a gamma method")
                                : "--alpha applies only to a gamma method, not to " + b.method;
    if (b.models.hasBaseFrequencies && !b.method.empty()) {
        // Looked up among the nucleotide methods only, as base frequencies concern no others. A
        // protein method gives null here and gets the general message below. Without --method this
        // block is skipped, since nothing is known yet to test against.
        const MethodInfo* m = methodOfName(kNucleotideData, b.method);
        if (m != nullptr && m->model == PairModel::LogDet)
            return "--base-frequencies does not apply to " + b.method +
                   ": LogDet uses the row and column sums of each pair's divergence matrix";
        if (m == nullptr || !m->usesBaseFrequencies())
            return "--base-frequencies applies only to t92, tn93, tn93-gamma and f84, not to " + b.method;
    }
    // A run that would read the data and write a log with nothing in it is
    // a mistake of the command line, not a success.
    if (b.steps.empty() && b.exports.matrixFile.empty() && b.exports.groupMatrixFile.empty())
        return "batch mode needs an analysis (--four-cluster, --interior-branch T, --relative-rate, --between), "
               "--save FILE, --matrix FILE or --group-matrix FILE";
    return "";
}

}  // namespace

// Reads the multiplier only when the switch is the first argument and something follows it. A bad
// value is no error: it falls back to 1, so "0.5" and "abc" both give 1 while "2.5x" gives 2.5.
float parseReportMultiplier(int argc, const char* const* argv) {
    if (argc < 3 || std::strcmp(argv[1], kMultiplierSwitch) != 0) return 1.0f;
    // A decimal number after leading blanks, as far as it goes ("2x" is 2,
    // "1e" is 1); any other text reads as 0.
    const char* p = argv[2];
    while (*p == ' ' || *p == '\t') ++p;
    DecimalScanner number;
    while (*p && number.take(static_cast<unsigned char>(*p))) ++p;
    const double value = number.value();
    // The comparison is made on the float, so a value barely above 1 that rounds to 1 also counts
    // as the default. The negated form takes in NaN.
    float m = static_cast<float>(value);
    // Not above 1, or beyond the range of a float: the default.
    if (!(m > 1.0f) || !std::isfinite(m)) m = 1.0f;
    return m;
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine cl;
    cl.multiplier = parseReportMultiplier(argc, argv);
    BatchRequest& b = cl.batch;
    int i = 1;
    // Steps over the switch, and over its value unless that looks like an option. After the
    // switch, "2 --data f" starts the loop at --data with i = 3, while "--data f" directly after
    // it starts there with i = 2.
    if (argc >= 2 && std::strcmp(argv[1], kMultiplierSwitch) == 0) {
        i = 2;
        if (argc >= 3 && std::strncmp(argv[2], "--", 2) != 0) i = 3;
    }
    bool help = false, version = false, anyBatch = false, anyExport = false;
    SeenOptions seen;
    std::string stray;
    // Sets the mode and the message and returns a copy of cl, so that each error below can leave
    // with a single return.
    auto fail = [&](std::string message) {
        cl.mode = CommandLine::UsageError;
        cl.error = std::move(message);
        return cl;
    };
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        // The usual short forms of --help and --version; any other letter
        // after a single dash is a mistyped option, never a session.
        if (arg == "-h") {
            help = true;
            continue;
        }
        if (arg == "-V") {
            version = true;
            continue;
        }
        // "-" alone and a dash followed by a digit are not caught here and go on to the test for
        // stray arguments.
        if (arg.size() >= 2 && arg[0] == '-' && std::isalpha(static_cast<unsigned char>(arg[1])))
            return fail("unknown option " + arg);
        // rfind with position 0 can match at the start only, so this tests for the prefix. Just
        // the first stray argument is kept, which is enough for the message.
        if (arg.rfind("--", 0) != 0) {
            if (stray.empty()) stray = arg;
            continue;
        }
        std::string name = arg.substr(2), value;
        // The first '=' separates name and value, so a value may contain more of them:
        // "--data=a=b" names the file a=b.
        const std::size_t eq = name.find('=');
        const bool inlineValue = eq != std::string::npos;
        if (inlineValue) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const std::string opt = "--" + name;
        if (among(name, kFlags)) {
            if (inlineValue) return fail("option " + opt + " takes no value");
        } else if (among(name, kValued)) {
            if (!inlineValue) {
                // The next argument is taken as the value and skipped by ++i. One that begins with
                // "--" is refused, as the value was probably left out, but a single "-" passes
                // because it names a standard stream. A value that really begins with "--" can be
                // given after '='.
                if (i + 1 >= argc) return fail("option " + opt + " needs a value");
                value = argv[++i];
                if (value.rfind("--", 0) == 0) return fail("option " + opt + " needs a value, not " + value);
            }
        } else {
            return fail("unknown option " + opt);
        }
        // Only noted here: the loop goes on, so a mistake in a later argument is still reported
        // instead of the help.
        if (name == "help") {
            help = true;
            continue;
        }
        if (name == "version") {
            version = true;
            continue;
        }
        // The inference's lines on the screen and in the log: a session's
        // option as much as a batch run's, and harmless given twice.
        if (name == "p-values") {
            b.pValues = true;
            continue;
        }
        // Separates options that a session accepts too from those that make sense in a batch run
        // only. Help, version and p-values have left the loop body before this point and count as
        // neither.
        if (among(name, kExportOptions) || among(name, kModelOptions) || among(name, kBootstrapOptions))
            anyExport = true;
        else
            anyBatch = true;
        if (std::string error = applyOption(name, opt, value, seen, b); !error.empty()) return fail(std::move(error));
    }
    // Decided before the rules that span several options, so --help works without --data or --log.
    // With both given, help comes before the version.
    if (help) {
        cl.mode = CommandLine::Help;
        return cl;
    }
    if (version) {
        cl.mode = CommandLine::Version;
        return cl;
    }
    // Tested ahead of the split into session and batch because both take the bootstrap's options.
    if (seen.seed && !seen.bootstrap) return fail("--seed needs --bootstrap N");
    if (!seen.data) {
        // --partitions has set anyBatch as well; it is tested first so that the message names it.
        if (seen.partitions) return fail("--partitions needs batch mode (--data)");
        if (anyBatch) return fail("the batch options need --data FILE");
        (void)anyExport;  // a session takes the options of what leaves the program
        // Without --data and without any batch-only option the run is a session. The export, model
        // and bootstrap settings read so far stay in cl.batch, which is returned with it.
        cl.mode = CommandLine::Interactive;
        return cl;
    }
    // From here on --data was given, and what a batch run still needs, such as --log, is checked
    // as a whole because the options may come in any order.
    if (std::string error = checkBatch(b, seen, stray); !error.empty()) return fail(std::move(error));
    cl.mode = CommandLine::Batch;
    return cl;
}

}  // namespace trev
