// PURPOSE: the smallest vx_diva application. Loads the module by name,
//          starts the engine on the simulated board (by default two line
//          devices of 30 channels each), prints the engine's information
//          record and its channels, and shuts down again.
// USAGE:   board_info [--devices N] [--channels N]   (board_info --help)
//          Exits 2 on a bad option or value, 1 when the module cannot be
//          loaded or the engine does not start or stop cleanly.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "vx_diva/exports/module_loader.h"
#include "vx_diva/sim/dssdk_sim.h"

namespace {

// Every channel object holds its receive ring (640 KiB): the table is kept
// to what a large board carries.
constexpr unsigned max_channels_total = 480;

int show_engine(vx_diva_module& module) {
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

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"board_info: starts vx_diva on the simulated board and prints the engine's "
               "information record and its channels"};
  unsigned devices = 2;
  unsigned channels = 30;
  app.add_option("-d,--devices", devices, "line devices the simulated board reports")
      ->check(CLI::Range(1u, 16u))
      ->capture_default_str();
  app.add_option("-c,--channels", channels, "channels of each line device")
      ->check(CLI::Range(1u, 120u))
      ->capture_default_str();
  try {
    app.parse(argc, argv);
    if (devices * channels > max_channels_total) {
      throw CLI::ValidationError("--devices x --channels",
                                 std::to_string(devices * channels) + " channels, more than " +
                                     std::to_string(max_channels_total));
    }
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }

  // The simulated board: what a real board would report by itself.
  dssdk_sim::set_line_devices(std::vector<dssdk_sim::line_device>(devices, {channels, 1, 0}));

  try {
    vx_diva_module module;
    return show_engine(module);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "board_info: %s\n", e.what());
    return 1;
  }
}
