// A test fixture that runs the module against the scripted board: fresh
// simulator per test, an engine made through the entry points, and at the
// end the board contract checked (no violation, every call closed, every
// registration undone).
#ifndef VX_DIVA_TESTS_TELEPHONIC_BOARD_FIXTURE_H
#define VX_DIVA_TESTS_TELEPHONIC_BOARD_FIXTURE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "exports/vx_telephonic.h"
#include "sim/dssdk_sim.h"
#include "telephonic/channel_imp.h"

namespace vx_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using virelo::telephonic::channel;
using virelo::telephonic::channel_imp;
using virelo::telephonic::channel_listener;
using virelo::telephonic::engine;
using virelo::telephonic::state_idle;
using virelo::telephonic::state_in_call;

// Records every notification as a line of text, and runs an optional action
// inside each (to hang up, dial, terminate ... from inside a notification).
class recording_listener : public channel_listener {
 public:
  std::function<void()> on_connected_do, on_incoming_connected_do, on_audio_do,
      on_disconnected_do, on_dtmf_do;

  void on_connected() override { note("connected", on_connected_do); }
  void on_incoming_connected(const char* text) override {
    last_text = text;
    note("incoming_connected(\"" + std::string(text) + "\")", on_incoming_connected_do);
  }
  void on_disconnected(int32_t reason) override {
    note("disconnected(" + std::to_string(reason) + ")", on_disconnected_do);
  }
  void on_audio(const void* data, uint32_t length) override {
    last_audio = data;
    audio_bytes.emplace_back(static_cast<const char*>(data), length);
    note("audio(" + std::to_string(length) + ")", on_audio_do);
  }
  void on_dtmf(char digit) override {
    note("dtmf(" + std::to_string(static_cast<unsigned char>(digit)) + ")", on_dtmf_do);
  }
  void on_event23_streaming() override { note("event23_streaming", nullptr); }
  void on_event23() override { note("event23", nullptr); }
  void on_event24() override { note("event24", nullptr); }

  std::vector<std::string> heard() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }

  const char* last_text = nullptr;
  const void* last_audio = nullptr;
  std::vector<std::string> audio_bytes;

 private:
  void note(const std::string& line, const std::function<void()>& action) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      heard_.push_back(line);
    }
    if (action) action();
  }
  std::mutex mutex_;
  std::vector<std::string> heard_;
};

class board_test : public ::testing::Test {
 protected:
  void SetUp() override { dssdk_sim::reset(); }

  void TearDown() override {
    vx_telephonic_engine_erase(vx_telephonic_engine_create());
    EXPECT_THAT(dssdk_sim::violations(), ::testing::IsEmpty());
    EXPECT_EQ(dssdk_sim::open_calls(), 0u) << "every call handle is closed";
    EXPECT_FALSE(dssdk_sim::registered()) << "every registration is undone";
    EXPECT_EQ(dssdk_sim::registrations(), dssdk_sim::unregistrations());
  }

  // A running engine on the given line devices; the log starts empty after.
  engine* start(std::vector<dssdk_sim::line_device> devices) {
    dssdk_sim::set_line_devices(std::move(devices));
    engine* e = vx_telephonic_engine_create();
    EXPECT_EQ(e->initialize(), 0);
    dssdk_sim::clear_log();
    return e;
  }

  // A running engine with `count` channels on one device.
  engine* start_channels(uint32_t count) { return start({{count, 1, 0}}); }

  static channel_imp* imp(channel* c) { return static_cast<channel_imp*>(c); }

  // The context the board was given for the channel's current call (every
  // event of that call carries it); null while the channel is idle.
  static void* ctx(channel* c) { return imp(c)->call_context(); }

  // The context the board was given with call (DivaCreateCall or
  // DivaAnswer), for events of a call the channel may no longer hold.
  static void* context_of(void* call) {
    void* context = nullptr;
    for (const dssdk_sim::board_call& entry : dssdk_sim::log()) {
      if (entry.op == "DivaCreateCall" && entry.handle == call) context = entry.context;
      if (entry.op == "DivaAnswer" && entry.handle == call)
        context = entry.context;
    }
    return context;
  }

  // The call handle the channel was last given by DivaCreateCall.
  static void* last_created_call() {
    void* call = nullptr;
    for (const dssdk_sim::board_call& entry : dssdk_sim::log())
      if (entry.op == "DivaCreateCall" && entry.result == 0) call = entry.handle;
    return call;
  }
};

// A running engine of two channels; the tests work on the first.
class channel_board_test : public board_test {
 protected:
  void SetUp() override {
    board_test::SetUp();
    e = start_channels(2);
    c = e->get_channel(0);
  }
  engine* e = nullptr;
  channel* c = nullptr;
};

}  // namespace vx_test

#endif
