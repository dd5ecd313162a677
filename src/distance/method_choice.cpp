// The distance method put in force, and the distances computed for it.
#include "distance/method_choice.h"

#include <cmath>
#include <sstream>

#include "state/code_page.h"

Outcome<MethodChoice> chooseMethod(MFourCluster& s, int code, double alpha) {
    const MethodInfo* method = findMethod(methodDataType(s.dataType), code);
    if (method == nullptr) return Failure{"Try again\n"};
    if (method->gamma) {
        if (!(alpha > 0) || !std::isfinite(alpha) || !std::isfinite(1.0 / alpha))
            return Failure{"Sorry, give a positive value\n"};
        s.gammaParameter = alpha;
        s.inverseGammaParameter = 1.0 / alpha;
    }
    s.distanceMethod = static_cast<Int>(code);
    return MethodChoice{method, method->gamma ? alpha : 0.0};
}

void writeMethodRecord(std::ostream& log, const MethodChoice& choice) {
    log << "Dist type " << choice.method->code;
    if (choice.method->gamma) log << " with alpha = " << choice.alpha;
    log << '\n';
}

bool ComputedMethod::current(const MFourCluster& s) const {
    if (method <= 0 || s.distanceMethod != method) return false;
    return !methodUsesGamma(method) || s.gammaParameter == gamma;
}

void ComputedMethod::set(const MFourCluster& s) {
    method = s.distanceMethod;
    gamma = s.gammaParameter;
}

Outcome<Done, DistanceFailure> ensureDistances(MFourCluster& s, ComputedMethod& computed,
                                               const DistanceProgress& progress, int threads) {
    if (s.dataType == kDistanceData || computed.current(s)) return Done{};
    DistanceFailure failure;
    if (!computeDistanceSums(s, DistanceEngine::Automatic, progress, failure, threads)) {
        // The partial sums belong to no method: nothing may use or save them.
        computed.invalidate();
        return failure;
    }
    computed.set(s);
    return Done{};
}

std::string progressLine(const MFourCluster& s, int r, int q) {
    std::string line = "Computing covariances: Sequences " + std::to_string(s.otuCount) + ", Current Pair " +
                       std::to_string(r + 1) + "," + std::to_string(q + 1);
    if (s.dataType == kProteinData) line += ' ';
    return line;
}

std::string distanceFailureMessage(const DistanceFailure& f) {
    switch (f.kind) {
        case DistanceFailure::NoComparableSites:
            return "Sequences " + std::to_string(f.r + 1) + " and " + std::to_string(f.s + 1) +
                   " have no comparable sites: no distance can be estimated.\n";
        case DistanceFailure::NoMemory: return "Not enough memory to compute the distances and their covariances.\n";
        case DistanceFailure::NotFinite:
            return "The distances or their variances overflow with this method and gamma parameter: "
                   "choose another method or gamma parameter.\n";
        default: return "";  // saturation: the status window keeps the pair's progress line
    }
}

namespace {

std::string number(double x) {
    std::ostringstream o;
    o << x;
    return o.str();
}

// "5 (human, group apes)": the OTU's number from 1, its name and its group.
std::string otuWithGroup(const DistanceFailure& f, int i) {
    std::string text = std::to_string((i == 0 ? f.r : f.s) + 1) + " (";
    if (!f.otu[i].empty()) text += f.otu[i] + ", ";
    return text + "group " + f.group[i] + ")";
}

}  // namespace

std::string saturationMessage(const DistanceFailure& f) {
    if (f.kind != DistanceFailure::Saturated) return "";
    const SaturatedProportion& sp = f.saturation;
    const PairCounts& n = sp.counts;
    std::string why;
    switch (sp.which) {
        case SaturatedProportion::Differences:
            why = "the proportion of differences p = " + number(sp.value) + " (" + std::to_string(n.differences) +
                  " of " + std::to_string(n.L) + " sites)";
            break;
        case SaturatedProportion::Transversions:
            why = "the proportion of transversions Q = " + number(sp.value) + " (" + std::to_string(n.transversions) +
                  " of " + std::to_string(n.L) + " sites)";
            break;
        case SaturatedProportion::TransitionsAndTransversions:
            why = "2P + Q = " + number(sp.value) + " (" + std::to_string(n.transitions) + " transitions and " +
                  std::to_string(n.transversions) + " transversions in " + std::to_string(n.L) + " sites)";
            break;
    }
    return "Sequences " + otuWithGroup(f, 0) + " and " + otuWithGroup(f, 1) + " are saturated: " + why +
           " is not below the limit " + number(sp.limit) + " of " + std::string(sp.method) + "\n";
}

std::string distanceFailureReason(const DistanceFailure& f, const std::string& lastProgress) {
    std::string why = firstLine(distanceFailureMessage(f));
    // A saturated pair is named with its proportion and the method's limit.
    if (why.empty()) why = toUtf8(firstLine(saturationMessage(f)));
    // A computation that fails without a message leaves its last progress line.
    if (why.empty() && !lastProgress.empty()) why = "the computation stopped at: " + lastProgress;
    return "the distances could not be computed" + (why.empty() ? std::string() : ": " + why);
}
