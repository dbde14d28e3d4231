// The channel's simple operations, hangup and the operations that hand a
// request straight to the board.
#include "telephonic/channel_imp.h"

#include <cstring>

#include "board/traced_calls.h"
#include "pool/pool_factory.h"
#include "telephonic/dispatch_gate.h"
#include "telephonic/spin_wait.h"

namespace virelo {
namespace telephonic {

namespace {
// The cache in front of the audio pool, where the channel's blocks come
// from; null without one (then every write is refused).
buffer_cache<audio_buffer>* audio_cache() {
  return cache_of(pool_factory::instance()->get_pool<audio_buffer>());
}
}  // namespace

channel_imp::channel_imp(session_ptr session, uint32_t index)
    : session_(std::move(session)), index_(index), blocks_cache_(audio_cache()) {}

namespace {
// Every operation of the channel interface below is a user of the channel
// for its length (channel_users.h).
constexpr uint64_t operation = channel_users::operation;

// How deep this thread is inside observer notifications. Constant-
// initialised and trivially destructible, as the dispatch gate's depth.
thread_local uint32_t observer_depth = 0;

// One observer notification on this thread, from its start to its end.
class observer_scope {
 public:
  observer_scope() noexcept : depth_(&observer_depth) { ++*depth_; }
  ~observer_scope() { --*depth_; }
  observer_scope(const observer_scope&) = delete;
  observer_scope& operator=(const observer_scope&) = delete;

 private:
  uint32_t* depth_;
};

uint32_t clamp32(uint64_t n) noexcept { return n > UINT32_MAX ? UINT32_MAX : uint32_t(n); }

// The observer's slots the module knows: on_call_ended, on_board_event.
constexpr uintptr_t observer_slot_bits = 3;
static_assert(alignof(call_observer) > observer_slot_bits, "the slot count fits below the pointer");
}  // namespace

// The last user, on its thread: no other user is left, so the observer is
// told without counting an event.
channel_imp::~channel_imp() {
  if (const call_ptr c = call_slot_.load()) {
    (void)retire([this, &c] { return taken_out(c); }, call_end_terminate, false);
  }
  release_parked();  // none are left once the events have ended; kept sound
}

// Out of line: every user's release is on the block's path, the last one
// is not.
void channel_imp::last_user_gone() noexcept {
  // Seq_cst: pairs with the write's count, so either it is seen here or it
  // began after the last user let go (the application's error).
  std::atomic_thread_fence(std::memory_order_seq_cst);
  spin_wait([this] { return !send_queue.producing_now(); });
  delete this;
}

call_ptr channel_imp::taken_out(const call_ptr& c) {
  return call_slot_.remove_if(c, [this] { clear_call_flags(); }) ? c : call_ptr();
}

bool channel_imp::inside_observer() noexcept { return observer_depth != 0; }

// Any thread. Sequentially consistent: pairs with the event's count in the
// users word, and the event thread that loads the new listener sees it
// whole. On an application thread it waits for the events that may still
// call the listener replaced; on the event thread it does not wait: every
// event in progress is its own thread's (the board has one event thread),
// and would never end while it waited.
// An offer's claim that read the listener before the store has put its
// call in once the slot's change in progress is over.
void channel_imp::set_listener(channel_listener* l) {
  const use in_use(*this, operation);
  listener.store(l, std::memory_order_seq_cst);
  call_slot_.wait_for_changes();
  if (dispatch_gate::inside_event() || inside_observer()) return;
  spin_wait([this] { return !users_.events_in_progress(); });
}

// Any thread; waits as set_listener does (the observer's notifications on
// application threads count as events too).
void channel_imp::set_call_observer(call_observer* o, uint32_t slot_count) {
  const use in_use(*this, operation);
  const uintptr_t slots = slot_count < observer_slot_bits ? slot_count : observer_slot_bits - 1;
  const uintptr_t word =
      o != nullptr && slots != 0 ? (reinterpret_cast<uintptr_t>(o) | slots) : uintptr_t(0);
  observer_.store(word, std::memory_order_seq_cst);
  if (dispatch_gate::inside_event() || inside_observer()) return;
  spin_wait([this] { return !users_.events_in_progress(); });
}

call_observer* channel_imp::observer_for(uint32_t slot) const noexcept {
  const uintptr_t word = observer_.load(std::memory_order_seq_cst);
  if ((word & observer_slot_bits) <= slot) return nullptr;
  return reinterpret_cast<call_observer*>(word & ~observer_slot_bits);
}

void channel_imp::tell_call_ended(const call_report& report, bool as_user) {
  // Counted before the observer is loaded (channel_users.h), so that
  // set_call_observer either is seen here or waits for this.
  if (as_user) users_.add(channel_users::event);
  if (call_observer* const o = observer_for(0)) {
    const observer_scope inside;
    notify([o, &report] { o->on_call_ended(&report); });
  }
  // Never the last user (the caller is one too), but maybe the channel's
  // last event: then the calls parked meanwhile go too.
  if (as_user) release(channel_users::event);
}

// Any thread: accepted from now on, or refused: a claim that read the old
// value has put its call in once the slot's change in progress is over.
void channel_imp::set_accept_offers(bool accept) {
  const use in_use(*this, operation);
  accept_offers_.store(accept, std::memory_order_seq_cst);
  call_slot_.wait_for_changes();
}

void channel_imp::set_audio_queue_limit(uint32_t blocks) {
  const use in_use(*this, operation);
  queue_limit_.store(blocks, std::memory_order_relaxed);
}

queue_counts channel_imp::counts_now() const noexcept {
  queue_counts counts;
  counts.written = send_queue.pushed();
  counts.flushed = flushed_.load(std::memory_order_relaxed);
  counts.refused = refused_.load(std::memory_order_relaxed);
  return counts;
}

void channel_imp::make_report(const call& c, int64_t ended_ns, call_report& r) const {
  r = call_report{};
  r.size = sizeof r;
  r.kind = c.offered() ? call_kind_offered : call_kind_dialled;
  c.figures.fill(r, ended_ns);
  r.cause = c.cause();
  const queue_counts now = counts_now();
  const queue_counts& start = c.figures.start();
  r.written = clamp32(now.written - start.written);
  r.flushed = clamp32(now.flushed - start.flushed);
  r.refused = clamp32(now.refused - start.refused);
  r.at_board = clamp32(c.at_board());
}

// Any thread: the current call's report, or the last ended call's. The
// report lock orders this against the steps that take a call out (each
// marks its call ended under it), so a call seen here not ended is still
// the channel's.
void channel_imp::get_call_report(call_report* out) {
  if (out == nullptr) return;
  const use in_use(*this, operation);
  uint32_t size = 0;
  std::memcpy(&size, out, sizeof size < sizeof *out ? sizeof size : sizeof *out);
  if (size < sizeof size) return;
  call_report report;
  for (;;) {
    const call_ptr c = call_slot_.load();  // let go of outside the lock
    const spin_lock::guard one(report_lock_);
    if (c && !c->ended()) {
      make_report(*c, 0, report);
      break;
    }
    if (!c && !call_slot_.has_call()) {
      report = last_report_;
      break;
    }
    // The call changed in between: read it again.
  }
  const uint32_t n = size < sizeof report ? size : uint32_t(sizeof report);
  report.size = n;
  std::memcpy(out, &report, n);
}


int32_t channel_imp::get_state() {
  const use in_use(*this, operation);
  return call_slot_.has_call() ? state_in_call : state_idle;
}

bool channel_imp::get_flag() { return false; }

int32_t channel_imp::get_kind() { return 2; }

// get_flag and get_kind touch nothing of the channel: no user needed.
void channel_imp::set_tag(uint32_t value) {
  const use in_use(*this, operation);
  tag.store(value, std::memory_order_release);
}

uint32_t channel_imp::get_tag() {
  const use in_use(*this, operation);
  return tag.load(std::memory_order_acquire);
}

uint32_t channel_imp::get_cause() {
  const use in_use(*this, operation);
  return call_slot_.cause();
}

void channel_imp::enable_streaming() {
  const use in_use(*this, operation);
  streaming.store(true, std::memory_order_release);
}

// Any thread: ends the call the channel holds now; on an idle channel the
// flags are cleared all the same. A call that another thread put in
// meanwhile is left alone, flags and all.
void channel_imp::hangup() {
  const use in_use(*this, operation);
  end_current(call_end_hangup);
}

// Terminate's thread, while the table still holds the channel.
void channel_imp::end_for_terminate() { end_current(call_end_terminate); }

void channel_imp::end_current(call_end how) {
  if (const call_ptr c = call_slot_.load()) {
    (void)end_call(c, how);
  } else {
    call_slot_.if_idle([this] { clear_call_flags(); });
  }
}

bool channel_imp::end_call(const call_ptr& c, call_end how, media stops) {
  // A call that has left the channel already is closing: nothing to stop.
  if (!c || c->ended()) return false;
  if (stops == media::stop) {
    (void)DivaReportDTMF(c->handle(), 0);
    (void)DivaStopSendingVoiceFile(c->handle());
  }
  return retire([this, &c] { return taken_out(c); }, how);
}

void channel_imp::clear_call_flags() noexcept {
  streaming.store(false, std::memory_order_release);
  tag.store(0, std::memory_order_release);
}

void* channel_imp::call_context() const {
  const call_ptr c = call_slot_.load();
  return c ? c->context() : nullptr;
}

bool channel_imp::is_incoming() const {
  const call_ptr c = call_slot_.load();
  return c && c->offered();
}

// The forwarding operations hold a share of the call for the length of the
// board call, so that a hangup on another thread cannot close the handle
// under it. On an idle channel the board gets a null handle.
namespace {
void* handle_of(const call_ptr& c) { return c ? c->handle() : nullptr; }
}  // namespace

uint32_t channel_imp::send_dtmf(const char* digits) {
  const use in_use(*this, operation);
  const call_ptr c = call_slot_.load();
  return DivaSendDTMF(handle_of(c), digits);
}

uint32_t channel_imp::send_voice_file(const char* file_name, bool continuous, uint32_t format) {
  const use in_use(*this, operation);
  const call_ptr c = call_slot_.load();
  return DivaSendVoiceFile(handle_of(c), file_name, continuous ? 1u : 0u, format);
}

uint32_t channel_imp::stop_voice_file() {
  const use in_use(*this, operation);
  const call_ptr c = call_slot_.load();
  return DivaStopSendingVoiceFile(handle_of(c));
}

uint32_t channel_imp::enable_dtmf_report() {
  const use in_use(*this, operation);
  const call_ptr c = call_slot_.load();
  return DivaReportDTMF(handle_of(c), 1);
}

uint32_t channel_imp::disable_dtmf_report() {
  const use in_use(*this, operation);
  const call_ptr c = call_slot_.load();
  return DivaReportDTMF(handle_of(c), 0);
}

}  // namespace telephonic
}  // namespace virelo
