// PURPOSE: the smallest vx_diva application. Loads the module by name,
//          starts the engine on the simulated board (two line devices of
//          30 channels each), prints the engine's information record and its
//          channels, and shuts down again.
// USAGE:   board_info [devices [channels-per-device]]
//          (scripts/demo builds and runs it)
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vx_diva/exports/module_loader.h"
#include "vx_diva/sim/dssdk_sim.h"

int main(int argc, char** argv) {
  const unsigned devices = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 2;
  const unsigned channels = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 30;

  // The simulated board: what a real board would report by itself.
  dssdk_sim::set_line_devices(std::vector<dssdk_sim::line_device>(devices, {channels, 1, 0}));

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
  std::printf("shut down: %s\n", dssdk_sim::registered() ? "still registered" : "clean");
  return dssdk_sim::violations().empty() && !dssdk_sim::registered() ? 0 : 1;
}
