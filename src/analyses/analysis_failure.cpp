// The diagnostics of an analysis that gave no numbers.
#include <iomanip>
#include <sstream>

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

}  // namespace

void writeAnalysisFailure(std::ostream& out, const AnalysisFailure& f) {
    if (f.kind != AnalysisFailure::NegativeVariance) {
        out << f.message;
        return;
    }
    const std::array<double, 3>& v = f.variance;
    if (f.interiorBranch) {
        out << "Variance computation produced a slightly negative overall variance :" << v[0] << '\n';
        writeClusterPairMatrix(out, f.sums);
        out << "v(12)=" << v[0] << '\n';
        return;
    }
    const std::array<double, 3>& s = f.difference;
    out << "Some covariances are slightly negative: " << v[0] << " " << v[1] << " " << v[2] << '\n';
    writeClusterPairMatrix(out, f.sums);
    out << "v(12)=" << v[0] << " vs(13)=" << v[1] << " vs(23)=" << v[2] << '\n';
    out << "S(12)=" << s[0] << " S(13)=" << s[1] << " S(23)=" << s[2] << '\n';
}

std::string AnalysisFailure::text() const {
    std::ostringstream out;
    writeAnalysisFailure(out, *this);
    return out.str();
}
