// Distance matrices that leave the program: per OTU for the method in
// force (every pair of OTUs, groups regardless, each pair over the sites
// where both hold a base or residue), and between groups (the mean distance
// over the OTU pairs of two groups, as the between-cluster table averages
// it, with its standard error), written as PHYLIP, CSV or NEXUS.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/MFourCluster.h"
#include "state/outcome.h"

namespace trev::output {

// A square matrix with its row names (UTF-8), symmetric, 0 on the diagonal;
// an entry without a value (no site compared, a saturated pair, a variance
// below 0) is empty.
struct DistanceMatrix {
    std::vector<std::string> names;
    std::vector<std::optional<double>> values;  // row by row, names.size() squared
    // Why an entry has no value, by the same index ("no site compared",
    // "saturated: ..."); empty where it has one.
    std::vector<std::string> why;

    std::size_t size() const { return names.size(); }
    const std::optional<double>& at(std::size_t i, std::size_t j) const { return values[i * names.size() + j]; }
};

enum class MatrixFormat { Phylip, Csv, Nexus };
// phylip, csv or nexus; nothing for any other name.
std::optional<MatrixFormat> matrixFormatOf(std::string_view name);

// The distance of every pair of OTUs for the state's method (sequence data
// with a method chosen).  Refused for a distance file, which holds no OTUs,
// and when no method is in force.
Outcome<DistanceMatrix> otuDistanceMatrix(const MFourCluster& s);

// The between-group means and their standard errors, from the distance sums
// and their variances in the state (computed, or read from a distance file).
struct GroupMatrices {
    DistanceMatrix mean, se;
};
GroupMatrices groupDistanceMatrices(const MFourCluster& s);

// The matrix as a file's text.  PHYLIP: the count, then one row per name
// (its blanks as '_', one blank after it), numbers in fixed notation with
// 12 decimals; refused, naming the pair, when an entry has no value.  CSV: a
// header row of the names, then each name and its row (RFC 4180 quoting,
// NA where there is no value, numbers in their shortest exact form).  NEXUS:
// a TAXA and a DISTANCES block (lower triangle with the diagonal, ? where
// there is no value).  Failure: the message, one line.
Outcome<std::string> formatMatrix(const DistanceMatrix& m, MatrixFormat format);

}  // namespace trev::output
