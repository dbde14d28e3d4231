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
