// The linear algebra library under the fast engine's covariance products,
// for --version: its name and version as the library loaded at run time
// gives them ("OpenBLAS 0.3.21"), or an empty text when the engine is built
// without one and forms the products with its own loops.
#pragma once

#include <string>

std::string linearAlgebraLibrary();
