// The S command: the computation written as a distance file, plain layout,
// variances and covariances multiplied by 10000.
#include <iomanip>

#include "console/console.h"
#include "console/keyboard.h"
#include "state/MFourCluster.h"

namespace {
constexpr double kSaveMultiplier = 10000;
}

bool MFourCluster::writeComputation(std::ostream& out) const {
    const int P = groupCount;
    out << title << '\n' << "distance\n";
    out << otuCount << "  " << P << "  " << std::setprecision(6) << kSaveMultiplier << '\n';
    for (int g = 0; g < P; ++g) out << "#{" << groupName[g] << "}  " << groupSize[g] << '\n';
    out << '\n';
    out << std::fixed << std::showpoint << std::setprecision(6);
    for (int i = 1; i < P; ++i) {
        for (int j = 0; j < i; ++j) out << std::setw(12) << groupDistance[groupPairIndex[i][j]] << ' ';
        out << '\n';
    }
    out << '\n' << std::setprecision(12);
    for (int k = 0; k < pairCount; ++k) {
        for (int m = 0; m <= k; ++m) out << std::setw(14) << kSaveMultiplier * pairCovariance[k][m] << ' ';
        out << '\n';
    }
    return static_cast<bool>(out);
}

bool MFourCluster::saveComputation() {
    con::console().clear(con::Dialog);
    std::ostream& dlg = con::dialog();
    dlg << "Output file name please:   ";
    bool tooLong = false;
    std::string name = con::keyboard().readWord(255, &tooLong);
    std::ofstream out;
    if (!tooLong) out.open(name, std::ios::out | std::ios::trunc);
    if (!out.is_open()) {
        if (tooLong) dlg << "The file name is longer than 255 characters\n";
        dlg << "Out file could not be created\n";
        con::waitForKey();  // the main menu would otherwise hide the message at once
        return false;
    }
    writeComputation(out);
    out.close();
    if (out.fail()) {
        dlg << "Error: the file " << name << " could not be written completely\n";
        con::waitForKey();
        return false;
    }
    return true;
}
