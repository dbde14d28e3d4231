#include "telephonic/call.h"

#include <new>

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>

#include "board/traced_calls.h"
#include "telephonic/call_context.h"

namespace virelo {
namespace telephonic {

namespace call_context {

uint64_t next_serial() noexcept {
  static std::atomic<uint64_t> serial{0};
  return serial.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace call_context

call::call(made_by_make, const board::shared_handle& app, void* handle, kind k,
           void* context) noexcept
    : app_(app),
      handle_(handle),
      context_(context),
      kind_(k),
      maker_(std::this_thread::get_id()),
      serial_(reinterpret_cast<uintptr_t>(context) >> call_context::index_bits) {}

call_ptr call::make(const board::shared_handle& app, void* handle, kind k, void* context) {
  try {
    // One allocation for the call and its share count; when it fails,
    // nothing was made and the handle is closed here, once.
    return boost::make_shared<call>(made_by_make(), app, handle, k, context);
  } catch (...) {
    (void)DivaCloseCall(handle);
    throw;
  }
}

// The thread that lets go of the last share.
call::~call() {
  (void)DivaCloseCall(handle_);
  // The board is done with the blocks now: sent_ goes after this, and its
  // buffers back to the pool.
}

void call::hand_over(const shared_buffer& block) {
  boost::lock_guard<boost::mutex> lock(sent_mutex_);
  sent_.push_back(block);
}

void call::confirm_oldest() noexcept {
  // Relaxed: a hint only, tested again under the mutex.
  if (sent_.looks_empty()) return;
  boost::lock_guard<boost::mutex> lock(sent_mutex_);
  if (!sent_.empty()) sent_.pop_front();
}

std::size_t call::at_board() {
  boost::lock_guard<boost::mutex> lock(sent_mutex_);
  return sent_.size();
}

}  // namespace telephonic
}  // namespace virelo
