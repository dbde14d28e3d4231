// An application that does not link the module: it loads libvx_diva.so.0 by
// name at run time through the installed loader header.
#include <cstdio>
#include <exception>

#include "application.h"
#include "vx_diva/exports/module_loader.h"

int main() {
  try {
    vx_diva_module module;
    return run_application("loaded by name", module.create, module.erase);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
