// TREVANTA as a library: distances between groups of sequences with their
// full variance-covariance matrix, and the tests of the program on them (the
// four-cluster analysis, the interior-branch test, the relative rate test
// and the table of between-cluster distances).
//
// An Analysis holds one data set, read from a sequence or a distance file
// (or built from sequences in memory), with the distance method in force
// and the distances computed for it.  Each analysis takes its clusters as
// cluster lines, in the grammar typed at the program's keyboard: group
// numbers from 1 joined by '+', and '-' for a range ("1+3", "2-5").  The
// numbers and the messages are those of the program's batch mode (trev486,
// 32-bit fields): the fields of each result are named as in its JSON Lines
// results.
//
// Every failure is a trevanta::Error carrying the program's message; no
// call ends the process.  One Analysis must not be used by two threads at
// once; distinct Analysis objects may be used in parallel.  Text (titles,
// names) is UTF-8: the data files' bytes are read as code page 437, as the
// program shows them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace trevanta {

// The program's limits.
inline constexpr int kMinOtus = 4;  // OTUs of a sequence file
// The limits of the 32-bit program, trev486, whose core the library is.
inline constexpr int kMaxOtus = 20000;
inline constexpr int kMaxSites = 10000000;    // sites of a sequence file
inline constexpr int kMaxGroups = 100;        // groups (populations of a distance file)
inline constexpr int kMinPopulations = 4;     // populations of a distance file
inline constexpr int kMaxTitleLength = 1022;  // characters of the title line kept
inline constexpr int kMaxClusterLine = 511;   // characters of one cluster line
// Replicates of a bootstrap (Analysis::setBootstrap).
inline constexpr int kMaxBootstrapReplicates = 10000;

// The version of the program the library comes from ("2.0").
std::string version();

// A failure, with the program's message as what().
class Error : public std::runtime_error {
public:
    enum class Kind {
        Data,       // the data could not be read (or the sequences given cannot be written as data)
        Method,     // the method or its gamma parameter is refused, or none is in force
        Clusters,   // the cluster lines are refused, or they are not what the analysis needs
        Distances,  // the distances could not be computed for the method in force
        Analysis,   // the test gives no numbers (a variance not positive, a result not finite)
        Argument,   // another argument is refused (a tree, a thread count)
        Save,       // the computation could not be saved
        Import,     // a foreign alignment could not be imported
    };
    Error(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// The name of a kind in lower case ("data", "clusters", ...).
std::string_view kindName(Error::Kind kind);

enum class DataType { Nucleotide, Protein, Distance };
// "nucleotide", "protein" or "distance", as the results name it.
std::string_view dataTypeName(DataType type);

// A distance method in force: its code (the log's "Dist type") and its
// batch name ("k2p-gamma"); gamma methods have an alpha.
struct Method {
    int code = 0;
    std::string name;
    bool gamma = false;
};

// The distance methods of a data type (distance data is offered none).
std::vector<Method> methods(DataType type);

// ---- the bootstrap ---------------------------------------------------------------
// With Analysis::setBootstrap, the three tests also give their numbers over
// bootstrap replicates: the sites drawn with replacement (within each locus
// when loci are set), the distances of every replicate computed by the
// method in force, each reported quantity formed again from them.  A
// replicate whose distances are not all defined (a saturated pair, a pair
// with no site compared) is excluded and counted.  The draws depend only on
// the data, the method, the loci and the seed, never on the thread count.
struct BootstrapRun {
    int replicates = 0;      // asked for
    std::uint64_t seed = 0;  // the seed they were drawn from
    int defined = 0;         // replicates with every distance defined
    int excluded = 0;        // replicates - defined
};

// One quantity over the defined replicates: se, their standard deviation
// (none with fewer than two); cp, 2 x (the share of them with the
// estimate's sign, a value of 0 counted one half) - 1, comparable with the
// analytical two-sided CP (none for an estimate of 0 or no replicate
// defined).
struct BootstrapValue {
    std::optional<double> se;
    std::optional<double> cp;
};

struct BootstrapSDifference : BootstrapValue {
    std::array<int, 2> trees{};  // as in SDifference
};

struct FourClusterBootstrap : BootstrapRun {
    std::array<BootstrapSDifference, 3> s_differences{};  // trees 1-2, 1-3, 2-3
    // The share of the defined replicates in which tree 1, 2, 3 has the
    // smallest S-value, and in which the signs name no tree; none when no
    // replicate is defined.
    std::array<std::optional<double>, 3> tree_share{};
    std::optional<double> no_tree_share;
};

struct InteriorBranchBootstrap : BootstrapRun {
    BootstrapValue interior_branch;
};

struct RelativeRateBootstrap : BootstrapRun {
    BootstrapValue difference;  // la - lb
};

// ---- results -------------------------------------------------------------------
// The clusters of an analysis: the lines as given, the group names of each
// cluster (A first) and its number of OTUs.
struct ClusterSet {
    std::vector<std::string> cluster_lines;
    std::vector<std::vector<std::string>> clusters;
    std::vector<long long> cluster_sizes;
};

// The average distance between the OTUs of two clusters ("AB", "AC", ...)
// and the variance of that average.
struct ClusterPair {
    std::string clusters;
    double distance = 0;
    double variance = 0;
};

// The difference of the S-values (sums of branch lengths) of two of the
// trees 1 ((A,B),(C,D)), 2 ((A,C),(B,D)) and 3 ((A,D),(B,C)).
struct SDifference {
    std::array<int, 2> trees{};
    double difference = 0;
    double se = 0;
    double cp = 0;  // confidence probability; 1 when the standard error is not positive
    // The same probability, 2 Phi(|difference / se|) - 1, in double
    // precision: cp is the normal table's four-decimal value of it (held in
    // single precision), as the log shows it.
    double cp_exact = 0;
    // The two-sided p-value 2 (1 - Phi(|difference / se|)) (1 - cp_exact,
    // without its rounding near 1) and the 95% interval
    // difference -/+ 1.959963984540054 se.
    double p = 1;
    std::array<double, 2> ci95{};
};

// Why a p-value or a standard error of an analysis may mislead: the large
// sample theory behind them fails.  kind, as the results name it:
//   "saturation"       a group pair between two clusters near the method's
//                      saturation (value: its saturation index, the square
//                      root of its largest OTU-pair variance over the
//                      saturation level of the method's proportion)
//   "ill-conditioned"  the cluster pairs' covariance matrix not positive
//                      definite (value: none, an infinite condition number)
//                      or nearly singular (value: the condition number of its
//                      correlation matrix)
//   "few-sites"        a group pair with an OTU pair compared over fewer
//                      sites than limit (value: the fewest sites)
//   "three-s-refused"  the three S-values' test not formed: its two
//                      differences correlated beyond -/+limit (value: the
//                      correlation)
// groups: the group pair's names (saturation, few-sites); message: the line
// the log shows ("Warning: ...").
struct Warning {
    std::string kind;
    std::optional<std::array<std::string, 2>> groups;
    std::optional<double> value;
    double limit = 0;
    std::string message;
};

struct FourClusterResult : ClusterSet {
    std::vector<ClusterPair> cluster_pairs;
    std::array<SDifference, 3> s_differences{};  // trees 1-2, 1-3, 2-3
    std::optional<int> best_tree;                // the smallest S-value; none when the signs name no tree
    // The probability that the three S-values differ; none without a best
    // tree or where the report prints none.
    std::optional<double> three_s_values_cp;
    // The test that the three S-values differ: the chi-square on 2 degrees
    // of freedom of the two differences that involve the best tree (their
    // 2 x 2 covariance matrix inverted) and its p-value exp(-chi-square / 2);
    // none without a best tree or when the two are correlated beyond -/+0.99
    // (a "three-s-refused" warning then).
    std::optional<double> three_s_values_chi_square, three_s_values_p;
    std::vector<Warning> warnings;
    // The covariances of the cluster_pairs' average distances, K x K row by
    // row (K = 6 pairs), symmetric; the diagonal is their variances.
    std::vector<double> cluster_pair_covariance;
    // The S-values of the trees 1 to 3 (sums of their branch lengths:
    // s_values[0] - s_values[1] is s_differences[0]) and the trees in Newick,
    // unrooted, tips the clusters' group names joined by '+', the interior
    // node labelled with the interior-branch test's CP where it has one.
    std::array<double, 3> s_values{};
    std::array<std::string, 3> newick{};
    std::optional<FourClusterBootstrap> bootstrap;  // with setBootstrap only
};

struct InteriorBranchResult : ClusterSet {
    std::vector<ClusterPair> cluster_pairs;
    int tree = 1;
    double interior_branch = 0;
    double se = 0;
    std::optional<double> cp;  // only for a positive branch length
    std::optional<double> cp_exact;  // cp in double precision, 2 Phi(b / se) - 1
    // The two-sided p-value 2 (1 - Phi(|b / se|)), the one-sided p-value
    // 1 - Phi(b / se) of the test of b > 0 (the one of Holm's family), the
    // 95% interval b -/+ 1.959963984540054 se.
    double p = 1, p_one_sided = 1;
    std::array<double, 2> ci95{};
    std::vector<Warning> warnings;
    std::vector<double> cluster_pair_covariance;  // as in FourClusterResult
    double s_value = 0;  // the tree's S-value, the sum of its branch lengths
    std::string newick;  // the tree, as in FourClusterResult
    std::optional<InteriorBranchBootstrap> bootstrap;  // with setBootstrap only
};

struct RelativeRateResult : ClusterSet {
    std::vector<ClusterPair> cluster_pairs;
    double la = 0, lb = 0;  // branch lengths of A and B against the outgroup C
    double difference = 0;  // la - lb
    // None when the variance was negative; z and cp also when the
    // difference is 0.
    std::optional<double> se, z, cp;
    std::optional<bool> rate_constancy_rejected;  // at the 5% level; none when the variance was negative
    std::optional<double> cp_exact;               // cp in double precision, 2 Phi(z) - 1
    // The two-sided p-value of La - Lb and its 95% interval
    // difference -/+ 1.959963984540054 se; none when the standard error is
    // not positive.
    std::optional<double> p;
    std::optional<std::array<double, 2>> ci95;
    std::vector<Warning> warnings;
    std::vector<double> cluster_pair_covariance;  // K x K (K = 3 pairs AB, AC, BC)
    // The tree (A:la,B:lb,C:lc) with the outgroup's branch
    // lc = (D_AC + D_BC - D_AB) / 2, and the sum of its branches.
    double s_value = 0;
    std::string newick;
    std::optional<RelativeRateBootstrap> bootstrap;  // with setBootstrap only
};

// One locus's row of a concordance table: its tree with the smallest
// S-value and that tree's smaller CP against the two others, and the
// interior branch of the table's tree with its standard error.
struct LocusConcordance {
    std::string locus;
    int sites = 0;                 // the locus's sites
    std::optional<int> best_tree;  // none when the signs name no tree or the analysis failed
    std::optional<double> cp;      // with best_tree
    std::optional<double> interior_branch, se;
    std::optional<std::string> error;  // why the locus gave no numbers
};

// How many loci prefer each four-cluster tree (and with a CP of at least
// 0.95), as the batch's concordance line gives them.
struct ConcordanceResult : ClusterSet {
    int tree = 1;  // the whole data's best tree (1 when it names none): the loci's interior branch
    std::vector<LocusConcordance> loci;
    std::array<int, 3> prefer{}, prefer_cp95{};
    int no_tree = 0, failed = 0;
};

// One entry of the table: clusters row > column, numbered from 1.
struct BetweenEntry {
    int row = 0, column = 0;
    double distance = 0;
    std::optional<double> se;  // none where the variance is negative ("n/a")
};

struct BetweenResult : ClusterSet {
    int otus = 0;
    std::vector<BetweenEntry> table;  // row 2 column 1, row 3 columns 1 and 2, ...
};

// The distances between the groups, one entry per group pair in the
// order (2,1), (3,1), (3,2), (4,1), ... (groups numbered from 1, the later
// first): the pair of groups i > j has the index (i-1)(i-2)/2 + j-1.
struct GroupPairDistances {
    std::vector<std::array<int, 2>> pairs;
    std::vector<double> sums;      // sums over the OTU pairs between the two groups
    std::vector<double> averages;  // each sum over the number of its OTU pairs
    // The covariances of the sums, K x K row by row (K pairs), symmetric.
    std::vector<double> covariance;
};

// A square distance matrix with its names (UTF-8), row by row, symmetric,
// 0 on the diagonal; NaN where a pair has no value (no site compared, a
// saturated pair, a variance below 0).
struct DistanceMatrix {
    std::vector<std::string> names;
    std::vector<double> values;  // names.size() squared
};
// The between-group mean distances (over the OTU pairs of two groups, as
// the between table averages them) and their standard errors.
struct GroupMatrices {
    DistanceMatrix mean, se;
};
// The matrix as the text of a file, "phylip", "csv" or "nexus", as the
// programs write --matrix; Error::Kind::Argument for a PHYLIP matrix with a
// NaN (PHYLIP cannot leave a value out) or another format.
std::string matrixText(const DistanceMatrix& m, const std::string& format);

// ---- multiple testing ------------------------------------------------------------
// Holm's step-down adjustment of p-values (each from 0 to 1), in the order
// given: the i-th smallest (from 0) multiplied by (m - i), made
// non-decreasing in that order and capped at 1; ties keep their order.
// Error::Kind::Argument for a p-value outside [0, 1] or NaN.
std::vector<double> holm(const std::vector<double>& p);

// One test of a family (Analysis::multipleTesting), as the batch's final
// "multiple-testing" line lists it.
struct FamilyTest {
    std::string analysis;                    // "four-cluster", "interior-branch" or "relative-rate"
    std::vector<std::string> cluster_lines;  // of the analysis, as in its result
    // "((A,B),(C,D)) - ((A,C),(B,D))" (an S difference, signed as in
    // s_differences), "b > 0 in ((A,B),(C,D))" (the interior branch's
    // one-sided test) or "La - Lb".
    std::string test;
    double p = 1;       // two-sided; one-sided for the interior branch
    double p_holm = 1;  // Holm's over the family
};

// ---- the analysis ----------------------------------------------------------------
class AnalysisAccess;

class Analysis {
public:
    // A sequence or distance file; Error::Kind::Data with the reader's
    // message ("Data file not found") when it cannot be read.
    static Analysis readFile(const std::string& path);
    // The same for the text of a data file in memory.
    static Analysis fromText(std::string_view text);
    // Sequences in memory, each with its OTU name and group: the same as
    // reading them from a sequence file.  Every sequence has the same sites
    // (letters, '-' gap, '?' missing; blanks, digits, '.' and '*' are
    // skipped as in a file).  type is Nucleotide or Protein.
    static Analysis fromSequences(DataType type, const std::vector<std::string>& names,
                                  const std::vector<std::string>& groups, const std::vector<std::string>& sequences,
                                  const std::string& title = "Sequences");

    Analysis(Analysis&&) noexcept;
    Analysis& operator=(Analysis&&) noexcept;
    ~Analysis();

    // ---- the data
    std::string title() const;
    DataType dataType() const;
    int otuCount() const;
    int siteCount() const;          // sites declared; 0 for distance data
    int constantSiteCount() const;  // sites at which every OTU has the same base or residue
    int groupCount() const;
    std::vector<std::string> groupNames() const;  // as the reader keeps them (lower case)
    std::vector<int> groupSizes() const;          // OTUs of each group

    // ---- the method
    // A method by batch name (any case) or code: "k2p" or "30".  A gamma
    // method needs alpha (positive), and alpha needs a gamma method; distance
    // data takes no method.  A refused choice changes nothing.
    void setMethod(const std::string& nameOrCode, std::optional<double> alpha = std::nullopt);
    std::optional<Method> method() const;  // none before setMethod and for distance data
    std::optional<double> alpha() const;   // only with a gamma method
    // The base frequencies of t92, tn93, tn93-gamma and f84: "pair" (the
    // default: each pair's own over the sites it compares) or "all" (all
    // sequences over all their sites, counted before a complete deletion);
    // sequence data only, an Error (Kind::Argument) otherwise.
    void setBaseFrequencies(const std::string& pairOrAll);
    std::string baseFrequencies() const;
    // "complete" drops every site at which some OTU holds a gap or a missing
    // or ambiguous code, once, before anything is computed (Kind::Distances
    // when no site is left, the data then unchanged); "pairwise" (the
    // default) keeps them, each pair comparing the sites both hold a base or
    // residue at.  A complete deletion cannot be undone.
    void setDeletion(const std::string& pairwiseOrComplete);
    std::string deletion() const;
    int sitesBeforeDeletion() const;  // the sites declared; siteCount() is then the sites left
    // Threads of the distance computation: 0 (the default) for the
    // environment's TREVANTA_THREADS or else every core the process may use;
    // 1 to 4096.  The results do not depend on it.
    void setThreads(int threads);
    int threads() const;
    // The bootstrap beside the analytical numbers of fourCluster,
    // interiorBranch and relativeRate (and their figures): replicates 1 to
    // kMaxBootstrapReplicates drawn from seed, or 0 to turn it off (the
    // default); Error::Kind::Argument for another count and for distance
    // data.  The replicates are drawn once for the method in force and
    // shared by the analyses until the method, its alpha, the base
    // frequencies, the deletion, the replicates, the seed or the loci
    // change; replicates that cannot be drawn (not enough memory) fail the
    // analysis with Error::Kind::Distances ("the bootstrap could not be
    // run: ...").
    void setBootstrap(int replicates, std::uint64_t seed = 1);
    int bootstrapReplicates() const;  // 0: off
    std::uint64_t bootstrapSeed() const;

    // ---- the loci
    // A partition file whose loci divide the sites of the sequence data as
    // read, every site in exactly one: the RAxML form, a locus a line
    // ("DNA, gene1 = 1-300, 301-600\3"), or NEXUS CHARSET statements
    // ("charset gene1 = 1-300 301-600\3;").  This analysis stays that of the
    // whole data (the concatenation); its bootstrap then draws the sites
    // within each locus, locus i from stream i.  Before a complete deletion
    // only ("" takes the loci away).  Error::Kind::Data with the file's line
    // for a file refused (a range unreadable, out of range or in two loci, a
    // name twice, sites in no locus), Kind::Argument for distance data or
    // after a complete deletion.  The loci's data are kept beside the
    // whole's.
    void setPartitions(const std::string& partitionFile);
    std::vector<std::string> loci() const;  // their names, in the file's order
    // The analysis of one locus: what a data file with the same title, OTUs
    // and groups and only the locus's sites reads as, with this analysis's
    // threads, base frequencies, deletion, method, alpha and bootstrap put in
    // force on it, as a run on that file puts them (its bootstrap draws as
    // that run's does).  Error::Kind::Argument for a name not among loci();
    // the Errors of those choices on the locus's data (a complete deletion
    // that leaves no site, Kind::Distances).
    Analysis locus(const std::string& name) const;

    // ---- the distances
    // Computes the distances and their covariances for the method in force
    // unless they already are (distance data has them).  Every call below
    // that needs them computes them first.
    void computeDistances();
    GroupPairDistances distances();

    // ---- the matrices
    // Every pair of OTUs for the method in force, each over the sites where
    // both hold a base or residue (sequence data: Error::Kind::Data for a
    // distance file, Kind::Method without a method).
    DistanceMatrix otuMatrix();
    // Between the groups, from the distances (computed first).
    GroupMatrices groupMatrices();

    // ---- the analyses
    // Four cluster lines, A to D.
    FourClusterResult fourCluster(const std::vector<std::string>& clusterLines);
    // Four cluster lines and the tree 1, 2 or 3.
    InteriorBranchResult interiorBranch(const std::vector<std::string>& clusterLines, int tree);
    // Three cluster lines: A and B against C.
    RelativeRateResult relativeRate(const std::vector<std::string>& clusterLines);
    // Any number of cluster lines.
    BetweenResult between(const std::vector<std::string>& clusterLines);
    // Four cluster lines: the four-cluster analysis of every locus of
    // setPartitions (a locus that gives no numbers counted as failed, with
    // its message), without the bootstrap.  Error::Kind::Argument without
    // loci; the clusters' Errors for the whole data.
    ConcordanceResult concordance(const std::vector<std::string>& clusterLines);

    // ---- multiple testing
    // The family of the tests run through this Analysis so far, in the
    // order run, each with its p-value adjusted by Holm's method over the
    // whole family: the three S differences of each fourCluster (two-sided),
    // the one-sided test of b > 0 of each interiorBranch, and La - Lb of each
    // relativeRate whose standard error is positive (two-sided).  A call
    // that fails adds nothing, and neither do the figures (drawFourCluster,
    // ...) nor concordance.  The Analysis of a locus (locus(name)) keeps a
    // family of its own, as the batch's final line keeps one per locus.
    std::vector<FamilyTest> multipleTesting() const;

    // ---- the figures
    // Each runs its analysis as the call above of the same clusters does
    // (its failures are the same Errors) and draws the figure the batch
    // mode's --figures draws of it, in the format of the path's extension
    // (any case): ".svg", ".pdf" or ".png" (300 dots per inch); another
    // extension is Error::Kind::Argument, before anything is computed.  The
    // file is written to a temporary beside it and renamed into place when
    // whole, an earlier file of the name replaced; never an input of the
    // analysis, a directory, a FIFO or a socket, and a path that cannot be
    // written is Error::Kind::Save, with nothing left under its name.
    enum class FourClusterFigure {
        Trees,  // the three trees side by side with their S-values, the best one framed
        Best,   // the best tree with b, its standard error and CP (Error::Kind::Analysis without one)
    };
    void drawFourCluster(const std::vector<std::string>& clusterLines, const std::string& path,
                         FourClusterFigure which = FourClusterFigure::Trees);
    // The tree 1, 2 or 3 with its interior branch, b's standard error and CP.
    void drawInteriorBranch(const std::vector<std::string>& clusterLines, int tree, const std::string& path);
    // La and Lb against C, and La - Lb with its 95% interval.
    void drawRelativeRate(const std::vector<std::string>& clusterLines, const std::string& path);
    // The table as a heat map, each cell with its distance and standard error.
    void drawBetween(const std::vector<std::string>& clusterLines, const std::string& path);

    // ---- saving
    // How the numbers of a saved file are written: the distances with 6
    // decimals and the scaled covariances with 12 (what the S command
    // writes), or every number in 17 significant digits (--save-precision
    // full), which read back to the same numbers.
    enum class SavePrecision { Decimals, Full };
    // The computation as a distance file (what the S command writes); not
    // for distance data.
    std::string savedText(SavePrecision precision = SavePrecision::Decimals);
    // The same written to path, through a temporary file renamed over it.
    // Never the data file (nor another input of the analysis); an existing
    // file is replaced only with force.
    void save(const std::string& path, bool force = false, SavePrecision precision = SavePrecision::Decimals);

    struct State;  // what the library keeps; defined inside it

private:
    friend class AnalysisAccess;
    explicit Analysis(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace trevanta
