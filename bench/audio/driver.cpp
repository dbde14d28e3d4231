// The engine on the simulated board, for the benchmark's runs (driver.h).
#include "driver.h"

#include <string>

#include "exports/vx_telephonic.h"
#include "pool/pool_factory.h"
#include "pool/pool_factory.h"
#include "telephonic/channel_imp.h"

namespace audio_bench {

event_callback volatile module_callback = &vx_diva_on_board_event;
uint8_t incoming_block[block_bytes];
module_board board;

bool module_board::open(unsigned channels) {
  if (engine_ != nullptr && endpoints_.size() == channels) return false;
  close();
  dssdk_sim::reset();
  dssdk_sim::set_logging(false);  // nothing appended to the log per call
  dssdk_sim::set_line_devices({{channels, 1, 0}});

  struct made_call {
    void* call;
    void* context;
  };
  std::vector<made_call> made;
  dssdk_sim::set_hook("DivaCreateCall", [&made](const dssdk_sim::board_call& entry) {
    made.push_back({entry.handle, entry.context});
  });
  struct hook_off {
    ~hook_off() { dssdk_sim::set_hook("DivaCreateCall", nullptr); }
  } remove_hook;

  engine_ = vx_telephonic_engine_create();
  if (engine_->initialize() != 0) throw std::runtime_error("engine::initialize failed");
  const virelo::telephonic::engine_info* info = engine_->get_info();
  if (info == nullptr || info->channel_count != channels)
    throw std::runtime_error("the engine did not make the channels asked for");
  endpoints_.reserve(channels);
  for (unsigned i = 0; i < channels; ++i) {
    virelo::telephonic::channel* ch = engine_->get_channel(i);
    const std::size_t before = made.size();
    if (ch == nullptr || ch->dial("1") != 0 || made.size() != before + 1)
      throw std::runtime_error("dial failed on channel " + std::to_string(i));
    endpoints_.push_back({ch, made.back().call, made.back().context});
  }
  touch_receive_rings();
  grow_pool(channels);
  return true;
}

void module_board::close() {
  if (engine_ == nullptr) return;
  vx_telephonic_engine_erase(engine_);
  engine_ = nullptr;
  endpoints_.clear();
}

// The scripted board copies every received block into the channel's ring:
// with nothing queued to send, each data-available event receives exactly
// one block and stops, so a full turn of the ring brings its memory in, and
// its index back to where it started. The quiet board writes nothing there.
void module_board::touch_receive_rings() {
  if (opts.quiet_board) return;
  constexpr uint32_t ring = virelo::telephonic::receive_ring_blocks;
  for (const endpoint& e : endpoints_) {
    dssdk_sim::queue_receive(e.call, incoming_block, block_bytes, ring);
    for (uint32_t i = 0; i < ring; ++i)
      module_callback(nullptr, virelo::board::event_data_available, e.context, 0);
    if (dssdk_sim::receive_waiting(e.call) != 0)
      throw std::runtime_error("the receive ring was not filled as expected");
  }
}

lent_buffers::lent_buffers(unsigned count)
    : pool_(virelo::pool_factory::instance()->get_pool<virelo::telephonic::audio_buffer>()) {
  items_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    virelo::telephonic::audio_buffer* item = pool_ != nullptr ? pool_->create() : nullptr;
    if (item == nullptr) {
      for (virelo::telephonic::audio_buffer* taken : items_) pool_->destroy(taken);
      throw std::runtime_error("the pool gave no buffer");
    }
    items_.push_back(item);
  }
}

lent_buffers::~lent_buffers() { give_back(); }

void lent_buffers::give_back() noexcept {
  for (virelo::telephonic::audio_buffer* item : items_) pool_->destroy(item);
  items_.clear();
}

void module_board::grow_pool(unsigned channels) {
  // Per channel: max_lead written and not taken, at most three sent and not
  // confirmed, and one in flight. Beside them every thread may keep some
  // dozens of idle bookkeeping chunks and two magazines of buffers, and the
  // depot of the buffer cache its bound of full magazines.
  const unsigned threads = opts.max_writers + 1;
  const unsigned cache = unsigned(virelo::magazine_depot::bound * virelo::magazine::capacity);
  const lent_buffers grown(channels * (max_lead + 4) + (128 + 64) * threads + cache);
}

}  // namespace audio_bench
