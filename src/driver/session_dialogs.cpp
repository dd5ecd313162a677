// The dialogs of the data: the data file read on the screen, the distances
// computed with their progress line, and the S command.
#include <cstring>

#include "console/console.h"
#include "console/frontends.h"
#include "console/keyboard.h"
#include "distance/fast_engine.h"
#include "distance/method_choice.h"
#include "driver/dialogs.h"
#include "driver/driver.h"
#include "input/file_safety.h"

namespace trev {

ReadOutcome readDataFileOnScreen(MFourCluster& s, const std::string& fileName) {
    auto clear = [] {
        con::console().clear(con::Dialog);
        con::console().clear(con::Status);
    };
    return s.readDataFile(fileName, ReaderSinks{con::dialog(), con::status(), con::out(), clear});
}

bool distancesOnScreen(MFourCluster& s, ComputedMethod& computed) {
    if (s.dataType == kDistanceData || computed.current(s)) return true;
    con::console().clear(con::Status);
    std::ostream& st = con::status();
    const auto computedNow = ensureDistances(s, computed, [&](int r, int q) { st << progressLine(s, r, q) << '\n'; });
    if (!computedNow) {
        // A saturated pair is named, and the status window keeps its progress line.
        const DistanceFailure& failure = computedNow.failure();
        std::string message = distanceFailureMessage(failure);
        if (failure.kind == DistanceFailure::Saturated)
            message = saturationMessage(failure) + "Choose another method with D: the p distance has no limit.\n";
        if (!message.empty()) {
            con::dialog() << con::wrapWords(message);
            con::waitForKey();
        }
        return false;
    }
    con::console().clear(con::Status);
    return true;
}

Int computeDistancesOnScreen(MFourCluster& s) {
    ComputedMethod fresh;
    return distancesOnScreen(s, fresh) ? 1 : 0;
}

bool saveComputation(const MFourCluster& s, const std::string& dataFileName, const std::string& logFileName) {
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
    // Standard output or standard error is written through, after what the
    // transcript holds; an earlier file is kept as NAME~, which must be
    // neither the data file nor the log.
    const bool stream = files::standardStreamOf(name) >= 0;
    if (!stream && files::kindOf(name) == files::Kind::Regular) {
        const std::string backup = files::backupName(name);
        const char* what = files::sameFile(backup, dataFileName)  ? "the data file"
                           : files::sameFile(backup, logFileName) ? "the output log"
                                                                  : nullptr;
        if (what) {
            dlg << "The file " << backup << " is " << what << ": the earlier " << files::resolveLinks(name)
                << " cannot be kept under that name\n";
            return refuse(nullptr);
        }
    }
    // Formatted on the threads the distances are computed on.
    std::string text;
    if (!s.computationText(text, savePrecision, distanceThreadCount())) {
        dlg << "Not enough memory to write the computation\n";
        return refuse(nullptr);
    }
    if (stream) con::flushPlainFrontend();
    const files::WriteReport written = files::writeWhole(name, text, files::Earlier::Keep);
    switch (written.result) {
        case files::WriteResult::Written:
            if (written.keptAs.empty()) return true;
            dlg << "The earlier " << written.earlier << " is kept as " << written.keptAs << '\n';
            con::waitForKey();
            return true;
        case files::WriteResult::SpecialFile:
            return refuse(" is a FIFO or a socket: only a file or a device is written\n");
        case files::WriteResult::CannotCreate:
            if (written.keepFailed)
                dlg << "The earlier " << files::resolveLinks(name) << " could not be kept as "
                    << files::backupName(name) << ": " << std::strerror(written.error) << '\n';
            return refuse(nullptr);
        case files::WriteResult::Incomplete: break;
    }
    dlg << "Error: the file " << name << " could not be written completely\n";
    con::waitForKey();
    return false;
}

}  // namespace trev
