// The analysis state: every datum of one run of the program (the data, the
// method in force, the distances and their covariances, the clusters), and
// the operations of the readers.  The decisions that fill and use it are
// free functions of the layers above (distance/method_choice.h,
// cluster/cluster_definition.h, analyses/analyses.h).
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "state/packed_sequences.h"
#include "state/types.h"

class MFourCluster;

// Where a reader writes its messages.  The readers take their sinks
// explicitly so that they hold no global state (the fuzz targets pass
// null streams); the program passes the console windows.
struct ReaderSinks {
    std::ostream& dialog;
    std::ostream& status;
    std::ostream& stdoutStream;
    void (*clearWindows)() = nullptr;  // clears the dialog and status windows
};

// What a reader made of a data file: ready for analysis, refused (the
// reason shown), or out of memory (shown; the program cannot go on).  True
// only when ready, so that a reader's result reads as a success flag.
struct ReadOutcome {
    enum Kind { Ready, Refused, OutOfMemory };
    Kind kind = Refused;
    explicit operator bool() const { return kind == Ready; }
};

// The largest magnitude a distance file's distance or scaled variance and
// covariance may have: far beyond any real value, and small enough that no
// sum, variance or test statistic formed from such values can overflow.
inline constexpr double kMaxDistanceValue = 1e100;

// One cluster: its groups (0-based indices) in the order the user gave them.
struct ClusterRecord {
    Int count = 0;
    std::array<Int, kMaxGroups> group{};
};

class MFourCluster {
public:
    MFourCluster();
    ~MFourCluster();
    MFourCluster(const MFourCluster&) = delete;
    MFourCluster& operator=(const MFourCluster&) = delete;

    // ---- fields, in declaration order ------------------------------------
    std::string title;                                  // first line of the data file, <= 1022 chars
    PackedSequences sequences;                          // one row per OTU; empty for distance data
    std::array<Int, kMaxOtus> otuGroup{};               // group of each OTU (distance data: p -> p)
    std::vector<std::string> otuName;                   // each OTU's name before its {group}; sequence data
    Int dataType = kNucleotideData;                     // kNucleotideData, kProteinData or kDistanceData
    Int otuCount = 0;
    Int siteCount = 0;                              // declared sites; -1 for distance data
    Int constantSiteCount = 0;                      // constant sites removed by compaction
    std::array<Int, 4> constantBaseCount{};         // constant sites per base A, T/U, C, G
    std::array<std::string, kMaxGroups> groupName;  // slots 0..groupCount-1 are in use
    Int groupCount = 0;
    std::array<Int, kMaxGroups> groupSize{};
    Int clusterCount = 0;
    std::array<ClusterRecord, kMaxGroups> cluster{};
    Int distanceMethod = -1;
    double gammaParameter = 0.0;
    Int clusterState = 0;
    Int pairCount = 0;
    std::vector<double> groupDistance;                // by group pair index
    std::vector<std::vector<double>> pairCovariance;  // row k holds k+1 doubles
    // By group pair index, over the pair's OTU pairs, as the distances were
    // computed: the fewest sites one OTU pair compared (constant sites
    // included) and the largest variance of one OTU pair's distance.  Empty
    // for distance data, whose pairs are not known.
    std::vector<std::int32_t> groupPairFewestSites;
    std::vector<double> groupPairLargestVariance;
    std::array<std::array<Int, kMaxGroups>, kMaxGroups> groupPairIndex{};
    std::array<std::array<Int, 4>, 4> clusterPairIndex{};
    std::array<Int, kMaxGroups> groupCluster{};
    std::array<Int, kMaxGroups> clusterSize{};
    double inverseGammaParameter = 0.0;
    // The base frequencies of the methods that use them (Tamura, Tamura-Nei,
    // F84): each pair's own over the sites it compares, or those of all
    // sequences over all their sites (allBaseFrequency, A T C G, counted
    // once: before a complete deletion, or when such a method is chosen).
    enum class BaseFrequencyMode { Pair, All };
    BaseFrequencyMode baseFrequencyMode = BaseFrequencyMode::Pair;
    std::array<double, 4> allBaseFrequency{};
    bool allBaseFrequencyKnown = false;
    // A complete deletion (every site with a missing code in any OTU
    // dropped): the sites declared before it; 0 when none was made.
    Int sitesBeforeDeletion = 0;
    // Where each site of the data file went, in the file's order: its column
    // among the scanned sites (>= 0), a constant site moved out by the
    // compaction (-1 - its value: the base code, or the residue letter), or
    // kDeletedSite (dropped by a complete deletion).  Filled by the sequence
    // reader; empty for distance data and for states built by hand, whose
    // sites are their scanned columns (declaredSiteColumns).
    std::vector<std::int32_t> siteColumn;
    static constexpr std::int32_t kDeletedSite = INT32_MIN;
    // The threads the sequence reader parses and compacts on (0: as many as
    // TREVANTA_THREADS or the processors say); what it reads is the same for any.
    int readerThreads = 0;

    // ---- helpers on the pair layout --------------------------------------
    // Covariance entry of group pairs a and b: row max(a,b), position min(a,b).
    double& covariance(int a, int b) { return a >= b ? pairCovariance[a][b] : pairCovariance[b][a]; }
    double covariance(int a, int b) const { return a >= b ? pairCovariance[a][b] : pairCovariance[b][a]; }
    // Fills groupPairIndex, clusterPairIndex, sets pairCount and allocates the
    // distance and covariance storage; false (with the message shown) when
    // memory cannot be had.
    bool preparePairStorage(std::ostream& dialog);

    // ---- data input ------------------------------------------------------
    // A data file: its title line and type word, then the sequence or the
    // distance reader.
    ReadOutcome readDataFile(const std::string& fileName, ReaderSinks sinks);
    // The same readers on text already in memory (used by the fuzz targets).
    ReadOutcome readDataText(std::string_view text, ReaderSinks sinks);
    ReadOutcome readSequenceText(std::string_view text, ReaderSinks sinks);
    ReadOutcome readDistanceText(std::string_view text, ReaderSinks sinks);
    // The group of a name, registered when new: its index, kTooManyGroups,
    // or kNoGroupMemory (when the name cannot be stored).
    static constexpr Int kTooManyGroups = -1;
    static constexpr Int kNoGroupMemory = -2;
    Int registerGroup(const std::string& name);
    // The computation as a distance file (plain layout, variances and
    // covariances multiplied by 10000): the distances with 6 decimals and
    // the scaled covariances with 12, or with Full every number in 17
    // significant digits, which the distance reader reads back to the same
    // double.  Formatted on `threads` threads; the text does not depend on
    // their number.  False (text empty) when memory ran out.
    enum class SavePrecision { Decimals, Full };
    bool computationText(std::string& text, SavePrecision precision = SavePrecision::Decimals,
                         int threads = 1) const;
    bool writeComputation(std::ostream& out, SavePrecision precision = SavePrecision::Decimals,
                          int threads = 1) const;

    // siteColumn, or for a state without one its scanned columns in order.
    std::vector<std::int32_t> declaredSiteColumns() const;

    // ---- clusters --------------------------------------------------------
    // The groups with their numbers and sizes, two to a line (in as many
    // columns as fit when there are more than 16).
    void writeGroupListing(std::ostream& out) const;

    // ---- coefficients of the analyses on the cluster sizes in force -------
    // S difference code 12, 13 or 23 on the distance between clusters x, y.
    double sDifferenceCoefficient(int code, int x, int y) const;
    // The interior branch of tree 1 to 3 on the distance between clusters x, y.
    double interiorBranchCoefficient(int tree, int x, int y) const;
};
