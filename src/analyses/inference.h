// Normal-theory inference on the tests' estimates: two-sided and one-sided
// p-values, 95% intervals, the chi-square test of the three S-values, Holm's
// adjustment over a family of tests, and the warnings where the
// large-sample theory behind them fails (a pair near saturation, a
// covariance matrix that is not positive definite or nearly singular, a
// pair compared over few sites).  Every test's own CP stays as the report
// prints it; these are values beside it.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "analyses/analyses.h"

// The 97.5% point of the standard normal distribution.
inline constexpr double kNormal975 = 1.959963984540054;

// 1 - Phi(z), accurate far into the upper tail.
double upperNormalTail(double z);

// An estimate with a positive standard error: its NormalTest.
NormalTest normalTest(double estimate, double se);
// The one-sided p-value of the test of a positive value, 1 - Phi(estimate / se).
double oneSidedP(double estimate, double se);

// Holm's step-down adjustment of p-values, in the order given: the i-th
// smallest p (from 0) multiplied by (m - i), made non-decreasing in that
// order and capped at 1.  Ties keep their order; no p-value gets smaller.
std::vector<double> holmAdjusted(const std::vector<double>& p);

// The JSON and the library's name of a kind: "saturation",
// "ill-conditioned", "few-sites", "three-s-refused".
const char* warningKindName(InferenceWarning::Kind kind);

// The warnings of an analysis on the first `clusters` clusters in force:
// each group pair between two different clusters near saturation or with
// few sites (in the order of the group pairs), then the cluster-pair
// covariance matrix's conditioning.
std::vector<InferenceWarning> inferenceWarnings(const MFourCluster& s, int clusters, const ClusterPairSums& sums);

// The eigenvalues of a small symmetric matrix (cyclic Jacobi), ascending.
std::vector<double> symmetricEigenvalues(std::vector<std::vector<double>> a);
// The condition number lambda_max / lambda_min of the correlation matrix of
// a covariance matrix: infinity when it is not positive definite (a
// variance not positive or not finite, or the smallest eigenvalue not above
// the rounding of the largest, n epsilon lambda_max); 1 for no rows.
double correlationConditionNumber(const std::vector<std::vector<double>>& covariance);

// The saturation index of a group pair: sqrt(largest OTU-pair variance) / b,
// b the saturation level of the method's proportion (3/4 for nucleotides, 1/2
// for the transversion methods, 19/20 for proteins).  For the log transforms
// of the Jukes-Cantor family it is exactly SE(p) / (b - p), the curvature of
// the transform over one standard error.  Calibrated on one OTU per cluster
// under Jukes-Cantor (p from 0.55 to 0.72 on 1000 and 300 sites, 10,000
// replicates a point): the mean delta-method variance of a pair's distance
// over its Monte Carlo variance passes 1.10 at a median index of 0.375 on
// 1000 sites (between p = 0.69 and 0.70) and 0.361 on 300 (between 0.62
// and 0.64); up to an index of 0.30 it stays within 3% of 1.
inline constexpr double kSaturationIndexLimit = 0.35;
// Fewer OTU-pair sites than this and the normal approximation turns liberal.
inline constexpr int kFewSitesLimit = 200;
// The condition number of the cluster-pair correlation matrix past which it
// counts as nearly singular.  Measured: 14 to 139 on the four public
// alignments with the clusters of their groups (hominoids 14-16, the
// chloroplast proteins 46, the Laurasiatheria 48-139, the woodmice 121, by
// method), 31 to 60 on the reference sessions' data, 700 to 1072 on the
// illustrative 96-site example; it grows where few sites carry a change on
// both sides of the tree (distances that are nearly additive), and is
// 1e15 and beyond (infinite) where none does.  A thousand times the
// largest seen on real data leaves the limit well clear of them.
inline constexpr double kConditionLimit = 1e6;
// The correlation of the three-S test's two differences past which (in
// absolute value) its chi-square is not formed.
inline constexpr double kThreeSCorrelationLimit = 0.99;
