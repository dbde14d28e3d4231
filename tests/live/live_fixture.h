// End-to-end set-up on the live simulated board in virtual time: the module
// loaded by name and used through its public interfaces, the board given a
// scenario through DSSDK_SCENARIO and read back through its report.
#ifndef VX_DIVA_TESTS_LIVE_LIVE_FIXTURE_H
#define VX_DIVA_TESTS_LIVE_LIVE_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "vx_diva/exports/module_loader.h"
#include "sim/dssdk_live.h"

namespace live_test {

using nlohmann::json;
using namespace virelo::telephonic;

// What a line of the test application does with a call.
struct line_plan {
  std::vector<uint8_t> greeting;  // written once connected
  bool stream = true;             // enables streaming (and echoes) once connected
  bool echo = true;               // writes back every received block
  bool hangup_on_hash = true;
  std::string voice_file;         // played once connected, if set
};

// A channel's listener. Notifications run on the board's event thread; the
// test thread reads the atomics (acquire: it then reads what the event
// thread wrote before, under `mutex`) and `digits` under `mutex`.
class test_line : public channel_listener {
 public:
  test_line(channel* ch, line_plan plan) : channel_(ch), plan_(std::move(plan)) {}
  virtual ~test_line() = default;  // lines of a suite's own kind are deleted as test_line

  // Event thread.
  void on_connected() override { start(); connected.fetch_add(1, std::memory_order_release); }
  void on_incoming_connected(const char*) override { start(); incoming.fetch_add(1, std::memory_order_release); }
  void on_disconnected(int32_t reason) override {
    last_reason.store(reason, std::memory_order_relaxed);
    disconnected.fetch_add(1, std::memory_order_release);
  }
  void on_audio(const void* data, uint32_t length) override {
    audio.fetch_add(1, std::memory_order_release);
    if (plan_.echo) channel_->write_audio(data, static_cast<uint16_t>(length));
  }
  void on_dtmf(char digit) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      digits_ += digit;
    }
    if (digit == '#' && plan_.hangup_on_hash) channel_->hangup();
  }

  std::string digits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return digits_;
  }

  std::atomic<int> connected{0}, incoming{0}, disconnected{0}, last_reason{0};
  std::atomic<uint64_t> audio{0};

 private:
  void start() {
    if (plan_.stream) channel_->enable_streaming();
    channel_->enable_dtmf_report();
    if (!plan_.voice_file.empty()) channel_->send_voice_file(plan_.voice_file.c_str(), false, 0);
    for (std::size_t at = 0; at < plan_.greeting.size(); at += 320) {
      const std::size_t n = plan_.greeting.size() - at < 320 ? plan_.greeting.size() - at : 320;
      channel_->write_audio(plan_.greeting.data() + at, static_cast<uint16_t>(n));
    }
  }

  channel* const channel_;
  const line_plan plan_;
  std::mutex mutex_;
  std::string digits_;
};

class live_board_test : public ::testing::Test {
 protected:
  // A virtual-time scenario: the given keys over these defaults.
  static json scenario(json keys) {
    json s = {{"clock", "virtual"}, {"line_devices", json::array({{{"channels", 4}}})}};
    s.update(keys);
    return s;
  }

  // Starts the engine on the scenario and attaches a line to every channel.
  void start(const json& s, const line_plan& plan = {}) {
    set_scenario(s.dump());
    engine_ = create_engine();
    ASSERT_EQ(engine_->initialize(), 0);
    for (uint32_t i = 0; channel* ch = engine_->get_channel(i); ++i) {
      lines_.push_back(make_line(ch, plan));
      ch->set_listener(lines_.back().get());
    }
  }

  // How the engine is made and erased: by default through the module loaded
  // by name; a suite that links the module's code itself (to look at its
  // pool) makes its own.
  virtual engine* create_engine() { return module_.create(); }
  virtual void erase_engine(engine* e) { module_.erase(e); }
  virtual std::unique_ptr<test_line> make_line(channel* ch, const line_plan& plan) {
    return std::make_unique<test_line>(ch, plan);
  }

  channel* line(uint32_t i) { return engine_->get_channel(i); }
  test_line& listener(uint32_t i) { return *lines_.at(i); }

 public:
  static json report() {
    std::string text(1 << 16, '\0');
    for (;;) {
      const size_t n = dssdk_live_report(&text[0], text.size());
      if (n < text.size()) {
        text.resize(n);
        return json::parse(text);
      }
      text.assign(n + 4096, '\0');
    }
  }

  // Polls until pred() holds; false after about 30 s of real time.
  template <typename Pred>
  static bool eventually(Pred pred) {
    for (int i = 0; i < 30000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
  }

 protected:
  bool board_done() {
    return eventually([] { return report().value("done", false); });
  }

  // Erases the engine; the board's final report, after the checks every run
  // must pass: no contract violation, no handle left open, nothing corrupted.
  json finish() {
    erase_engine(engine_);
    engine_ = nullptr;
    json r = report();
    EXPECT_EQ(r["violations"], json::array());
    EXPECT_EQ(r["open_calls"], 0);
    EXPECT_EQ(r["registered"], false);
    EXPECT_EQ(r["blocks_corrupted"], 0);
    return r;
  }

  void TearDown() override {
    if (engine_ != nullptr) erase_engine(engine_);
    set_scenario("");
  }

 public:
  static void set_scenario(const std::string& text) {
#if defined(_WIN32)
    _putenv_s("DSSDK_SCENARIO", text.c_str());  // "" removes it
#else
    if (text.empty())
      unsetenv("DSSDK_SCENARIO");
    else
      setenv("DSSDK_SCENARIO", text.c_str(), 1);
#endif
  }

 protected:
  vx_diva_module module_;
  engine* engine_ = nullptr;
  std::vector<std::unique_ptr<test_line>> lines_;
};

// The closed call of the report whose key equals value.
inline json call_where(const json& r, const char* key, const json& value) {
  for (const auto& c : r["calls"]) {
    if (c[key] == value) return c;
  }
  return json();
}

}  // namespace live_test

#endif
