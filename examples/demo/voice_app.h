// The demo's voice application: one listener per channel. Offered calls
// are answered by the module; the application then plays a greeting with
// write_audio, echoes what the caller says, collects digits up to '#' and
// hangs up. Dialled calls go the same way, except the one that plays a
// voice file instead.
//
// Concurrency contract: each line's call state is touched only on the
// board's event thread (its notifications), and by the main thread before
// it dials on that line, which happens-before the call's first notification
// (through the board's own locks). The counters are atomics read by the main
// thread for the progress line (relaxed: they are figures, not guards);
// `digits` is guarded by its mutex.
#ifndef VX_DIVA_EXAMPLES_DEMO_VOICE_APP_H
#define VX_DIVA_EXAMPLES_DEMO_VOICE_APP_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "call_totals.h"
#include "vx_diva/telephonic/engine.h"

namespace demo {

struct counters {
  std::atomic<uint64_t> incoming{0};   // on_incoming_connected
  std::atomic<uint64_t> connected{0};  // on_connected
  std::atomic<uint64_t> active{0};     // calls in progress
  std::atomic<uint64_t> done{0};       // calls ended
  std::atomic<uint64_t> hung_up{0};    // by the application, after '#'
  std::atomic<uint64_t> reason_1{0};   // on_disconnected(1)
  std::atomic<uint64_t> reason_2{0};   // on_disconnected(2)
  std::atomic<uint64_t> audio{0};      // on_audio
  std::atomic<uint64_t> written{0};    // write_audio accepted
  std::atomic<uint64_t> refused{0};    // write_audio refused
  std::atomic<uint64_t> digits{0};     // on_dtmf
  std::atomic<uint64_t> voice_files{0};  // send_voice_file accepted
};

class voice_app {
 public:
  // Attaches a listener to every channel of the initialized engine.
  // voice_file: what the voice-file call plays ("" for none). Erase the
  // engine before destroying the application: the listeners stay attached.
  voice_app(virelo::telephonic::engine* engine, std::string voice_file);
  ~voice_app();
  voice_app(const voice_app&) = delete;
  voice_app& operator=(const voice_app&) = delete;

  // Main thread: dials number on channel index; plays_voice_file marks the
  // call that plays the voice file instead of greeting and echo. The
  // board's result.
  uint32_t dial(uint32_t index, const char* number, bool plays_voice_file);

  std::size_t lines() const { return lines_.size(); }
  counters& figures() { return figures_; }
  // Every call's report, summed (each channel's call observer).
  call_totals& totals() { return totals_; }
  // How many calls collected each string of digits ("#" included when
  // pressed), over the calls that had any: a table as long as there are
  // different strings, not calls.
  std::map<std::string, uint64_t> digits();
  // How each dialled number's call went: "connected", or "not connected, "
  // and the board's cause ("busy", "no answer", "unknown number", "normal
  // clearing", "cause N").
  std::map<std::string, std::string> dial_outcomes();

  class line;

 private:
  friend class line;
  void finished_digits(const std::string& digits);
  void dial_outcome(const std::string& number, const std::string& outcome);

  std::vector<std::unique_ptr<line>> lines_;
  std::string voice_file_;
  std::vector<int16_t> greeting_;
  counters figures_;
  call_totals totals_;
  std::mutex mutex_;
  std::map<std::string, uint64_t> digits_;
  std::map<std::string, std::string> outcomes_;
};

}  // namespace demo

#endif
