// trevanta-import: an alignment and its groups in, the program's sequence
// data file out.
#include <iostream>

#include "import/alignment_import.h"

// The format library leaks the blocks of a read that it abandons with an
// exception (a malformed file); that memory is not this program's to free.
// Leak checking under the sanitizers is told so here.
extern "C" const char* __lsan_default_suppressions() { return "leak:libncl.so\n"; }

int main(int argc, char** argv) {
    trev_import::Options options;
    int status = trev_import::parseCommandLine(argc, argv, options, std::cout, std::cerr);
    if (status >= 0) return status;
    status = trev_import::runImport(options, std::cout, std::cerr);
    std::cout.flush();
    return std::cout ? status : trev_import::kFailed;
}
