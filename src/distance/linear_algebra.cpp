#include "distance/linear_algebra.h"

#ifdef TREV_HAVE_OPENBLAS
#include <cblas.h>
#endif

std::string linearAlgebraLibrary() {
#ifdef TREV_HAVE_OPENBLAS
    // "OpenBLAS 0.3.21 NO_LAPACKE DYNAMIC_ARCH ...": the first two words
    // are the name and the version, the rest the build's options.
    const std::string config = openblas_get_config();
    std::size_t end = config.find(' ');
    if (end != std::string::npos) end = config.find(' ', end + 1);
    return config.substr(0, end);
#else
    return {};
#endif
}
