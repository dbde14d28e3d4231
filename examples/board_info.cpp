// PURPOSE: the smallest vx_diva application. Loads the module by name,
//          starts the engine on whatever board libdssdk gives it (the
//          simulated board's default: two line devices of 30 channels, or
//          the scenario named by DSSDK_SCENARIO), prints the engine's
//          information record and its channels, and shuts down again.
// USAGE:   board_info
#include <cstdio>

#include "module_loader.h"

int main() {
  vx_diva_module module;
  virelo::telephonic::engine* engine = module.create();
  if (engine->initialize() != 0) {
    std::fprintf(stderr, "initialize failed\n");
    module.erase(engine);
    return 1;
  }

  const virelo::telephonic::engine_info* info = engine->get_info();
  std::printf("engine: name \"%s\", kind %u\n", info->name, info->kind);
  std::printf("line devices: %u\n", info->line_device_count);
  std::printf("channels: %u\n", info->channel_count);

  unsigned idle = 0;
  for (unsigned i = 0; engine->get_channel(i) != nullptr; ++i) {
    if (engine->get_channel(i)->get_state() == virelo::telephonic::state_idle) ++idle;
  }
  std::printf("idle channels: %u\n", idle);

  module.erase(engine);
  return 0;
}
