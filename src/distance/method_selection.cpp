// The distance method menu and the gamma parameter.
#include <cmath>
#include <fstream>

#include "console/console.h"
#include "console/keyboard.h"
#include "state/MFourCluster.h"

namespace {

const char* const kNucleotideMenu[] = {
    " 1.  Previously used                   ",
    " 2.  Proportion of differences (p)     ",
    " 3.  p of transversions only           ",
    " 4.  Jukes-Cantor (1969) distance      ",
    " 5.  Jukes-Cantor distance with Gamma parameter",
    " 6.  Kimura 2-parameter (1980)         ",
    " 7.  Kimura 2-parameter (transversions only)",
    " 8.  Kimura's distance (1980) with Gamma parameter",
};
const char* const kProteinMenu[] = {
    " 1.  Previously used               ",
    " 2.  Proportion of differences (p) ",
    " 3.  Poisson correction            ",
    " 4.  Poisson correction with Gamma parameter ",
};

// Method code of a menu key; 0 when the key names no method.
int methodOfKey(bool nucleotide, char key) {
    if (nucleotide) {
        switch (key) {
            case '2': return 10;
            case '3': return 11;
            case '4': return 20;
            case '5': return 21;
            case '6': return 30;
            case '7': return 31;
            case '8': return 32;
            default: return 0;
        }
    }
    switch (key) {
        case '2': return 10;
        case '3': return 20;
        case '4': return 21;
        default: return 0;
    }
}

}  // namespace

Int MFourCluster::selectDistanceMethod(bool previousMayBeReused, const std::string& logFileName) {
    con::console().clear(con::Dialog);
    std::ostream& dlg = con::dialog();
    dlg << "Choose distance estimation method\n";
    const bool nucleotide = dataType == 0;
    if (nucleotide) {
        for (const char* line : kNucleotideMenu) dlg << line << '\n';
        dlg << " 0.  Go back to main menu...  ";
    } else {
        for (const char* line : kProteinMenu) dlg << line << '\n';
        dlg << " 0.  Go Back to main menu... ";
    }
    con::Keyboard& kb = con::keyboard();
    const char key = kb.readChar();
    if (key == '0') return 0;
    if (key == '1') return previousMayBeReused ? 1 : 0;
    const int code = methodOfKey(nucleotide, key);
    if (code == 0) {
        dlg << "Try again\n";
        return 0;
    }
    double alpha = 0;
    const bool gamma = code == 21 || code == 32;
    if (gamma) {
        dlg << "Specify Gamma Parameter___ ";
        bool isNumber = kb.readDouble(alpha);
        if (!isNumber) kb.discardLine();  // start the next read on a clean line
        if (!isNumber || !(alpha > 0) || !std::isfinite(alpha) || !std::isfinite(1.0 / alpha)) {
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
