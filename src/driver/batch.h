// The batch mode: the analyses of the command line run one after the other
// on one data file, without a screen and without keyboard input; the output
// log as an interactive session writes it, the results as JSON Lines.
#pragma once

#include "driver/command_line.h"

namespace trev {

// Runs the request; the exit status: 0 when every analysis ran, 1 when the
// data could not be read or an analysis failed, 2 for a usage error found
// only now (a refused output name, a method or cluster line that does not
// fit the data).
int runBatch(const BatchRequest& request);

}  // namespace trev
