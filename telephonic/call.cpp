#include "telephonic/call.h"

#include <boost/make_shared.hpp>

#include "board/traced_calls.h"

namespace virelo {
namespace telephonic {

namespace call_context {

uint64_t next_serial() noexcept {
  static std::atomic<uint64_t> serial{0};
  return serial.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace call_context

call::call(made_by_make, const session_ptr& session, void* handle, kind k, void* context) noexcept
    : figures(steady_now_ns()), session_(session), handle_(handle), context_(context), kind_(k) {}

call_ptr call::make(const session_ptr& session, void* handle, kind k, void* context) {
  try {
    // One allocation for the call and its share count; when it fails,
    // nothing was made and the handle is closed here, once.
    return boost::make_shared<call>(made_by_make(), session, handle, k, context);
  } catch (...) {
    (void)DivaCloseCall(handle);
    throw;
  }
}

// The thread that lets go of the last share.
call::~call() {
  (void)DivaCloseCall(handle_);
  // The board is done with the blocks now: at_board_ goes after this, and
  // its buffers back to the pool.
}

void call::hand_over(owned_buffer<audio_buffer> block) noexcept {
  at_board_.push_back(std::move(block));
  // Relaxed: a figure for tests; the list itself is the event thread's.
  at_board_count_.store(at_board_.size(), std::memory_order_relaxed);
}

bool call::confirm_oldest() noexcept {
  if (at_board_.empty()) return false;
  at_board_.take_front();  // dropped here: back to this thread's cache
  at_board_count_.store(at_board_.size(), std::memory_order_relaxed);
  return true;
}

}  // namespace telephonic
}  // namespace virelo
