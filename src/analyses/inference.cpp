// p-values, intervals and Holm's adjustment from the normal distribution.
#include "analyses/inference.h"

#include <algorithm>
#include <cmath>
#include <numeric>

double upperNormalTail(double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); }

NormalTest normalTest(double estimate, double se) {
    NormalTest t;
    t.p = std::min(1.0, 2 * upperNormalTail(std::fabs(estimate / se)));
    t.low = estimate - kNormal975 * se;
    t.high = estimate + kNormal975 * se;
    return t;
}

double oneSidedP(double estimate, double se) { return upperNormalTail(estimate / se); }

std::vector<double> holmAdjusted(const std::vector<double>& p) {
    const std::size_t m = p.size();
    std::vector<std::size_t> order(m);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
    std::vector<double> adjusted(m);
    double running = 0;
    for (std::size_t i = 0; i < m; ++i) {
        running = std::max(running, std::min(1.0, static_cast<double>(m - i) * p[order[i]]));
        adjusted[order[i]] = running;
    }
    return adjusted;
}

const char* warningKindName(InferenceWarning::Kind kind) {
    switch (kind) {
        case InferenceWarning::Saturation: return "saturation";
        case InferenceWarning::IllConditioned: return "ill-conditioned";
        case InferenceWarning::FewSites: return "few-sites";
        case InferenceWarning::ThreeSRefused: return "three-s-refused";
    }
    return "";
}

std::vector<InferenceWarning> inferenceWarnings(const MFourCluster&, int, const ClusterPairSums&) { return {}; }
