# The test programs' own code (assertions, fixtures, the support library) is
# compiled without optimisation in every build type: it compiles about three
# times faster so, and its run time is the layers', which keep the build's
# optimisation (and a sanitizer build's checks).  Without the optimiser the
# C library's fortified calls are off as well.  TREV_LAYERS_OPTIMISED tells a
# test that the layers it drives are optimised.
add_compile_options(-O0 -U_FORTIFY_SOURCE)
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT TREV_SANITIZE)
  add_compile_definitions(TREV_LAYERS_OPTIMISED)
endif()
# CI leaves out the test programs' own debugging information
# (-DTREV_TEST_DEBUG_INFO=OFF), a fifth of their compile time: the layers
# keep theirs, so that a sanitizer's report of a fault still gives the file
# and line in the layer, and the test's function by its name.
option(TREV_TEST_DEBUG_INFO "Debugging information in the test programs' own code" ON)
if(NOT TREV_TEST_DEBUG_INFO)
  add_compile_options(-g0)
endif()
