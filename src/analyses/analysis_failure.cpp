// The diagnostics of an analysis that gave no numbers.
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/analyses.h"

namespace {

// Six rows of the cluster-pair sums and their covariance matrix.
void writeClusterPairMatrix(std::ostream& out, const ClusterPairSums& cs) {
    out.precision(5);
    for (int k = 0; k < 6; ++k) {
        out << std::setw(8) << cs.d[k] << " ";
        for (int j = 0; j <= k; ++j) out << std::setw(8) << cs.m[k][j] << " ";
        out << '\n';
    }
}

// Why a variance that is not negative is 0, from the distances between the
// clusters: none of them differs, or they carry no variance, or (neither)
// their variances and covariances cancel, which leaves no CP to form.
std::string zeroVarianceReason(const ClusterPairSums& cs) {
    bool distances = false, variances = false;
    for (int k = 0; k < 6; ++k) {
        distances = distances || cs.d[k] != 0;
        for (int j = 0; j <= k; ++j) variances = variances || cs.m[k][j] != 0;
    }
    if (!variances) return distances ? "the distances have no variance" : "no differences (identical sequences)";
    return "no CP can be formed";
}

// The first line of the diagnostic when no variance is negative but some
// are 0 (a variance of 0 is not called negative); empty otherwise, where
// the line that calls them negative stands.
std::string zeroVarianceLine(const AnalysisFailure& f) {
    static const char* const kNames[3] = {"S(12)", "S(13)", "S(23)"};
    std::vector<std::string> zero;
    for (int i = 0; i < (f.interiorBranch ? 1 : 3); ++i) {
        if (!(f.variance[i] >= 0)) return "";  // negative, or no number at all
        if (f.variance[i] == 0) zero.push_back(f.interiorBranch ? "The interior branch" : kNames[i]);
    }
    std::string subject;
    for (std::size_t i = 0; i < zero.size(); ++i)
        subject += (i == 0 ? "" : i + 1 == zero.size() ? " and " : ", ") + zero[i];
    if (zero.empty()) return "";
    return subject + (zero.size() == 1 ? " has" : " have") + " variance 0: " + zeroVarianceReason(f.sums) + "\n";
}

}  // namespace

void writeAnalysisFailure(std::ostream& out, const AnalysisFailure& f) {
    if (f.kind != AnalysisFailure::NegativeVariance) {
        out << f.message;
        return;
    }
    const std::array<double, 3>& v = f.variance;
    const std::string zero = zeroVarianceLine(f);
    if (f.interiorBranch) {
        if (zero.empty())
            out << "Variance computation produced a slightly negative overall variance :" << v[0] << '\n';
        else
            out << zero;
        writeClusterPairMatrix(out, f.sums);
        out << "v(12)=" << v[0] << '\n';
        return;
    }
    const std::array<double, 3>& s = f.difference;
    if (zero.empty())
        out << "Some covariances are slightly negative: " << v[0] << " " << v[1] << " " << v[2] << '\n';
    else
        out << zero;
    writeClusterPairMatrix(out, f.sums);
    out << "v(12)=" << v[0] << " vs(13)=" << v[1] << " vs(23)=" << v[2] << '\n';
    out << "S(12)=" << s[0] << " S(13)=" << s[1] << " S(23)=" << s[2] << '\n';
}

std::string AnalysisFailure::text() const {
    std::ostringstream out;
    writeAnalysisFailure(out, *this);
    return out.str();
}
