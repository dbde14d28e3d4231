// The fuzzed application's listener: runs its program from inside
// notifications (acting on channels, the engine, or throwing), and reports a
// call made after the application freed it.
//
// Thread: every notification runs on the event thread that delivers it;
// program() runs on the main thread, also while a notification runs, so the
// program is guarded by its own mutex, never held while acting.
#ifndef VX_DIVA_TESTS_FUZZ_HARNESS_FUZZ_LISTENER_H
#define VX_DIVA_TESTS_FUZZ_HARNESS_FUZZ_LISTENER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "harness/record.h"
#include "telephonic/channel_listener.h"

namespace vx_fuzz {

class player;

// What a programmed listener throws.
struct listener_exception {};

class fuzz_listener final : public virelo::telephonic::channel_listener {
 public:
  fuzz_listener(player& owner, uint32_t index) : owner_(owner), index_(index) {}

  void program(const program_entry& entry);
  // The application has freed it: any later notification is a fault.
  void free() { freed_.store(true); }

  void on_connected() override { heard(notification::connected); }
  void on_incoming_connected(const char* text) override;
  void on_disconnected(int32_t reason) override;
  void on_audio(const void* data, uint32_t length) override;
  void on_dtmf(char) override { heard(notification::dtmf); }
  void on_event23_streaming() override { heard(notification::event23_streaming); }
  void on_event23() override { heard(notification::event23); }
  void on_event24() override { heard(notification::event24); }

 private:
  void heard(notification what);

  player& owner_;
  const uint32_t index_;  // the channel it was attached to, in the table
  std::atomic<bool> freed_{false};
  std::mutex mutex_;
  std::vector<program_entry> program_;  // mutex_
};

}  // namespace vx_fuzz

#endif
