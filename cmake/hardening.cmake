# Hardening of the optimised builds (Release, RelWithDebInfo, MinSizeRel),
# which the Debian package is made from, as Debian hardens its own:
# fortified calls of the C library (_FORTIFY_SOURCE=2, which needs the
# optimiser), the strong stack protector and stack clash protection,
# position-independent executables, and full RELRO with every symbol bound
# at start-up (-z relro -z now).  A Debug build keeps -O0 without fortified
# calls; the sanitizer and fuzzing builds are left as they are, since their
# own checks replace the fortified calls.
option(TREVANTA_HARDENING "Harden the optimised builds (_FORTIFY_SOURCE=2, stack protector, PIE, -z relro -z now)" ON)

if(TREVANTA_HARDENING AND NOT TREV_SANITIZE AND NOT TREV_FUZZ)
  include(CheckCXXCompilerFlag)
  include(CheckPIESupported)

  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  # A level chosen in CXXFLAGS is kept; otherwise any level the compiler
  # defines of its own is replaced by 2, so that it is not redefined.
  if(NOT "${CMAKE_CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE")
    add_compile_options("$<${optimised}:-U_FORTIFY_SOURCE>" "$<${optimised}:-D_FORTIFY_SOURCE=2>")
  endif()
  foreach(flag -fstack-protector-strong -fstack-clash-protection)
    string(MAKE_C_IDENTIFIER "TREV_HAVE${flag}" have)
    check_cxx_compiler_flag(${flag} ${have})
    if(${have})
      add_compile_options("$<${optimised}:${flag}>")
    endif()
  endforeach()

  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_link_options("$<${optimised}:LINKER:-z,relro,-z,now>")
endif()
