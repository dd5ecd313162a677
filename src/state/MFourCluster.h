// The analysis state: every datum of one run of the program, and the
// operations of the readers, estimators, cluster specifications and tests.
// The operations are implemented in the subsystem folders (input/, distance/,
// cluster/, analyses/, console/report_frame.cpp); this header declares them all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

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
    std::vector<std::vector<unsigned char>> sequences;  // one row per OTU; empty for distance data
    std::array<Int, kMaxOtus> otuGroup{};               // group of each OTU (distance data: p -> p)
    Int dataType = 0;                                   // 0 nucleotide, 1 protein, 2 distance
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
    std::array<std::array<Int, kMaxGroups>, kMaxGroups> groupPairIndex{};
    std::array<std::array<Int, 4>, 4> clusterPairIndex{};
    std::array<Int, kMaxGroups> groupCluster{};
    std::array<Int, kMaxGroups> clusterSize{};
    double inverseGammaParameter = 0.0;
    std::array<double, 3> testValue{};
    std::array<double, 3> testError{};
    std::array<double, 3> testCP{};
    double rateLa = 0.0;
    double rateLb = 0.0;
    double threeSValueCP = 0.0;
    double bestPairCorrelation = 0.0;
    std::array<double, 2> bestPairVariance{};
    std::array<double, 2> bestPairDifference{};
    Int treeChoice = 0;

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
    // distance reader.  The first form writes to the console windows.
    ReadOutcome readDataFile(const std::string& fileName);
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
    // The S command: asks for a file name and writes the computation there.
    // The data file and the output log are never overwritten.
    bool saveComputation(const std::string& dataFileName, const std::string& logFileName);
    bool writeComputation(std::ostream& out) const;

    // ---- distance estimation ---------------------------------------------
    Int selectDistanceMethod(bool previousMayBeReused, const std::string& logFileName);
    Int computeNucleotideDistances();
    Int computeProteinDistances();

    // ---- clusters --------------------------------------------------------
    Int specifyClusters(Int n);
    Int specifyManyGroups(Int maxLines);
    Int showPreviousClusters(Int n);
    Int checkClusters(Int k);
    void writeGroupListing(std::ostream& out) const;

    // ---- tests -----------------------------------------------------------
    Int fourClusterStatistics();
    double sDifferenceCoefficient(int code, int x, int y) const;
    // multiplier: the report multiplier of the command line (at least 1); above 1
    // the results are printed a second time with standard errors scaled by it.
    Int fourClusterReport(const std::string& logFileName, std::ios::openmode mode, float multiplier = 1.0f);
    Int interiorBranchTest();
    double interiorBranchCoefficient(int tree, int x, int y) const;
    Int interiorBranchReport(const std::string& logFileName, std::ios::openmode mode);
    Int relativeRateTest();
    Int relativeRateReport(const std::string& logFileName, std::ios::openmode mode);
    bool writeBetweenClusterDistances(const std::string& logFileName, std::ios::openmode mode);

    // ---- report frame ----------------------------------------------------
    bool openReport(std::ofstream& log, const std::string& logFileName, std::ios::openmode mode, const char* heading,
                    int k);
    Int closeReport(std::ofstream& log);
};

// Sums of the distances between the groups of two clusters, one entry per
// cluster pair (by cluster pair index), with their covariance matrix (lower
// triangle: m[k][k2] for k2 <= k).  Shared by the four-cluster, interior
// branch and relative rate computations.
struct ClusterPairSums {
    std::array<double, 6> d{};
    std::array<std::array<double, 6>, 6> m{};
};
ClusterPairSums buildClusterPairSums(const MFourCluster& s, int clusters);

// The two-sided confidence probability of a ratio, read from the normal table.
float confidenceProbability(float x);
