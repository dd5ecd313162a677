// Output shared by the reports of the analyses.
#pragma once

#include <cmath>
#include <initializer_list>
#include <ostream>
#include <type_traits>

#include "console/console.h"

// Writes the same report text to the dialog window and to the output log:
// write(out) is called for each in turn, or write(out, toDialog) where the
// two texts differ.
template <class Write>
void toDialogAndLog(std::ostream& log, Write&& write) {
    if constexpr (std::is_invocable_v<Write&, std::ostream&, bool>) {
        write(con::dialog(), true);
        write(log, false);
    } else {
        write(con::dialog());
        write(log);
    }
}

// True when every result of a test is a finite number; otherwise the test
// ends with a diagnostic in the dialog, so that no report shows nan or inf.
inline bool finiteResults(std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v)) {
            con::dialog() << "Error: a result of the test is not a finite number\n";
            return false;
        }
    return true;
}
