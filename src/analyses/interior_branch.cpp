// The interior-branch test: the least-squares length of the interior branch
// of a chosen four-cluster tree, its standard error and its CP.
#include <cmath>
#include <cstdint>
#include <iomanip>

#include "analyses/report_output.h"
#include "console/console.h"
#include "console/keyboard.h"
#include "state/MFourCluster.h"

void writeClusterPairMatrix(std::ostream& out, const ClusterPairSums& cs);

double MFourCluster::interiorBranchCoefficient(int tree, int x, int y) const {
    if (x == y || tree < 1 || tree > 3) return 0;
    // Places in the tree: A with its partner E on one side, F and G on the other.
    static constexpr int kPlaces[3][3] = {{1, 2, 3}, {2, 1, 3}, {3, 1, 2}};
    const int A = 0, E = kPlaces[tree - 1][0], F = kPlaces[tree - 1][1], G = kPlaces[tree - 1][2];
    using I = std::int64_t;
    const I nA = clusterSize[A], nE = clusterSize[E], nF = clusterSize[F], nG = clusterSize[G];
    auto is = [&](int p, int q) { return (x == p && y == q) || (x == q && y == p); };
    const double sides = static_cast<double>(nA + nE), others = static_cast<double>(nF + nG);
    if (is(A, E) || is(F, G)) return -1.0 / static_cast<double>(2 * static_cast<I>(clusterSize[x]) * clusterSize[y]);
    if (is(A, F)) return static_cast<double>(nE * nF + nA * nG) / nA / nF / sides / others / 2;
    if (is(A, G)) return static_cast<double>(nA * nF + nE * nG) / nA / nG / sides / others / 2;
    if (is(E, F)) return static_cast<double>(nA * nF + nE * nG) / nE / nF / sides / others / 2;
    if (is(E, G)) return static_cast<double>(nE * nF + nA * nG) / nE / nG / sides / others / 2;
    return 0;
}

Int MFourCluster::interiorBranchTest() {
    if (!checkClusters(4)) return 0;
    testValue.fill(0);
    testError.fill(0);
    const ClusterPairSums cs = buildClusterPairSums(*this, 4);
    std::ostream& dlg = con::dialog();
    con::Keyboard& kb = con::keyboard();
    for (;;) {
        con::console().clear(con::Dialog);
        dlg << "Choose a tree for estimating internal branch length and error\n"
            << "          1.  ((A,B),(C,D)) \n"
            << "          2.  ((A,C),(B,D)) \n"
            << "          3.  ((A,D),(B,C)) \n"
            << "          0.  Exit............  ";
        long long choice = -1;
        const bool number = kb.readInt(choice);
        if (!number) kb.discardLine();
        treeChoice = static_cast<Int>(number && choice >= 0 && choice <= 3 ? choice : 0);
        if (number && choice == 0) return 0;
        if (number && choice >= 1 && choice <= 3) break;
        dlg << "Error .... Invalid choice.. Press any key to continue\n";
        kb.waitKey();
    }
    double V = 0;
    struct Term {
        int k;
        double c;
    };
    std::vector<Term> seen;
    for (int x = 1; x <= 3; ++x)
        for (int y = 0; y < x; ++y) {
            const int k = clusterPairIndex[x][y];
            const double c = interiorBranchCoefficient(treeChoice, x, y);
            testValue[0] += c * cs.d[k];
            V += cs.m[k][k] * (c * c);
            for (const Term& t : seen) V += cs.m[std::max(k, t.k)][std::min(k, t.k)] * (2 * c * t.c);
            seen.push_back(Term{k, c});
        }
    testError[0] = V;
    if (V > 0) {
        testError[0] = std::sqrt(V);
        return finiteResults({testValue[0], testError[0]}) ? 1 : 0;
    }
    dlg << "Variance computation produced a slightly negative overall variance :" << V << '\n';
    writeClusterPairMatrix(dlg, cs);
    dlg << "v(12)=" << V << '\n';
    testError[0] = -1;
    return 0;
}

Int MFourCluster::interiorBranchReport(const std::string& logFileName, std::ios::openmode mode) {
    std::ofstream log;
    if (!openReport(log, logFileName, mode, "Test Results", 4)) return 0;
    static const char* const kLabels[3] = {"((A,B)(C,D)): ", "((A,C)(B,D)): ", "((A,D)(B,C)): "};
    const char* label = kLabels[(treeChoice >= 1 && treeChoice <= 3 ? treeChoice : 1) - 1];
    const double b = testValue[0], se = testError[0];
    if (b > 0) testCP[0] = confidenceProbability(static_cast<float>(b / se));
    toDialogAndLog(log, [&](std::ostream& o) {
        o << "Interior Branch Length in " << label;
        if (b > 0)
            o << std::setw(8) << std::setprecision(6) << b << " " << con::kPlusMinus << " " << std::setw(8) << se
              << " (CP=" << std::setw(4) << std::setprecision(3) << static_cast<float>(testCP[0]) << ")\n";
        else
            o << std::setw(8) << std::setprecision(6) << b << " (std. err. = " << std::setw(8) << se << ")\n";
    });
    return closeReport(log);
}
