// The soak's application: one listener per channel. Each call it is offered
// (the module answers it) gets streaming and digit reports, a greeting block,
// every received block echoed back, and a hangup when the caller presses
// '#'. Everything it does runs inside the notifications, on the board's
// event thread, so a run in virtual time is the same every time.
//
// Concurrency contract: the counters are atomics written by the event
// thread and read by the main thread for the progress and the summary
// (relaxed: figures, not guards).
#ifndef VX_DIVA_BENCH_SOAK_SOAK_APP_H
#define VX_DIVA_BENCH_SOAK_SOAK_APP_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "telephonic/engine.h"

namespace soak {

struct app_counters {
  std::atomic<uint64_t> answered{0};      // on_incoming_connected
  std::atomic<uint64_t> hung_up{0};       // by us, after '#'
  std::atomic<uint64_t> disconnected{0};  // by the far end
  std::atomic<uint64_t> audio_in{0};      // on_audio
  std::atomic<uint64_t> written{0};       // write_audio accepted
  std::atomic<uint64_t> refused{0};       // write_audio refused
  std::atomic<uint64_t> digits{0};        // on_dtmf
};

class soak_app {
 public:
  // Attaches a listener to every channel of the initialized engine. Erase
  // the engine before destroying the application.
  explicit soak_app(virelo::telephonic::engine* engine);
  ~soak_app();
  soak_app(const soak_app&) = delete;
  soak_app& operator=(const soak_app&) = delete;

  app_counters& figures() { return figures_; }

  class line;

 private:
  std::vector<std::unique_ptr<line>> lines_;
  app_counters figures_;
};

}  // namespace soak

#endif
