// The distance method put in force, and the distances computed for it.
#include "distance/method_choice.h"

#include <cmath>
#include <sstream>
#include <vector>

#include "state/code_page.h"

// Puts a distance method in force on the shared MFourCluster state, optionally strips incomplete
// sites, runs the distance computation when it is stale, and turns failures into text. A complete
// deletion has to come before the computation, since it rewrites the columns and siteCount.
// ensureDistances reads the method and gamma parameter that chooseMethod stored and remembers them
// in a ComputedMethod, so a repeated request costs nothing. The failure functions only format a
// DistanceFailure; distanceFailureReason tries the others in turn. chooseMethod does its checks
// before its first write, so a refused code or alpha leaves the previous choice intact.
Outcome<MethodChoice> chooseMethod(MFourCluster& s, int code, double alpha) {
    const MethodInfo* method = findMethod(methodDataType(s.dataType), code);
    if (method == nullptr) return Failure{"Try again\n"};
    if (method->gamma) {
        // Written as !(alpha > 0) so that NaN is refused too. The inverse is tested separately
        // because a tiny alpha such as 1e-310 is finite and positive while 1.0 / alpha overflows
        // to infinity.
        if (!(alpha > 0) || !std::isfinite(alpha) || !std::isfinite(1.0 / alpha))
            return Failure{"Sorry, give a positive value\n"};
        s.gammaParameter = alpha;
        s.inverseGammaParameter = 1.0 / alpha;
    }
    s.distanceMethod = static_cast<Int>(code);
    MethodChoice choice{method, method->gamma ? alpha : 0.0};
    if (method->usesBaseFrequencies()) {
        choice.allFrequencies = s.baseFrequencyMode == MFourCluster::BaseFrequencyMode::All;
        // The counts are cached in the state. After a complete deletion the flag is already set
        // for nucleotide data, so the frequencies of the full sequences stay in use and are not
        // recounted from the shortened ones.
        if (choice.allFrequencies && !s.allBaseFrequencyKnown) {
            s.allBaseFrequency = allSequenceFrequencies(s);
            s.allBaseFrequencyKnown = true;
        }
    }
    // A positive sitesBeforeDeletion doubles as the mark that a deletion took place; otherwise
    // both counts stay 0 and writeMethodRecord omits its line.
    if (s.sitesBeforeDeletion > 0) {
        choice.sitesLeft = s.siteCount;
        choice.sitesBefore = s.sitesBeforeDeletion;
    }
    return choice;
}

void writeMethodRecord(std::ostream& log, const MethodChoice& choice) {
    log << "Dist type " << choice.method->code;
    if (choice.method->gamma) log << " with alpha = " << choice.alpha;
    log << '\n';
    if (choice.allFrequencies) log << "Base frequencies: all sequences\n";
    if (choice.sitesBefore > 0)
        log << "Complete deletion: " << choice.sitesLeft << " of " << choice.sitesBefore << " sites left\n";
}

Outcome<Done> applyCompleteDeletion(MFourCluster& s) {
    if (s.dataType == kDistanceData) return Failure{"a complete deletion needs sequence data\n"};
    // A second call succeeds without touching anything, which keeps the original site count from
    // being overwritten by the reduced one.
    if (s.sitesBeforeDeletion > 0) return Done{};
    const bool protein = s.dataType == kProteinData;
    // Only the non-constant sites are scanned as columns; the constant ones exist here as a count.
    // With 10 sites of which 4 are constant, columns 0 to 5 are scanned, and keeping 0, 2 and 5
    // leaves 3 + 4 = 7 sites.
    const int scanned = s.siteCount - s.constantSiteCount;
    // The sites kept: those where every OTU holds a base (or a residue).
    std::vector<int> kept;
    std::vector<unsigned char> column(static_cast<std::size_t>(s.otuCount));
    for (int j = 0; j < scanned; ++j) {
        bool complete = true;
        for (int r = 0; r < s.otuCount && complete; ++r) {
            const unsigned char c = s.sequences.at(r, j);
            complete = protein ? isResidueLetter(c) : c < kNoBase;
        }
        if (complete) kept.push_back(j);
    }
    // Constant sites hold the same base in every OTU: none is dropped.
    const int left = static_cast<int>(kept.size()) + s.constantSiteCount;
    if (left == 0)
        return Failure{"The complete deletion leaves no site: every one of the " + std::to_string(s.siteCount) +
                       " sites has a gap or a missing code in some sequence.\n"};
    // Must precede the compaction below, which discards columns these frequencies count, and
    // follow the check above, so that a failure leaves the state unchanged.
    if (!protein && !s.allBaseFrequencyKnown) {
        s.allBaseFrequency = allSequenceFrequencies(s);
        s.allBaseFrequencyKnown = true;
    }
    std::vector<unsigned char> row(static_cast<std::size_t>(scanned));
    for (int r = 0; r < s.otuCount; ++r) {
        if (scanned > 0) s.sequences.unpack(r, 0, scanned, row.data());
        // Kept columns move to the front in their old order: with 0, 2 and 5 kept, they become 0,
        // 1 and 2. Reading from the unpacked copy means no write can disturb a value still to be
        // moved.
        for (std::size_t k = 0; k < kept.size(); ++k) s.sequences.set(r, static_cast<int>(k), row[kept[k]]);
    }
    s.sequences.truncate(static_cast<int>(kept.size()));
    // The sites' places: the kept columns numbered again, the others dropped.
    std::vector<std::int32_t> renumbered(static_cast<std::size_t>(scanned), MFourCluster::kDeletedSite);
    for (std::size_t k = 0; k < kept.size(); ++k) renumbered[static_cast<std::size_t>(kept[k])] = static_cast<std::int32_t>(k);
    s.siteColumn = s.declaredSiteColumns();
    // Negative entries name no column and pass through as they are. In the example, 5 becomes 2
    // and 3 becomes kDeletedSite.
    for (std::int32_t& c : s.siteColumn)
        if (c >= 0) c = renumbered[static_cast<std::size_t>(c)];
    // Saved before siteCount is replaced on the next line; the reverse order would lose the
    // declared count.
    s.sitesBeforeDeletion = s.siteCount;
    s.siteCount = static_cast<Int>(left);
    return Done{};
}

bool ComputedMethod::current(const MFourCluster& s) const {
    if (method <= 0 || s.distanceMethod != method) return false;
    // Gamma is compared exactly, and only for gamma methods: a leftover parameter does not force a
    // recomputation under a method that ignores it.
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
    // Recorded only after success, so a failed run is tried again at the next call.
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
        case DistanceFailure::NoMemory:
            return "Not enough memory to compute the distances and their covariances.\n" + f.memory;
        case DistanceFailure::NotFinite:
            return "The distances or their variances overflow with this method and gamma parameter: "
                   "choose another method or gamma parameter.\n";
        default: return "";  // saturation: the status window keeps the pair's progress line
    }
}

namespace {

// Default stream formatting gives at most six significant digits, so 2/3 appears as 0.666667 and
// 0.8 stays 0.8, where std::to_string would pad with zeros.
std::string number(double x) {
    std::ostringstream o;
    o << x;
    return o.str();
}

// "5 (human, group apes)": the OTU's number from 1, its name and its group.
std::string otuWithGroup(const DistanceFailure& f, int i) {
    // Index 0 selects the pair's r and 1 its s, matching the order of the otu and group arrays. An
    // unnamed OTU gives just "5 (group apes)".
    std::string text = std::to_string((i == 0 ? f.r : f.s) + 1) + " (";
    if (!f.otu[i].empty()) text += f.otu[i] + ", ";
    return text + "group " + f.group[i] + ")";
}

}  // namespace

std::string saturationMessage(const DistanceFailure& f) {
    if (f.kind != DistanceFailure::Saturated) return "";
    const SaturatedProportion& sp = f.saturation;
    // A distance can also fail for a reason that is no proportion over a limit; that reason is
    // then given as text, and the counts and limit are not used.
    if (!sp.undefined.empty())
        return "Sequences " + otuWithGroup(f, 0) + " and " + otuWithGroup(f, 1) + " have no " +
               std::string(sp.method) + ": " + sp.undefined + "\n";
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
            // For instance, 30 transitions and 45 transversions in 100 sites give 2 x 0.3 + 0.45 =
            // 1.05, which makes the Kimura term 1 - 2P - Q negative.
            why = "2P + Q = " + number(sp.value) + " (" + std::to_string(n.transitions) + " transitions and " +
                  std::to_string(n.transversions) + " transversions in " + std::to_string(n.L) + " sites)";
            break;
    }
    return "Sequences " + otuWithGroup(f, 0) + " and " + otuWithGroup(f, 1) + " are saturated: " + why +
           " is not below the limit " + number(sp.limit) + " of " + std::string(sp.method) + "\n";
}

std::string distanceFailureReason(const DistanceFailure& f, const std::string& lastProgress) {
    // Saturation yields an empty message here, which is what lets the next step supply the pair's
    // details. If every source is empty, the result is the bare sentence without a colon.
    std::string why = firstLine(distanceFailureMessage(f));
    // A saturated pair is named with its proportion and the method's limit.
    if (why.empty()) why = toUtf8(firstLine(saturationMessage(f)));
    // A computation that fails without a message leaves its last progress line.
    if (why.empty() && !lastProgress.empty()) why = "the computation stopped at: " + lastProgress;
    return "the distances could not be computed" + (why.empty() ? std::string() : ": " + why);
}
