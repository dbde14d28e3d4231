// An application run with another board library in place of the simulator:
// the module must work against any implementation of the board operations,
// found at load time. Exits 0 when the module used that board correctly.
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "vx_diva/exports/module_loader.h"

int main() {
  vx_diva_module module;
  virelo::telephonic::engine* engine = module.create();
  if (engine->initialize() != 0) return 1;
  const unsigned channels = engine->get_info()->channel_count;
  const unsigned dial_result = engine->get_channel(0)->dial("1");
  module.erase(engine);

  // The board library the module was linked against, already loaded.
#if defined(_WIN32)
  HMODULE board = GetModuleHandleA("dssdk.dll");
  void* symbol = board ? reinterpret_cast<void*>(GetProcAddress(board, "board_report")) : nullptr;
  auto report = reinterpret_cast<void (*)(int*)>(symbol);
#else
  void* board = dlopen("libdssdk.so", RTLD_NOW | RTLD_NOLOAD);
  auto report = board ? reinterpret_cast<void (*)(int*)>(dlsym(board, "board_report")) : nullptr;
#endif
  if (report == nullptr) {
    std::printf("the module did not load the replacement board\n");
    return 1;
  }
  int counts[6] = {};
  report(counts);
  std::printf("channels %u, dial %u; registered %d, unregistered %d, terminated %d, "
              "calls %d, closed %d, dialled %d\n",
              channels, dial_result, counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]);
  const bool ok = channels == 4 && dial_result == 0 && counts[0] == 1 && counts[1] == 1 &&
                  counts[2] == 1 && counts[3] == 1 && counts[4] == 1 && counts[5] == 1;
  return ok ? 0 : 1;
}
