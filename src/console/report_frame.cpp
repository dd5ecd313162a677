// The frame shared by the test reports: heading, output log opened for
// appending, data title and cluster listing; at the end the closing line,
// the log closed and a wait for a key.
#include "console/console.h"
#include "console/keyboard.h"
#include "state/MFourCluster.h"

namespace {
void writeClusterNames(std::ostream& o, const MFourCluster& s, int c) {
    const ClusterRecord& r = s.cluster[c];
    for (int i = 0; i < r.count; ++i) {
        if (i) o << '+';
        o << s.groupName[r.group[i]];
    }
}
}  // namespace

bool MFourCluster::openReport(std::ofstream& log, const std::string& logFileName, std::ios::openmode mode,
                              const char* heading, int k) {
    std::ostream& dlg = con::dialog();
    con::console().clear(con::Dialog);
    dlg << heading << '\n';
    log.open(logFileName, mode | std::ios::out);
    if (!log.is_open()) {
        dlg << "Error....Could not open the output file.\n";
        return false;
    }
    log << title << '\n';
    for (int c = 0; c < k; ++c) {
        const char letter = static_cast<char>('A' + c);
        dlg << "Cluster " << letter << ": ";
        writeClusterNames(dlg, *this, c);
        dlg << " (" << clusterSize[c] << ")\n";
        log << letter << ": ";
        writeClusterNames(log, *this, c);
        log << " (" << clusterSize[c] << ")\n";
    }
    return true;
}

Int MFourCluster::closeReport(std::ofstream& log) {
    log << "******------*******\n";
    log.close();
    std::ostream& dlg = con::dialog();
    if (log.fail()) dlg << "Error....The results could not be written completely to the output file.\n";
    dlg << "Press any key to continue...\n";
    con::keyboard().waitKey();
    return log.fail() ? 0 : 1;
}
