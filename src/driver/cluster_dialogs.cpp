// The cluster dialogs: the four-cluster specification (with P for the
// previous line), the many-group specification (ended by D) and the
// previous-choice display.  The lines are validated and put in force by
// defineClusters.
#include "cluster/cluster_definition.h"
#include "cluster/cluster_lines.h"
#include "console/console.h"
#include "console/keyboard.h"
#include "driver/dialogs.h"

namespace trev {

namespace {

// Reads one cluster line; false (message shown, key awaited) when it is
// longer than a line may be or holds a character that is not allowed.
bool readClusterLine(std::string& line, char upper, char lower) {
    bool tooLong = false;
    line = con::keyboard().readWord(kMaxClusterLine, &tooLong);
    std::ostream& dlg = con::dialog();
    if (tooLong) {
        dlg << "The cluster line is longer than " << kMaxClusterLine << " characters\n";
        con::waitForKey();
        return false;
    }
    std::size_t bad = firstBadCharacter(line, upper, lower);
    if (bad != std::string::npos) {
        dlg << "Check the input at " << line.substr(bad) << '\n';
        con::waitForKey();
        return false;
    }
    return true;
}

// The lines put in force, each announced as it is validated; a refused line
// shows its message and waits for a key.
bool putInForce(MFourCluster& s, const std::vector<std::string>& lines, char letter) {
    std::ostream& dlg = con::dialog();
    const Outcome<Done> defined = defineClusters(s, lines, letter);
    const std::size_t shown = defined ? lines.size() : static_cast<std::size_t>(defined.failure().item + 1);
    for (std::size_t c = 0; c < shown; ++c) dlg << "Validating Cluster " << static_cast<char>('A' + c) << ": \n";
    if (defined) return true;
    dlg << defined.failure().message;
    con::waitForKey();
    return false;
}

}  // namespace

Int specifyClusters(MFourCluster& s, Int n) {
    con::console().clear(con::Dialog);
    std::ostream& dlg = con::dialog();
    s.clusterState = 0;
    if (n > 4) {
        dlg << "Atmost 4 clusters can be selected in this function\n";
        return 0;
    }
    s.writeGroupListing(dlg);
    for (int g = 0; g < s.groupCount; ++g) s.groupCluster[g] = -1;
    dlg << "Specify " << n << " clusters in " << n << " lines (use + to add gps; - for range)\n";
    PreviousClusterLines& prev = previousClusterLines();
    std::vector<std::string> lines(n);
    for (int c = 0; c < n; ++c) {
        dlg << "Cluster " << static_cast<char>('A' + c) << ": ";
        if (!readClusterLine(lines[c], 'P', 'p')) return 0;
        if (!lines[c].empty() && (lines[c][0] == 'P' || lines[c][0] == 'p')) {
            if (!prev.previousLinesSaved) {
                dlg << "Use P after first round\n";
                con::waitForKey();
                return 0;
            }
            lines[c] = prev.line[c];
            dlg << lines[c] << '\n';
        }
        if (!lines[c].empty() && lines[c][0] == '0') return 0;
    }
    if (!putInForce(s, lines, 'P')) return 0;
    for (int c = 0; c < n; ++c) prev.line[c] = lines[c];
    prev.previousLinesSaved = true;
    return 1;
}

Int specifyManyGroups(MFourCluster& s, Int maxLines) {
    con::console().clear(con::Dialog);
    std::ostream& dlg = con::dialog();
    s.clusterState = 0;
    s.clusterCount = 0;
    s.writeGroupListing(dlg);
    for (int g = 0; g < s.groupCount; ++g) s.groupCluster[g] = -1;
    dlg << "Specify many groups in four lines (use + to separate gps; - for range)\n"
        << "Use '0' for cancelling the operation, D=for done\n";
    std::vector<std::string> lines;
    std::string line;
    int i = 0;
    while (i < s.groupCount) {
        dlg << "Cluster " << static_cast<char>('A' + i) << ": ";
        if (!readClusterLine(line, 'D', 'd')) return 0;
        if (!line.empty() && line[0] == '0') return 0;
        if (!line.empty() && (line[0] == 'D' || line[0] == 'd')) break;
        lines.push_back(line);
        ++i;
        if (maxLines > 0 && i == maxLines) break;
    }
    if (i == 0) return 0;
    if (!putInForce(s, lines, 'D')) return 0;
    PreviousClusterLines& prev = previousClusterLines();
    for (int c = 0; c < i; ++c) prev.line[c] = lines[c];
    return 1;
}

Int showPreviousClusters(MFourCluster& s, Int n) {
    con::console().clear(con::Dialog);
    std::ostream& dlg = con::dialog();
    s.writeGroupListing(dlg);
    const int m = n < 0 ? s.clusterCount : n;
    const PreviousClusterLines& prev = previousClusterLines();
    for (int c = 0; c < m; ++c) dlg << static_cast<char>('A' + c) << ": " << prev.line[c] << '\n';
    return 1;
}

}  // namespace trev
