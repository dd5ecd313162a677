// The command line of trevanta and trev486: the report multiplier switch,
// --help and --version, and the options of the batch mode (entered when the
// command line holds --data).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trev {

// The program's name in messages: trevanta or trev486.
const char* programName();

// One analysis of a batch run, in the order given.
struct BatchStep {
    enum Kind { FourCluster, InteriorBranch, RelativeRate, Between, Save } kind = FourCluster;
    int tree = 0;       // --interior-branch: 1, 2 or 3
    std::string file;   // --save
    int clusters = -1;  // index of the most recent --clusters before it; -1: none
};

// What leaves the program beside the log, the saved file and the JSON
// results: matrices, trees, figures, an HTML report, the saved file's
// precision.  Given in batch mode and on a session's command line (a
// session writes them when it ends).  "-" for standard output where a
// stream makes sense.
struct ExportRequest {
    std::string matrixFile;             // --matrix: per OTU, the chosen method
    std::string matrixFormat = "phylip";  // --matrix-format phylip|csv|nexus
    std::string groupMatrixFile;        // --group-matrix: between-group means (SEs in FILE-se.EXT)
    std::string treesFile;              // --trees: the Newick trees of the analyses
    std::string figuresDir;             // --figures: SVG, PDF and PNG figures
    std::string reportFile;             // --report: one self-contained HTML page
    bool fullPrecision = false;         // --save-precision full: 17 significant digits
    bool any() const {
        return !matrixFile.empty() || !groupMatrixFile.empty() || !treesFile.empty() || !figuresDir.empty() ||
               !reportFile.empty() || fullPrecision;
    }
};

// How distances are estimated beyond the method: the base frequencies of
// the methods that use them and the deletion of sites with missing codes.
// Given in batch mode and on a session's command line.
struct ModelRequest {
    bool hasBaseFrequencies = false;  // --base-frequencies given
    bool allBaseFrequencies = false;  // --base-frequencies all (else pair, the default)
    bool hasDeletion = false;         // --deletion given
    bool completeDeletion = false;    // --deletion complete (else pairwise, the default)
};

// The bootstrap over sites (--bootstrap N --seed S), in batch mode and on
// a session's command line.
struct BootstrapRequest {
    int replicates = 0;  // 0: no bootstrap
    bool hasSeed = false;
    unsigned long long seed = 1;  // the seed when none is given
};

struct BatchRequest {
    std::string dataFile;
    std::string logFile;
    std::string resultsFile;  // "-" for standard output
    bool hasResults = false;
    std::string method;  // name or code as given; empty when none
    bool hasAlpha = false;
    double alpha = 0;
    std::vector<std::vector<std::string>> clusterSets;  // one per --clusters, lines A, B, ...
    std::vector<BatchStep> steps;
    int threads = 0;  // 0: not given
    bool force = false;
    ExportRequest exports;
    ModelRequest models;
    BootstrapRequest bootstrap;
    std::string partitionsFile;  // --partitions: the loci (batch mode)
    // --p-values: the p-values, 95% intervals, warnings and Holm's adjusted
    // p-values on the screen and in the log too (the results always hold
    // them); batch mode and a session.
    bool pValues = false;
};

struct CommandLine {
    enum Mode { Interactive, Help, Version, Batch, UsageError } mode = Interactive;
    float multiplier = 1.0f;
    std::string error;  // the usage error, without the program name
    BatchRequest batch;
};

// The switch word of the command line that the report multiplier follows.
inline constexpr const char* kMultiplierSwitch = "qmvlexo";

// The report multiplier of `switch MULTIPLIER`: a decimal number after
// leading blanks, as far as it goes ("2x" is 2); 1 when the switch is not
// given or the number is not above 1.
float parseReportMultiplier(int argc, const char* const* argv);

// Reads the arguments (argv[0] is the program).  Checks everything that can
// be checked without the data: the options and their values, the method
// name or code against its alpha, the cluster lines' characters and counts.
CommandLine parseCommandLine(int argc, const char* const* argv);

// The text of --help and of --version (its first line "NAME VERSION").
std::string usageText();
std::string versionLine();

// A batch method: its code, the key of the distance method menu that
// chooses it and its batch name, for the data type (kNucleotideData or
// kProteinData).  Code 0 when the name or code names no method of that
// data type.
struct BatchMethod {
    int code = 0;
    char menuKey = 0;
    std::string_view name;
};
BatchMethod resolveMethod(const std::string& text, int dataType);
bool isGammaMethodCode(int code);

}  // namespace trev
