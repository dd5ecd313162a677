#include "distance/linear_algebra.h"

#ifdef TREV_HAVE_OPENBLAS
#include <cblas.h>
#include <strings.h>

#include <cstdlib>
#endif

std::string linearAlgebraLibrary() {
#ifdef TREV_HAVE_OPENBLAS
    // "OpenBLAS 0.3.21 NO_LAPACKE DYNAMIC_ARCH ...": the first two words
    // are the name and the version, the rest the build's options.
    const std::string config = openblas_get_config();
    std::size_t end = config.find(' ');
    if (end != std::string::npos) end = config.find(' ', end + 1);
    std::string name = config.substr(0, end);
    // The kernels in use; a name that OPENBLAS_CORETYPE does not match (in
    // any case) is the library's own choice, as for a value it does not know.
    const char* core = openblas_get_corename();
    if (core == nullptr || *core == '\0') return name;
    const char* asked = std::getenv("OPENBLAS_CORETYPE");
    const bool named = asked != nullptr && strcasecmp(asked, core) == 0;
    return name + (named ? " (OPENBLAS_CORETYPE: " : " (") + core + " kernels)";
#else
    return {};
#endif
}
