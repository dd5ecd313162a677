// The distance methods: one table of the method codes of both data types and
// of what each code means, used wherever a code is tested.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "state/base_codes.h"
#include "state/types.h"

// Method codes (the numbers of the log's "Dist type" line).  The protein
// codes 20 and 21 are the Poisson correction and its gamma form.
inline constexpr int kMethodP = 10;
inline constexpr int kMethodTransversionP = 11;
inline constexpr int kMethodJukesCantor = 20;
inline constexpr int kMethodJukesCantorGamma = 21;
inline constexpr int kMethodKimura = 30;
inline constexpr int kMethodKimuraTransversions = 31;
inline constexpr int kMethodKimuraGamma = 32;
inline constexpr int kMethodPoisson = 20;
inline constexpr int kMethodPoissonGamma = 21;
inline constexpr int kMethodKimuraProtein = 22;
inline constexpr int kMethodTamura = 40;
inline constexpr int kMethodTamuraNei = 50;
inline constexpr int kMethodTamuraNeiGamma = 51;
inline constexpr int kMethodF84 = 60;
inline constexpr int kMethodLogDet = 70;

// What the distance is a function of.
enum class Proportion {
    Differences,    // p
    Transversions,  // Q
    Kimura,         // P and Q (transitions and transversions)
};

// The derivative of the distance with respect to its proportion, as the
// divisor D(x) of the proportions' covariance: the covariance of two
// distances is cov(x1, x2) / D(x1) / D(x2).  The Kimura methods have two
// proportions and their own pair of derivatives.
enum class Derivative {
    One,               // the proportion itself
    JukesCantor,       // 1 - 4p/3
    JukesCantorGamma,  // (1 - p/0.75)^(1/alpha + 1)
    TwoQ,              // 1 - 2Q
    Poisson,           // 1 - p
    PoissonGamma,      // (1 - p)^(1/alpha + 1)
    Kimura,            // c1 = 1/a1, c2 = 1/a2
    KimuraGamma,       // c1 = a1^(-1/alpha - 1), c2 = a2^(-1/alpha - 1)
    KimuraProtein,     // (1 - p - 0.2 p^2) / (1 + 0.4 p)
};

// The models whose distance is a function of the pair's whole ordered 4 x 4
// table of bases (and, but for LogDet, of base frequencies), not of counts
// of differences alone; their estimate and per-site score are in
// pair_estimates.h (estimateTableModel).
enum class PairModel {
    Counts,        // the methods above: p, Q, or P and Q
    Tamura,        // Tamura (1992): P, Q and the GC content
    TamuraNei,     // Tamura-Nei (1993): purine and pyrimidine transitions, Q, four base frequencies
    Felsenstein,   // F84 (Felsenstein 1984, Kishino-Hasegawa form): P, Q, four base frequencies
    LogDet,        // LogDet / paralinear: the log determinant of the divergence matrix
};

struct MethodInfo {
    int dataType;  // kNucleotideData or kProteinData
    int code;
    std::string_view batchName;  // the name on the command line (--method), lower case
    char menuKey;                // key of the method menu
    std::string_view menuText;   // the menu line after the key, as shown
    bool gamma;                  // asks for the gamma parameter
    bool transversionsOnly;
    Proportion proportion;
    Derivative derivative;
    PairModel model = PairModel::Counts;
    std::string_view alias = {};  // a second batch name; empty when none

    // Whether the distance uses base frequencies (--base-frequencies).
    constexpr bool usesBaseFrequencies() const {
        return model == PairModel::Tamura || model == PairModel::TamuraNei || model == PairModel::Felsenstein;
    }
    constexpr bool usesPairTable() const { return model != PairModel::Counts; }

    // The method's name: the menu text without the blanks that align it.
    constexpr std::string_view name() const {
        std::string_view n = menuText;
        while (!n.empty() && n.back() == ' ') n.remove_suffix(1);
        return n;
    }
};

// The menus list the methods of a data type in this order; the new ones
// follow the original ones, so that keys 2 to 8 (2 to 4 for proteins) keep
// their methods.
inline constexpr std::array<MethodInfo, 16> kMethods = {{
    {kNucleotideData, kMethodP, "p", '2', "Proportion of differences (p)     ", false, false, Proportion::Differences,
     Derivative::One},
    {kNucleotideData, kMethodTransversionP, "transversions", '3', "p of transversions only           ", false, true,
     Proportion::Transversions, Derivative::One},
    {kNucleotideData, kMethodJukesCantor, "jc", '4', "Jukes-Cantor (1969) distance      ", false, false,
     Proportion::Differences, Derivative::JukesCantor},
    {kNucleotideData, kMethodJukesCantorGamma, "jc-gamma", '5', "Jukes-Cantor distance with Gamma parameter", true,
     false, Proportion::Differences, Derivative::JukesCantorGamma},
    {kNucleotideData, kMethodKimura, "k2p", '6', "Kimura 2-parameter (1980)         ", false, false, Proportion::Kimura,
     Derivative::Kimura},
    {kNucleotideData, kMethodKimuraTransversions, "k2p-transversions", '7', "Kimura 2-parameter (transversions only)",
     false, true, Proportion::Transversions, Derivative::TwoQ},
    {kNucleotideData, kMethodKimuraGamma, "k2p-gamma", '8', "Kimura's distance (1980) with Gamma parameter", true,
     false, Proportion::Kimura, Derivative::KimuraGamma},
    {kNucleotideData, kMethodTamura, "t92", '9', "Tamura (1992) distance", false, false, Proportion::Kimura,
     Derivative::Kimura, PairModel::Tamura},
    {kNucleotideData, kMethodTamuraNei, "tn93", 'A', "Tamura-Nei (1993) distance", false, false, Proportion::Kimura,
     Derivative::Kimura, PairModel::TamuraNei},
    {kNucleotideData, kMethodTamuraNeiGamma, "tn93-gamma", 'B', "Tamura-Nei distance with Gamma parameter", true,
     false, Proportion::Kimura, Derivative::KimuraGamma, PairModel::TamuraNei},
    {kNucleotideData, kMethodF84, "f84", 'C', "F84 distance (Felsenstein 1984)", false, false, Proportion::Kimura,
     Derivative::Kimura, PairModel::Felsenstein},
    {kNucleotideData, kMethodLogDet, "logdet", 'D', "LogDet / paralinear distance", false, false, Proportion::Kimura,
     Derivative::Kimura, PairModel::LogDet, "paralinear"},
    {kProteinData, kMethodP, "p", '2', "Proportion of differences (p) ", false, false, Proportion::Differences,
     Derivative::One},
    {kProteinData, kMethodPoisson, "poisson", '3', "Poisson correction            ", false, false,
     Proportion::Differences, Derivative::Poisson},
    {kProteinData, kMethodPoissonGamma, "poisson-gamma", '4', "Poisson correction with Gamma parameter ", true, false,
     Proportion::Differences, Derivative::PoissonGamma},
    {kProteinData, kMethodKimuraProtein, "kimura-protein", '5', "Kimura (1983) protein distance", false, false,
     Proportion::Differences, Derivative::KimuraProtein},
}};

static_assert(
    [] {
        for (const MethodInfo& m : kMethods)
            if (m.code <= 0 || m.batchName.empty()) return false;
        return true;
    }(),
    "every row of the method table is a method");

// The method of a data type and code; nullptr when the data type has no
// such method.
constexpr const MethodInfo* findMethod(int dataType, int code) {
    for (const MethodInfo& m : kMethods)
        if (m.dataType == dataType && m.code == code) return &m;
    return nullptr;
}

// The method of a menu key (a letter in either case); nullptr when the key
// names no method.
constexpr const MethodInfo* methodOfMenuKey(int dataType, char key) {
    const char upper = key >= 'a' && key <= 'z' ? static_cast<char>(key - 'a' + 'A') : key;
    for (const MethodInfo& m : kMethods)
        if (m.dataType == dataType && m.menuKey == upper) return &m;
    return nullptr;
}

// The comparisons of methodOfName, in ASCII whatever the locale.
namespace method_text {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

// Whether text is n written in decimal: digits only (a '-' first when n is
// negative), no sign, blank or leading zero.
constexpr bool isDecimalOf(std::string_view text, int n) {
    unsigned long long v = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    std::size_t end = text.size();
    do {
        if (end == 0 || text[end - 1] != static_cast<char>('0' + v % 10)) return false;
        --end;
        v /= 10;
    } while (v != 0);
    return n < 0 ? end == 1 && text[0] == '-' : end == 0;
}

}  // namespace method_text

// The method of a data type that a text names: its batch name in any case
// of letters, or its code in decimal ("30", not "030" or "+30"); nullptr
// when it names no method of that data type.
constexpr const MethodInfo* methodOfName(int dataType, std::string_view nameOrCode) {
    for (const MethodInfo& m : kMethods)
        if (m.dataType == dataType &&
            (method_text::equalIgnoringCase(nameOrCode, m.batchName) ||
             (!m.alias.empty() && method_text::equalIgnoringCase(nameOrCode, m.alias)) ||
             method_text::isDecimalOf(nameOrCode, m.code)))
            return &m;
    return nullptr;
}

static_assert(
    [] {
        for (const MethodInfo& m : kMethods)
            if (methodOfName(m.dataType, m.batchName) != &m) return false;
        return true;
    }(),
    "each batch name names one method of its data type");

// Whether a code asks for the gamma parameter (the same for both data types).
constexpr bool methodUsesGamma(int code) {
    for (const MethodInfo& m : kMethods)
        if (m.code == code && m.gamma) return true;
    return false;
}

static_assert(methodUsesGamma(kMethodJukesCantorGamma) && methodUsesGamma(kMethodKimuraGamma) &&
                  !methodUsesGamma(kMethodKimura) && !methodUsesGamma(kMethodP),
              "the gamma methods");
static_assert(findMethod(kProteinData, kMethodPoissonGamma)->gamma &&
                  findMethod(kProteinData, kMethodKimura) == nullptr,
              "the protein methods");

// The divisor D(x) of a one-proportion method at proportion x (p, or Q for
// the transversion methods).  The Kimura methods have no single divisor.
inline double derivativeDivisor(Derivative d, double x, double invAlpha) {
    switch (d) {
        case Derivative::JukesCantor: return 1 - (4 * x) / 3;
        case Derivative::JukesCantorGamma: return std::pow(1 - x / 0.75, invAlpha + 1);
        case Derivative::TwoQ: return 1 - 2 * x;
        case Derivative::Poisson: return 1 - x;
        case Derivative::PoissonGamma: return std::pow(1 - x, invAlpha + 1);
        case Derivative::KimuraProtein: return (1 - x - 0.2 * x * x) / (1 + 0.4 * x);
        default: return 1;
    }
}

// The Kimura derivatives c1 (transitions) and c2 (transversions) of a pair
// with proportions P and Q, for the covariance step.
inline void kimuraDerivatives(Derivative d, double P, double Q, double invAlpha, double& c1, double& c2) {
    const double a1 = 1 - 2 * P - Q, a2 = 1 - 2 * Q;
    if (d == Derivative::Kimura) {
        c1 = 1 / a1;
        c2 = 1 / a2;
    } else {
        c1 = std::pow(a1, -invAlpha - 1);
        c2 = std::pow(a2, -invAlpha - 1);
    }
}
