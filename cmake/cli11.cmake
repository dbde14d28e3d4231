# CLI11, the command-line parser of the examples and benchmarks: header-only,
# from Debian's libcli11-dev. A cross build (Windows) sees the build machine's
# packages only through a folder of the build tree that holds nothing but the
# CLI headers, for the same reason as Boost's (the rest of /usr/include is
# glibc's).
if(TARGET CLI11::CLI11)
  return()
endif()
if(CMAKE_CROSSCOMPILING)
  set(VX_DIVA_CLI11_SHIM ${PROJECT_BINARY_DIR}/cli11_include)
  if(NOT EXISTS ${VX_DIVA_CLI11_SHIM}/CLI/CLI.hpp)
    if(NOT EXISTS /usr/include/CLI/CLI.hpp)
      message(FATAL_ERROR "CLI11 not found: install libcli11-dev (scripts/install-deps)")
    endif()
    file(MAKE_DIRECTORY ${VX_DIVA_CLI11_SHIM})
    file(CREATE_LINK /usr/include/CLI ${VX_DIVA_CLI11_SHIM}/CLI SYMBOLIC)
  endif()
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${VX_DIVA_CLI11_SHIM})
else()
  find_package(CLI11 CONFIG REQUIRED)
endif()
