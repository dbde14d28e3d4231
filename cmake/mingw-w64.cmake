# Cross-compiles vx_diva for 64-bit Windows with Debian's mingw-w64 (the
# posix thread model compilers: the win32 model has no std::thread or
# std::mutex, and GoogleTest does not build with it). The test programs run
# under Wine (wine64), which CTest and gtest_discover_tests use as emulator.
#
#   cmake --preset windows        (CMakePresets.json)
#   scripts/install-deps windows  (the compilers and Wine)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VX_DIVA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VX_DIVA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VX_DIVA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VX_DIVA_MINGW_TRIPLE}-windres)

# Headers and libraries of the target only; programs of the build machine.
# (Boost is header-only and shared with Linux: the root CMakeLists.txt puts it
# on the include path through a folder of its own in the build tree.)
set(CMAKE_FIND_ROOT_PATH /usr/${VX_DIVA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's wine64 package keeps the 64-bit loader out of PATH. An emulator
# given on the command line (-DCMAKE_CROSSCOMPILING_EMULATOR=...) wins.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(VX_DIVA_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(VX_DIVA_WINE64 NAMES wine64)
  if(VX_DIVA_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VX_DIVA_WINE64})
  endif()
endif()
