// The S command: the computation written as a distance file, plain layout,
// variances and covariances multiplied by 10000.  The file is replaced only
// when written completely, and never when it is the data file or the log.
#include <iomanip>
#include <sstream>

#include "console/console.h"
#include "console/keyboard.h"
#include "input/file_safety.h"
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

bool MFourCluster::saveComputation(const std::string& dataFileName, const std::string& logFileName) {
    con::console().clear(con::Dialog);
    std::ostream& dlg = con::dialog();
    dlg << "Output file name please:   ";
    bool tooLong = false;
    std::string name = con::keyboard().readWord(255, &tooLong);
    // The main menu would hide a message at once: each failure waits for a key.
    auto refuse = [&](const char* reason) {
        if (reason) dlg << "The file " << name << reason;
        dlg << "Out file could not be created\n";
        con::waitForKey();
        return false;
    };
    if (tooLong) {
        dlg << "The file name is longer than 255 characters\n";
        return refuse(nullptr);
    }
    if (files::sameFile(name, dataFileName)) return refuse(" is the data file: it is never overwritten\n");
    // A device such as /dev/null holds nothing to lose, also when it is the log.
    if (files::kindOf(name) != files::Kind::CharDevice && files::sameFile(name, logFileName))
        return refuse(" is the output log: it is only appended to\n");
    std::ostringstream text;
    writeComputation(text);
    switch (files::replaceFile(name, text.str())) {
        case files::WriteResult::Written: return true;
        case files::WriteResult::SpecialFile:
            return refuse(" is a FIFO or a socket: only a file or a device is written\n");
        case files::WriteResult::CannotCreate: return refuse(nullptr);
        case files::WriteResult::Incomplete: break;
    }
    dlg << "Error: the file " << name << " could not be written completely\n";
    con::waitForKey();
    return false;
}
