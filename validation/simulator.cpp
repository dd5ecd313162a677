// Sequence simulator: see simulator.h.
#include "simulator.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace trev::validation {

namespace {

constexpr double kLn2Hi = 6.93147180369123816490e-01;  // ln 2 split so that k * kLn2Hi is exact
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kInvLn2 = 1.44269504088896338700e+00;

constexpr char kBases[] = "ATCG";  // transition partners: 3 - i
constexpr char kTamuraNeiBases[] = "ACGT";  // the order of BaseFrequencies; transition partners: i ^ 2
constexpr char kAminoAcids[] = "ACDEFGHIKLMNPQRSTVWY";

}  // namespace

double Rng::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

double Rng::openUniform() {
    for (;;) {
        const double u = uniform();
        if (u > 0) return u;
    }
}

std::uint64_t Rng::below(std::uint64_t n) {
    // The largest multiple of n that fits, so that every residue is equally likely.
    const std::uint64_t limit =
        std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % n;
    for (;;) {
        const std::uint64_t x = next();
        if (x < limit) return x % n;
    }
}

double Rng::normal() {
    if (haveSpare_) {
        haveSpare_ = false;
        return spare_;
    }
    for (;;) {
        const double u = 2 * uniform() - 1, v = 2 * uniform() - 1;
        const double s = u * u + v * v;
        if (s <= 0 || s >= 1) continue;
        const double f = std::sqrt(-2 * detLog(s) / s);
        spare_ = v * f;
        haveSpare_ = true;
        return u * f;
    }
}

double Rng::gamma(double shape) {
    if (!(shape > 0)) throw std::invalid_argument("gamma shape must be positive");
    if (shape < 1) {
        // G(a) = G(a + 1) * U^(1/a)
        const double g = gamma(shape + 1);
        return g * detExp(detLog(openUniform()) / shape);
    }
    const double d = shape - 1.0 / 3.0, c = 1 / std::sqrt(9 * d);
    for (;;) {
        double x, v;
        do {
            x = normal();
            v = 1 + c * x;
        } while (v <= 0);
        v = v * v * v;
        const double u = openUniform();
        const double x2 = x * x;
        if (u < 1 - 0.0331 * x2 * x2) return d * v;
        if (detLog(u) < 0.5 * x2 + d * (1 - v + detLog(v))) return d * v;
    }
}

double detExp(double x) {
    if (std::isnan(x)) return x;
    if (x > 709.78) return std::numeric_limits<double>::infinity();
    if (x < -745.2) return 0;
    const double k = std::floor(x * kInvLn2 + 0.5);
    const double r = (x - k * kLn2Hi) - k * kLn2Lo;  // |r| <= ln2 / 2
    // Taylor series to r^14 / 14!, below 1e-17 relative on this interval.
    double p = 1.0 / 87178291200.0;
    static constexpr double kInvFact[] = {1.0 / 6227020800.0,
                                          1.0 / 479001600.0,
                                          1.0 / 39916800.0,
                                          1.0 / 3628800.0,
                                          1.0 / 362880.0,
                                          1.0 / 40320.0,
                                          1.0 / 5040.0,
                                          1.0 / 720.0,
                                          1.0 / 120.0,
                                          1.0 / 24.0,
                                          1.0 / 6.0,
                                          0.5,
                                          1.0,
                                          1.0};
    for (double f : kInvFact) p = p * r + f;
    return std::ldexp(p, static_cast<int>(k));
}

double detLog(double x) {
    if (std::isnan(x) || x < 0) return std::numeric_limits<double>::quiet_NaN();
    if (x == 0) return -std::numeric_limits<double>::infinity();
    if (std::isinf(x)) return x;
    int e = 0;
    double m = std::frexp(x, &e);  // m in [0.5, 1)
    if (m < 0.70710678118654752440) {
        m *= 2;
        --e;
    }
    // ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172: series to s^25.
    const double s = (m - 1) / (m + 1), s2 = s * s;
    double p = 1.0 / 25;
    for (int k = 23; k >= 1; k -= 2) p = p * s2 + 1.0 / k;
    const double lnm = 2 * s * p;
    return e * kLn2Hi + (e * kLn2Lo + lnm);
}

BaseFrequencies gcFrequencies(double gc) { return {(1 - gc) / 2, gc / 2, gc / 2, (1 - gc) / 2}; }

std::array<double, 2> f84Kappas(double K, const BaseFrequencies& pi) {
    return {1 + K / (pi[0] + pi[2]), 1 + K / (pi[1] + pi[3])};
}

namespace {

std::string frequencyFault(const BaseFrequencies& pi, const std::string& what) {
    double sum = 0;
    for (double f : pi) {
        if (!(f > 0 && f < 1)) return what + ": every base frequency must lie between 0 and 1";
        sum += f;
    }
    if (std::fabs(sum - 1) > 1e-9) return what + ": the base frequencies must sum to 1";
    return {};
}

bool allZero(const BaseFrequencies& pi) { return pi[0] == 0 && pi[1] == 0 && pi[2] == 0 && pi[3] == 0; }

}  // namespace

std::string setupFault(const SimSetup& setup) {
    if (setup.sites < 1) return "at least one site";
    for (int c : setup.clusterSize)
        if (c < 1) return "every cluster needs an OTU";
    if (setup.model != Model::TamuraNei) return {};
    if (!(setup.purineKappa > 0 && setup.pyrimidineKappa > 0 && std::isfinite(setup.purineKappa) &&
          std::isfinite(setup.pyrimidineKappa)))
        return "the transition rates must be positive";
    std::string f = frequencyFault(setup.baseFrequencies, "common composition");
    for (int c = 0; c < 4 && f.empty(); ++c)
        if (!allZero(setup.clusterFrequencies[c]))
            f = frequencyFault(setup.clusterFrequencies[c], std::string("composition of cluster ") + "ABCD"[c]);
    return f;
}

int otuCount(const SimSetup& setup) {
    int n = 0;
    for (int c : setup.clusterSize) n += c;
    return n;
}

std::string groupName(const SimSetup& setup, int cluster, int member) {
    std::string g;
    g.push_back(static_cast<char>('a' + cluster));
    if (setup.groupsPerCluster > 1) g.append(std::to_string(member % setup.groupsPerCluster + 1));
    return g;
}

namespace {

struct Node {
    int parent;
    double length;
    int cluster;  // tips: the cluster; -1 otherwise
    int lineage;  // the cluster whose stem or within-cluster branch leads here; -1 on the interior branch
};

void addSubtree(std::vector<Node>& nodes, int parent, int n, double edge, int cluster) {
    const int self = static_cast<int>(nodes.size());
    nodes.push_back(Node{parent, edge, n == 1 ? cluster : -1, cluster});
    if (n == 1) return;
    addSubtree(nodes, self, (n + 1) / 2, edge, cluster);
    addSubtree(nodes, self, n / 2, edge, cluster);
}

// Preorder nodes of the tree: 0 joins A and B, 1 joins C and D.
std::vector<Node> buildTree(const SimSetup& setup) {
    std::vector<Node> nodes{Node{-1, 0, -1, -1}, Node{0, setup.interior, -1, -1}};
    for (int c = 0; c < 4; ++c) {
        const int n = setup.clusterSize[c];
        const double f = setup.rateFactor[c];
        const int attach = c < 2 ? 0 : 1;
        if (n == 1) {
            nodes.push_back(Node{attach, (setup.stem[c] + setup.within) * f, c, c});
            continue;
        }
        const int crown = static_cast<int>(nodes.size());
        nodes.push_back(Node{attach, setup.stem[c] * f, -1, c});
        addSubtree(nodes, crown, (n + 1) / 2, setup.within * f, c);
        addSubtree(nodes, crown, n / 2, setup.within * f, c);
    }
    return nodes;
}

// Probabilities of change along a branch of rate-scaled length t.
struct BranchChange {
    double change = 0;      // Jukes-Cantor, Poisson: any change
    double transition = 0;  // Kimura
    double transversion = 0;
};

BranchChange branchChange(const SimSetup& setup, double t) {
    BranchChange b;
    switch (setup.model) {
        case Model::JukesCantor: b.change = 0.75 * (1 - detExp(-4 * t / 3)); break;
        case Model::Poisson: b.change = 0.95 * (1 - detExp(-20 * t / 19)); break;
        case Model::TamuraNei: break;  // drawn from its own matrices (simulateTamuraNei)
        case Model::Kimura2P: {
            // Rates per unit length: transitions a, each transversion b, a + 2b = 1,
            // a / (2b) = R.
            const double R = setup.tsTvRatio;
            const double beta = t / (2 * (R + 1)), alpha = t * R / (R + 1);
            const double e4b = detExp(-4 * beta);
            b.transversion = 0.5 - 0.5 * e4b;
            b.transition = 0.25 + 0.25 * e4b - 0.5 * detExp(-2 * (alpha + beta));
            break;
        }
    }
    return b;
}

int evolve(const SimSetup& setup, const BranchChange& b, int s, Rng& rng) {
    const double u = rng.uniform();
    if (setup.model == Model::Kimura2P) {
        if (u < b.transition) return 3 - s;
        if (u < b.transition + b.transversion) {
            // The two bases that are neither s nor its transition partner:
            // T, C for A and G; A, G for T and C.
            const int pick = static_cast<int>(rng.below(2));
            return s == 0 || s == 3 ? 1 + pick : 3 * pick;
        }
        return s;
    }
    if (u >= b.change) return s;
    const int states = setup.model == Model::Poisson ? 20 : 4;
    return (s + 1 + static_cast<int>(rng.below(states - 1))) % states;
}

// The Tamura-Nei process: Q_ij = k_ij beta pi_j, k_ij the purine or the
// pyrimidine transition rate or 1 for a transversion, beta such that the
// expected substitutions per unit time at equilibrium are 1.
struct TamuraNeiProcess {
    BaseFrequencies pi{};
    double beta = 0;
    std::array<double, 2> transition{};  // purine (A-G), pyrimidine (C-T) rates: k beta
};

TamuraNeiProcess tamuraNeiProcess(const BaseFrequencies& pi, double purineKappa, double pyrimidineKappa) {
    TamuraNeiProcess p;
    p.pi = pi;
    const double piR = pi[0] + pi[2], piY = pi[1] + pi[3];
    p.beta = 1 / (2 * (pi[0] * pi[2] * purineKappa + pi[1] * pi[3] * pyrimidineKappa + piR * piY));
    p.transition = {purineKappa * p.beta, pyrimidineKappa * p.beta};
    return p;
}

// Row `from` of the transition matrix P(t), in closed form (Tamura and Nei
// 1993): with own the class of `from` (purines or pyrimidines), pi_own and
// pi_other the frequencies of the two classes, e1 = exp(-beta t) and
// e2 = exp(-(pi_own a_own + pi_other beta) t),
//   P_ii = pi_i + pi_i pi_other / pi_own e1 + (pi_own - pi_i) / pi_own e2,
//   P_ij = pi_j + pi_j pi_other / pi_own e1 - pi_j / pi_own e2 (j its partner),
//   P_ik = pi_k (1 - e1) (k of the other class).
std::array<double, 4> tamuraNeiRow(const TamuraNeiProcess& p, int from, double t) {
    const int cls = from & 1;  // 0: purines A, G; 1: pyrimidines C, T
    const int partner = from ^ 2;
    const double own = p.pi[from] + p.pi[partner], other = 1 - own;
    const double e1 = detExp(-p.beta * t), e2 = detExp(-(own * p.transition[cls] + other * p.beta) * t);
    std::array<double, 4> row{};
    row[from] = p.pi[from] + p.pi[from] * other / own * e1 + (own - p.pi[from]) / own * e2;
    row[partner] = p.pi[partner] + p.pi[partner] * other / own * e1 - p.pi[partner] / own * e2;
    for (int k = 0; k < 4; ++k)
        if ((k & 1) != cls) row[k] = p.pi[k] * (1 - e1);
    return row;
}

// A state drawn from the probabilities of row (in order; the last state
// takes what rounding leaves).
int drawState(const std::array<double, 4>& row, Rng& rng) {
    const double u = rng.uniform();
    double cum = 0;
    for (int k = 0; k < 3; ++k) {
        cum += row[k];
        if (u < cum) return k;
    }
    return 3;
}

// The process of each node's branch: index 0 the common one, 1 + c that of
// cluster c.
std::vector<TamuraNeiProcess> tamuraNeiProcesses(const SimSetup& setup) {
    std::vector<TamuraNeiProcess> v{tamuraNeiProcess(setup.baseFrequencies, setup.purineKappa, setup.pyrimidineKappa)};
    for (const BaseFrequencies& f : setup.clusterFrequencies)
        v.push_back(allZero(f) ? v[0] : tamuraNeiProcess(f, setup.purineKappa, setup.pyrimidineKappa));
    return v;
}

}  // namespace

double clusterDepth(const SimSetup& setup, int c) {
    const std::vector<Node> nodes = buildTree(setup);
    const int attach = c < 2 ? 0 : 1;
    double total = 0;
    int tips = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].cluster != c) continue;
        double depth = 0;
        for (int k = static_cast<int>(i); k != attach; k = nodes[k].parent) depth += nodes[k].length;
        total += depth;
        ++tips;
    }
    return tips ? total / tips : 0.0;
}

namespace {

// The Tamura-Nei sites: the root drawn from the common composition, each
// branch by its lineage's process; rates among sites as for the other
// models.  Without gamma rates every branch's matrix is worked out once.
void simulateTamuraNei(const SimSetup& setup, const std::vector<Node>& nodes, const std::vector<int>& tips,
                       Rng& rng, Alignment& a) {
    const std::vector<TamuraNeiProcess> process = tamuraNeiProcesses(setup);
    auto processOf = [&](const Node& n) -> const TamuraNeiProcess& {
        return process[static_cast<std::size_t>(n.lineage + 1)];
    };
    const bool gammaRates = setup.gammaShape > 0;
    std::vector<std::array<std::array<double, 4>, 4>> fixed(nodes.size());
    if (!gammaRates)
        for (std::size_t i = 1; i < nodes.size(); ++i)
            for (int from = 0; from < 4; ++from) fixed[i][from] = tamuraNeiRow(processOf(nodes[i]), from, nodes[i].length);
    std::vector<int> state(nodes.size());
    for (int j = 0; j < setup.sites; ++j) {
        const double rate = gammaRates ? rng.gamma(setup.gammaShape) / setup.gammaShape : 1.0;
        state[0] = drawState(setup.baseFrequencies, rng);
        for (std::size_t i = 1; i < nodes.size(); ++i) {
            const int from = state[nodes[i].parent];
            state[i] = drawState(
                gammaRates ? tamuraNeiRow(processOf(nodes[i]), from, rate * nodes[i].length) : fixed[i][from], rng);
        }
        for (std::size_t t = 0; t < tips.size(); ++t) a.row[t][j] = kTamuraNeiBases[state[tips[t]]];
    }
}

}  // namespace

Alignment simulate(const SimSetup& setup, std::uint64_t seed) {
    if (const std::string fault = setupFault(setup); !fault.empty()) throw std::invalid_argument(fault);
    Rng rng(seed);
    const std::vector<Node> nodes = buildTree(setup);
    const bool protein = setup.model == Model::Poisson;
    const int states = protein ? 20 : 4;
    const char* alphabet = protein ? kAminoAcids : kBases;

    Alignment a;
    a.protein = protein;
    std::vector<int> tips;
    std::array<int, 4> seen{};
    for (int i = 0; i < static_cast<int>(nodes.size()); ++i) {
        if (nodes[i].cluster < 0) continue;
        const int c = nodes[i].cluster;
        tips.push_back(i);
        std::string name;
        name.push_back(static_cast<char>('A' + c));
        name.append(std::to_string(seen[c] + 1));
        a.name.push_back(name);
        a.group.push_back(groupName(setup, c, seen[c]));
        ++seen[c];
    }
    a.row.assign(tips.size(), std::string(static_cast<std::size_t>(setup.sites), '?'));

    if (setup.model == Model::TamuraNei) {
        simulateTamuraNei(setup, nodes, tips, rng, a);
    } else {
        const bool gammaRates = setup.gammaShape > 0;
        std::vector<BranchChange> fixed(nodes.size());
        if (!gammaRates)
            for (std::size_t i = 1; i < nodes.size(); ++i) fixed[i] = branchChange(setup, nodes[i].length);
        std::vector<int> state(nodes.size());
        for (int j = 0; j < setup.sites; ++j) {
            const double rate = gammaRates ? rng.gamma(setup.gammaShape) / setup.gammaShape : 1.0;
            state[0] = static_cast<int>(rng.below(states));
            for (std::size_t i = 1; i < nodes.size(); ++i) {
                const BranchChange b = gammaRates ? branchChange(setup, rate * nodes[i].length) : fixed[i];
                state[i] = evolve(setup, b, state[nodes[i].parent], rng);
            }
            for (std::size_t t = 0; t < tips.size(); ++t) a.row[t][j] = alphabet[state[tips[t]]];
        }
    }

    if (setup.missingRate > 0)
        for (std::string& r : a.row)
            for (char& ch : r)
                if (rng.uniform() < setup.missingRate) ch = '?';
    const int n = static_cast<int>(tips.size());
    const int gapped = static_cast<int>(std::floor(setup.gapSequenceFraction * n + 0.5));
    if (gapped > 0 && setup.gapBlockLength > 0) {
        std::vector<int> order(n);
        for (int i = 0; i < n; ++i) order[i] = i;
        const int len = std::min(setup.gapBlockLength, setup.sites);
        for (int g = 0; g < gapped && g < n; ++g) {
            const int pick = g + static_cast<int>(rng.below(static_cast<std::uint64_t>(n - g)));
            std::swap(order[g], order[pick]);
            const int start = static_cast<int>(rng.below(static_cast<std::uint64_t>(setup.sites - len + 1)));
            for (int j = start; j < start + len; ++j) a.row[order[g]][j] = '-';
        }
    }
    if (setup.staggeredGapLength > 0 && n > 0) {
        const int len = std::min(setup.staggeredGapLength, setup.sites);
        for (int k = 0; k < n; ++k) {
            const int shift = setup.staggerJitter > 0
                                  ? static_cast<int>(rng.below(static_cast<std::uint64_t>(setup.staggerJitter)))
                                  : 0;
            const int start = static_cast<int>(static_cast<long>(k) * setup.sites / n) + shift;
            std::string& row = a.row[static_cast<std::size_t>(k)];
            for (int j = 0; j < len; ++j) row[static_cast<std::size_t>((start + j) % setup.sites)] = '-';
        }
    }
    return a;
}

std::string sequenceFileText(const Alignment& a, const std::string& title) {
    std::ostringstream out;
    out << title << '\n' << (a.protein ? "protein" : "nucleotide") << '\n';
    const std::size_t sites = a.row.empty() ? 0 : a.row[0].size();
    out << a.row.size() << ' ' << sites << '\n';
    for (std::size_t k = 0; k < a.row.size(); ++k) {
        out << '#' << a.name[k] << " {" << a.group[k] << "}\n";
        for (std::size_t j = 0; j < sites; j += 60) out << std::string_view(a.row[k]).substr(j, 60) << '\n';
    }
    return out.str();
}

}  // namespace trev::validation
