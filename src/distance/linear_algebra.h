// The linear algebra library under the fast engine's covariance products,
// for --version: its name, version and the kernels it runs, as the library
// loaded at run time gives them ("OpenBLAS 0.3.21 (Cooperlake kernels)"),
// or an empty text when the engine is built without one and forms the
// products with its own loops.
//
// OpenBLAS (built for every processor, as Debian builds it) chooses its
// kernels once, when it is loaded, from the processor's features, or takes
// the kernels that OPENBLAS_CORETYPE names.  A value of that variable is the
// user's choice and stands: when it names the kernels in use, the text says
// so ("OpenBLAS 0.3.21 (OPENBLAS_CORETYPE: Haswell kernels)"), since a
// value naming older kernels than the processor's makes the products slower
// (1.4 to 1.7 times with the AVX2 kernels on an AVX-512 processor).
#pragma once

#include <string>

std::string linearAlgebraLibrary();
