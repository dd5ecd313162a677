// The distance method menu and the gamma parameter.
#include <fstream>

#include "console/console.h"
#include "console/keyboard.h"
#include "distance/method_choice.h"
#include "driver/dialogs.h"

namespace trev {

namespace {

// The first line of each menu; the method lines come from the method table.
const char* const kNucleotidePrevious = " 1.  Previously used                   ";
const char* const kProteinPrevious = " 1.  Previously used               ";

}  // namespace

Int selectDistanceMethod(MFourCluster& s, bool previousMayBeReused, const std::string& logFileName) {
    con::console().clear(con::Dialog);
    std::ostream& dlg = con::dialog();
    dlg << "Choose distance estimation method\n";
    const bool nucleotide = s.dataType == kNucleotideData;
    const int menu = methodDataType(s.dataType);
    dlg << (nucleotide ? kNucleotidePrevious : kProteinPrevious) << '\n';
    for (const MethodInfo& m : kMethods)
        if (m.dataType == menu) dlg << ' ' << m.menuKey << ".  " << m.menuText << '\n';
    dlg << (nucleotide ? " 0.  Go back to main menu...  " : " 0.  Go Back to main menu... ");
    con::Keyboard& kb = con::keyboard();
    const char key = kb.readChar();
    if (key == '0') return 0;
    if (key == '1') return previousMayBeReused ? 1 : 0;
    const MethodInfo* method = methodOfMenuKey(menu, key);
    if (method == nullptr) {
        dlg << "Try again\n";
        return 0;
    }
    double alpha = 0;
    if (method->gamma) {
        dlg << "Specify Gamma Parameter___ ";
        if (!kb.readDouble(alpha)) alpha = 0;  // not a number: refused as one that is not positive
    }
    const Outcome<MethodChoice> choice = chooseMethod(s, method->code, alpha);
    if (!choice) {
        kb.discardLine();  // the rest of a refused line ("0,5") is no menu key
        dlg << choice.failure().message;
        return 0;
    }
    std::ofstream log(logFileName, std::ios::out | std::ios::app);
    if (log.is_open()) {
        writeMethodRecord(log, choice.value());
        log.close();
    }
    if (!log.is_open() && log.fail()) {
        // The choice stands; the user is told that the log lacks its record.
        dlg << "Warning: the method could not be recorded in the output file.\n";
    }
    return 1;
}

}  // namespace trev
