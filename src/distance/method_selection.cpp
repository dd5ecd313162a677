// The distance method menu and the gamma parameter.
#include <cmath>
#include <fstream>

#include "console/console.h"
#include "console/keyboard.h"
#include "distance/methods.h"
#include "state/MFourCluster.h"

namespace {

// The first line of each menu; the method lines come from the method table.
const char* const kNucleotidePrevious = " 1.  Previously used                   ";
const char* const kProteinPrevious = " 1.  Previously used               ";

}  // namespace

Int MFourCluster::selectDistanceMethod(bool previousMayBeReused, const std::string& logFileName) {
    con::console().clear(con::Dialog);
    std::ostream& dlg = con::dialog();
    dlg << "Choose distance estimation method\n";
    const bool nucleotide = dataType == kNucleotideData;
    // Distance data shows the protein menu: its codes are those of p, the
    // Poisson correction and its gamma form.
    const int menu = nucleotide ? kNucleotideData : kProteinData;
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
    const int code = method->code;
    const bool gamma = method->gamma;
    if (gamma) {
        dlg << "Specify Gamma Parameter___ ";
        bool isNumber = kb.readDouble(alpha);
        if (!isNumber || !(alpha > 0) || !std::isfinite(alpha) || !std::isfinite(1.0 / alpha)) {
            kb.discardLine();  // the rest of a refused line ("0,5") is no menu key
            dlg << "Sorry, give a positive value\n";
            return 0;
        }
        gammaParameter = alpha;
        inverseGammaParameter = 1.0 / alpha;
    }
    distanceMethod = static_cast<Int>(code);

    std::ofstream log(logFileName, std::ios::out | std::ios::app);
    if (log.is_open()) {
        log << "Dist type " << code;
        if (gamma) log << " with alpha = " << alpha;
        log << '\n';
        log.close();
    }
    if (!log.is_open() && log.fail()) {
        // The choice stands; the user is told that the log lacks its record.
        dlg << "Warning: the method could not be recorded in the output file.\n";
    }
    return 1;
}
