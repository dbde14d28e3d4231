// What the cookbook's applications share, kept to the few things every one
// of them needs: the module loaded by name with its engine started, the
// audio format of a block, a generated tone, a mailbox that carries what a
// listener saw on the board's event thread to the main thread, and the
// process-wide "stop" of Ctrl-C. Header-only; uses only the installed
// public headers and the standard library.
//
// Threads: the module starts none. Listener notifications run on the
// board's event thread and should return quickly, so the applications do
// their printing on the main thread, from what the mailbox brings.
#ifndef VX_DIVA_EXAMPLES_COOKBOOK_COOKBOOK_H
#define VX_DIVA_EXAMPLES_COOKBOOK_COOKBOOK_H

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "vx_diva/exports/module_loader.h"

namespace cookbook {

// The board's audio: 16-bit signed little-endian mono at 8 kHz, one block
// every 20 ms each way.
constexpr uint32_t sample_rate = 8000;
constexpr uint32_t block_samples = 160;
constexpr uint16_t block_bytes = block_samples * sizeof(int16_t);

inline double seconds_of(uint64_t samples) { return static_cast<double>(samples) / sample_rate; }

// A sine tone of the given length, whole blocks of it.
inline std::vector<int16_t> tone(double hz, double seconds, double amplitude = 6000.0) {
  const double pi = 3.14159265358979323846;
  const auto blocks = static_cast<std::size_t>(std::ceil(seconds * sample_rate / block_samples));
  std::vector<int16_t> samples(blocks * block_samples);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(amplitude * std::sin(2 * pi * hz * static_cast<double>(i) / sample_rate));
  return samples;
}

// The module (loaded by name: libvx_diva.so.0, vx_diva.dll) and its engine,
// initialized. Erased when the session goes: destroy the application's
// listeners first (each detaching itself), as the cookbook's lines do by
// being declared after their session.
class session {
 public:
  // Throws std::runtime_error when the module does not load or the engine
  // does not start (the board says why on standard error).
  session() : engine_(module_.create()) {
    if (engine_->initialize() != 0) {
      module_.erase(engine_);
      throw std::runtime_error("the engine did not start");
    }
  }
  ~session() { module_.erase(engine_); }
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  virelo::telephonic::engine& engine() { return *engine_; }
  uint32_t channels() { return engine_->get_info()->channel_count; }

 private:
  vx_diva_module module_;
  virelo::telephonic::engine* engine_;
};

// Set by Ctrl-C (SIGINT) once catch_interrupt has run.
inline std::atomic<bool>& interrupted() {
  static std::atomic<bool> flag{false};
  return flag;
}
inline void catch_interrupt() {
  interrupted();  // made before the handler can touch it
  std::signal(SIGINT, [](int) { interrupted().store(true); });
}

// Messages from the event thread to the main thread, in order.
template <typename T>
class mailbox {
 public:
  void post(T message) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(std::move(message));
    }
    ready_.notify_one();
  }
  // The next message: false when none came by the deadline or Ctrl-C was
  // pressed. (Waits in short steps, so that Ctrl-C is seen.)
  bool take(T& message, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (messages_.empty()) {
      if (interrupted().load() || std::chrono::steady_clock::now() >= deadline) return false;
      ready_.wait_for(lock, std::chrono::milliseconds(100));
    }
    message = std::move(messages_.front());
    messages_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> messages_;
};

// When a run of `timeout_s` real seconds ends (0: it never does).
inline std::chrono::steady_clock::time_point deadline_after(double timeout_s) {
  if (timeout_s <= 0) return std::chrono::steady_clock::time_point::max();
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout_s));
}

}  // namespace cookbook

#endif
