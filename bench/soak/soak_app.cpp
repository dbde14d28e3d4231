// The soak's listeners.
#include "soak_app.h"

#include <cstring>

#include "telephonic/channel.h"
#include "telephonic/channel_listener.h"

namespace soak {

namespace {
// Gives each channel a listener that echoes its audio and counts what happens. The greeting and
// the echoes share write(), which sorts each result into written or refused. All listeners add to
// the one set of counters owned by soak_app.
constexpr uint16_t block_bytes = 320;
}

// Every notification runs on the board's event thread and calls only this
// line's own channel.
class soak_app::line : public virelo::telephonic::channel_listener {
 public:
  line(virelo::telephonic::channel* own, app_counters& figures) : own_(own), figures_(figures) {
    // The cast wraps modulo 256: i = 18 gives 254, i = 19 gives 261 - 256 = 5.
    for (uint16_t i = 0; i < block_bytes; ++i) greeting_[i] = static_cast<uint8_t>(0x80 + i * 7);
  }

  void on_incoming_connected(const char*) override {
    figures_.answered.fetch_add(1, std::memory_order_relaxed);
    own_->enable_streaming();
    own_->enable_dtmf_report();
    write(greeting_, block_bytes);
  }
  void on_disconnected(int32_t) override { figures_.disconnected.fetch_add(1, std::memory_order_relaxed); }
  void on_audio(const void* data, uint32_t length) override {
    figures_.audio_in.fetch_add(1, std::memory_order_relaxed);
    // Capped before narrowing to 16 bits; otherwise 65537 would become 1.
    write(data, static_cast<uint16_t>(length > 640 ? 640 : length));
  }
  void on_dtmf(char digit) override {
    figures_.digits.fetch_add(1, std::memory_order_relaxed);
    if (digit != '#') return;
    own_->hangup();
    figures_.hung_up.fetch_add(1, std::memory_order_relaxed);
  }

 private:
  void write(const void* data, uint16_t length) {
    if (own_->write_audio(data, length) == 0)
      figures_.written.fetch_add(1, std::memory_order_relaxed);
    else
      figures_.refused.fetch_add(1, std::memory_order_relaxed);
  }

  virelo::telephonic::channel* const own_;
  app_counters& figures_;
  uint8_t greeting_[block_bytes];
};

soak_app::soak_app(virelo::telephonic::engine* engine) {
  // Stops at the first index with no channel.
  for (uint32_t i = 0; virelo::telephonic::channel* c = engine->get_channel(i); ++i) {
    lines_.push_back(std::make_unique<line>(c, figures_));
    // The channel gets a raw pointer; it stays valid as lines_ grows, because only the unique_ptrs
    // move.
    c->set_listener(lines_.back().get());
  }
}

// Defined here, where line is complete, as deleting through unique_ptr requires.
soak_app::~soak_app() = default;

}  // namespace soak
