// Writes one simulated alignment in the program's sequence file layout.
//
//   trev_simulate --out FILE [--model jc|k2p|tn93|protein] [--sites N] [--sizes a,b,c,d]
//                 [--groups-per-cluster G] [--within W] [--stems a,b,c,d] [--interior B]
//                 [--rates a,b,c,d] [--tstv R] [--freqs A,C,G,T | --gc G]
//                 [--purine-kappa K] [--pyrimidine-kappa K] [--cluster-gc a,b,c,d]
//                 [--gamma ALPHA] [--missing P]
//                 [--gap-fraction F --gap-length L] [--seed S] [--title TEXT]
//
// The true tree is ((A,B),(C,D)); lengths are expected substitutions per
// site.  An existing file is never overwritten.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "simulator.h"

using namespace trev::validation;

namespace {

// Printed to standard output for --help and to standard error when --out is missing. The defaults
// in brackets are only text: apart from the seed and the title, which main sets, they come from
// SimSetup's own initial values, so a change there has to be repeated here.
const char* const kUsage =
    "usage: trev_simulate --out FILE [options]\n"
    "  --model jc|k2p|tn93|protein  substitution model (jc)\n"
    "  --sites N                sites (1000)\n"
    "  --sizes a,b,c,d          OTUs in clusters A to D (4,4,4,4)\n"
    "  --groups-per-cluster G   groups each cluster's OTUs are dealt over (1)\n"
    "  --within W               within-cluster branch length (0.02)\n"
    "  --stems a,b,c,d          between-cluster (stem) branch lengths (0.1 each)\n"
    "  --interior B             interior branch length of ((A,B),(C,D)) (0)\n"
    "  --rates a,b,c,d          rate factor of each cluster (1 each)\n"
    "  --tstv R                 Kimura: expected transitions / transversions (2)\n"
    "  --freqs A,C,G,T          Tamura-Nei: base frequencies (0.25 each)\n"
    "  --gc G                   Tamura-Nei: base frequencies of GC content G, A = T, C = G\n"
    "  --purine-kappa K         Tamura-Nei: A-G transition rate / transversion rate (2)\n"
    "  --pyrimidine-kappa K     Tamura-Nei: C-T transition rate / transversion rate (2)\n"
    "  --cluster-gc a,b,c,d     Tamura-Nei: GC content each cluster's branches evolve towards\n"
    "                           (0: the common composition)\n"
    "  --gamma ALPHA            gamma rates among sites, shape ALPHA (0: equal rates)\n"
    "  --missing P              share of cells that become '?' (0)\n"
    "  --gap-fraction F         share of sequences that get one gap block (0)\n"
    "  --gap-length L           length of a gap block (0)\n"
    "  --seed S                 random seed (1)\n"
    "  --title TEXT             title line\n"
    "Lengths are expected substitutions per site; an existing FILE is never overwritten.\n";

// Reads exactly four values separated by commas; the element type follows from the array, int for
// cluster sizes and double for the rest. A missing, empty or fifth item gives false. On failure,
// out may already hold the first items, so the caller must not go on to use it.
template <typename T>
bool parseList(const std::string& text, std::array<T, 4>& out) {
    std::istringstream in(text);
    std::string item;
    for (int i = 0; i < 4; ++i) {
        if (!std::getline(in, item, ',')) return false;
        std::istringstream v(item);
        if (!(v >> out[i])) return false;
    }
    return !std::getline(in, item, ',');
}

// The eof test demands that the number uses up the whole text: 0.1 passes, while 12x stops at the
// x and is refused.
bool parseNumber(const std::string& text, double& out) {
    std::istringstream v(text);
    return static_cast<bool>(v >> out) && v.eof();
}

}  // namespace

// Works in three stages: read the options into setup, check the setup as a whole, then simulate
// and write. It returns 2 for a bad option or setting, 1 when the file exists or cannot be
// written, and 0 on success or --help.
int main(int argc, char** argv) {
    SimSetup setup;
    std::uint64_t seed = 1;
    std::string out, title = "Simulated alignment";
    // Options come in pairs of name and value, and the value is taken by the second increment in
    // the body. Only --help stands alone, so it is tested before the check for a value. A repeated
    // option takes its last value, and as --freqs and --gc set the same field, the later of them
    // wins.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (i + 1 >= argc) {
            std::cerr << "trev_simulate: " << a << " needs a value\n";
            return 2;
        }
        const std::string v = argv[++i];
        double x = 0;
        bool ok = true;
        // Options with text or list values come first in this chain, because the last branch
        // parses the value as a number. If that parse fails, ok is already false and the body is
        // skipped, so the error below is reported.
        if (a == "--out")
            out = v;
        else if (a == "--title")
            title = v;
        else if (a == "--seed")
            seed = std::strtoull(v.c_str(), nullptr, 10);
        else if (a == "--model") {
            if (v == "jc")
                setup.model = Model::JukesCantor;
            else if (v == "k2p")
                setup.model = Model::Kimura2P;
            else if (v == "tn93")
                setup.model = Model::TamuraNei;
            else if (v == "protein")
                setup.model = Model::Poisson;
            else
                ok = false;
        } else if (a == "--sizes")
            ok = parseList(v, setup.clusterSize);
        else if (a == "--stems")
            ok = parseList(v, setup.stem);
        else if (a == "--rates")
            ok = parseList(v, setup.rateFactor);
        else if (a == "--freqs")
            ok = parseList(v, setup.baseFrequencies);
        else if (a == "--cluster-gc") {
            // A 0 in the list is a marker for the common composition and stores an empty
            // BaseFrequencies instead of calling gcFrequencies(). The loop also tests ok, so a
            // list that failed to parse is not used.
            std::array<double, 4> gc{};
            ok = parseList(v, gc);
            for (int c = 0; c < 4 && ok; ++c)
                setup.clusterFrequencies[c] = gc[c] == 0 ? BaseFrequencies{} : gcFrequencies(gc[c]);
        }
        else if ((ok = parseNumber(v, x))) {
            // Counts must be whole numbers in a range that converts safely.
            const bool count = x >= 0 && x <= 1e6 && x == static_cast<double>(static_cast<int>(x));
            // The comma runs both assignments. For 2.5, count is false, so ok becomes false and
            // the field gets 0 without the conversion. A 0 passes as a count; for sites and groups
            // it is the range check further down that refuses it, while a gap length of 0 is
            // allowed there.
            if (a == "--sites")
                ok = count, setup.sites = count ? static_cast<int>(x) : 0;
            else if (a == "--groups-per-cluster")
                ok = count, setup.groupsPerCluster = count ? static_cast<int>(x) : 0;
            else if (a == "--within")
                setup.within = x;
            else if (a == "--interior")
                setup.interior = x;
            else if (a == "--tstv")
                setup.tsTvRatio = x;
            else if (a == "--gc")
                setup.baseFrequencies = gcFrequencies(x);
            else if (a == "--purine-kappa")
                setup.purineKappa = x;
            else if (a == "--pyrimidine-kappa")
                setup.pyrimidineKappa = x;
            else if (a == "--gamma")
                setup.gammaShape = x;
            else if (a == "--missing")
                setup.missingRate = x;
            else if (a == "--gap-fraction")
                setup.gapSequenceFraction = x;
            else if (a == "--gap-length")
                ok = count, setup.gapBlockLength = count ? static_cast<int>(x) : 0;
            else
                ok = false;
        }
        if (!ok) {
            std::cerr << "trev_simulate: bad option " << a << " " << v << "\n";
            return 2;
        }
    }
    if (out.empty()) {
        std::cerr << "trev_simulate: --out FILE is required\n" << kUsage;
        return 2;
    }
    // Each size is bounded before otuCount() is called on the setup, so the four sizes add up to
    // at most 4000 and the sum cannot overflow.
    for (int c : setup.clusterSize)
        if (c < 1 || c > 1000) {
            std::cerr << "trev_simulate: every cluster needs 1 to 1000 OTUs\n";
            return 2;
        }
    // The groups are limited over all four clusters: 10 per cluster makes 40 and passes, 11 makes
    // 44 and fails. The product cannot overflow, as the option parser admits counts only up to a
    // million.
    if (setup.sites < 1 || setup.sites > 32000 || otuCount(setup) > 1000 || setup.groupsPerCluster < 1 ||
        setup.groupsPerCluster * 4 > 40) {
        std::cerr << "trev_simulate: 1 to 32000 sites, at most 1000 OTUs and 10 groups per cluster\n";
        return 2;
    }
    // Written as the negation of what must hold, so a value that is not a number fails too, since
    // every comparison with it is false. Only tsTvRatio must be strictly positive; the other
    // limits may be reached. All are tested whichever model is chosen.
    if (!(setup.missingRate >= 0 && setup.missingRate <= 1 && setup.gapSequenceFraction >= 0 &&
          setup.gapSequenceFraction <= 1 && setup.gammaShape >= 0 && setup.tsTvRatio > 0 && setup.within >= 0 &&
          setup.interior >= 0 && setup.stem[0] >= 0 && setup.stem[1] >= 0 && setup.stem[2] >= 0 && setup.stem[3] >= 0 &&
          setup.rateFactor[0] >= 0 && setup.rateFactor[1] >= 0 && setup.rateFactor[2] >= 0 &&
          setup.rateFactor[3] >= 0)) {
        std::cerr << "trev_simulate: rates and fractions between 0 and 1, lengths and alpha not negative\n";
        return 2;
    }
    // An empty string means no fault; otherwise the text itself is the message. This comes after
    // the plain range checks, so setupFault() sees values already within them.
    if (const std::string fault = setupFault(setup); !fault.empty()) {
        std::cerr << "trev_simulate: " << fault << "\n";
        return 2;
    }
    // This has to come before the stream is opened, since opening for output would empty an
    // existing file.
    if (std::filesystem::exists(out)) {
        std::cerr << "trev_simulate: " << out << " exists; it is not overwritten\n";
        return 1;
    }
    // Binary mode keeps line ends exactly as sequenceFileText() wrote them, where Windows would
    // otherwise translate them.
    std::ofstream f(out, std::ios::binary);
    f << sequenceFileText(simulate(setup, seed), title);
    // Closing flushes the buffer, so an error such as a full disk may show only now; the test of f
    // therefore follows the close. It also catches a file that could not be opened.
    f.close();
    if (!f) {
        std::cerr << "trev_simulate: could not write " << out << "\n";
        return 1;
    }
    return 0;
}
