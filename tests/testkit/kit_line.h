// A small application for the test kit's own tests: one listener per
// channel that streams, can echo what it hears, writes blocks it is given,
// collects digits, hangs up on '#', and can be made to misbehave (sleep in
// a notification, write far ahead of the board).
#ifndef VX_DIVA_TESTS_TESTKIT_KIT_LINE_H
#define VX_DIVA_TESTS_TESTKIT_KIT_LINE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vx_diva/exports/vx_telephonic.h"

namespace kit_test {

constexpr uint32_t block_samples = 160;
constexpr uint16_t block_bytes = 320;

struct line_plan {
  bool echo = false;                  // writes back every block received
  uint32_t blocks_at_connect = 0;     // written at once when connected (value 1000 + k)
  uint32_t sleep_ms_at_connect = 0;   // holds the board's thread this long in the notification
};

// Notifications run on the board's event thread; the test reads the
// atomics, and `digits()` / `received()` under the mutex.
class kit_line final : public virelo::telephonic::channel_listener {
 public:
  kit_line(virelo::telephonic::channel& ch, line_plan plan) : channel_(ch), plan_(plan) { channel_.set_listener(this); }
  ~kit_line() { channel_.set_listener(nullptr); }

  void on_connected() override { start(); }
  void on_incoming_connected(const char*) override { start(); }
  void on_disconnected(int32_t) override { disconnected.fetch_add(1); }
  void on_audio(const void* data, uint32_t length) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto* samples = static_cast<const int16_t*>(data);
      received_.insert(received_.end(), samples, samples + length / 2);
    }
    if (plan_.echo) channel_.write_audio(data, static_cast<uint16_t>(length));
  }
  void on_dtmf(char digit) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      digits_ += digit;
    }
    if (digit == '#') channel_.hangup();
  }

  std::string digits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return digits_;
  }
  std::vector<int16_t> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

  std::atomic<int> connected{0}, disconnected{0};

 private:
  void start() {
    channel_.enable_streaming();
    channel_.enable_dtmf_report();
    if (plan_.sleep_ms_at_connect != 0) std::this_thread::sleep_for(std::chrono::milliseconds(plan_.sleep_ms_at_connect));
    for (uint32_t k = 0; k < plan_.blocks_at_connect; ++k) {
      const std::vector<int16_t> block(block_samples, static_cast<int16_t>(1000 + k));
      channel_.write_audio(block.data(), block_bytes);
    }
    connected.fetch_add(1);
  }

  virelo::telephonic::channel& channel_;
  const line_plan plan_;
  std::mutex mutex_;
  std::string digits_;
  std::vector<int16_t> received_;
};

}  // namespace kit_test

#endif
