// What both consumer programs do with the installed package, on the installed
// stand-in board: start the engine on one line device of four channels, dial
// on the first channel and hang up, then shut down. The programs differ only
// in how they reach the module's entry points: linked, or loaded by name.
#ifndef VX_DIVA_PACKAGE_APPLICATION_H
#define VX_DIVA_PACKAGE_APPLICATION_H

#include <cstdio>

#include "vx_diva/exports/vx_telephonic.h"
#include "vx_diva/sim/dssdk_sim.h"

// Prints what went wrong and returns 1, or returns 0 when everything did
// what the module promises.
inline int run_application(const char* how, vx_telephonic_engine_create_fn create,
                           vx_telephonic_engine_erase_fn erase) {
  using namespace virelo::telephonic;
  dssdk_sim::set_line_devices({{4, 1, 0}});

  int failures = 0;
  auto expect = [&failures, how](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "%s: %s\n", how, what);
      ++failures;
    }
  };

  engine* e = create();
  expect(e != nullptr, "no engine");
  if (e == nullptr) return 1;
  expect(e->initialize() == 0, "initialize failed");
  expect(e->get_info()->channel_count == 4, "not 4 channels");
  channel* line = e->get_channel(0);
  expect(line != nullptr && e->get_channel(4) == nullptr, "wrong channel table");
  if (line != nullptr) {
    expect(line->dial("0301234567") == 0, "dial failed");
    expect(line->get_state() == state_in_call, "no call after dial");
    line->hangup();
    expect(line->get_state() == state_idle, "call still held after hangup");
  }
  erase(e);
  expect(!dssdk_sim::registered(), "still registered with the board");
  expect(dssdk_sim::open_calls() == 0, "a call was left open");
  expect(dssdk_sim::violations().empty(), "the board contract was broken");

  if (failures == 0) std::printf("%s: 4 channels, dialled and hung up, shut down clean\n", how);
  return failures == 0 ? 0 : 1;
}

#endif
