# One sanitizer setting for the whole tree: the module, the simulator, the
# tests and GoogleTest itself are instrumented alike.
if(VX_DIVA_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
elseif(VX_DIVA_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=thread)
elseif(NOT VX_DIVA_SANITIZER STREQUAL "")
  message(FATAL_ERROR "VX_DIVA_SANITIZER must be '', 'address' or 'thread'")
endif()

# The fuzz build (VX_DIVA_FUZZ, clang): every object is instrumented for
# libFuzzer's coverage as well, the module included, so that the fuzzer is
# guided by the module's branches and not only the harness's. The fuzz
# target itself links -fsanitize=fuzzer (tests/fuzz).
option(VX_DIVA_FUZZ "Build the libFuzzer target (clang only)" OFF)
if(VX_DIVA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VX_DIVA_FUZZ needs clang (the fuzz preset uses clang++-14)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()
