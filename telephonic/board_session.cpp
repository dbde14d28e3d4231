#include "telephonic/board_session.h"

#include <atomic>
#include <cstdint>

#include "board/traced_calls.h"
#include "telephonic/spin_wait.h"

namespace virelo {
namespace telephonic {

namespace {
// Sessions alive in the process: 0 or 1, except while an erased engine's
// session is still being stopped and a new engine waits for it.
std::atomic<uint32_t> alive{0};
}  // namespace

board_session::board_session() noexcept { alive.fetch_add(1, std::memory_order_relaxed); }

// Should the share's bookkeeping fail, the session goes at once: the board,
// not started yet, accepts the DivaTerminate.
session_ptr board_session::begin() { return session_ptr(new board_session()); }

bool board_session::stopped() noexcept { return alive.load(std::memory_order_acquire) == 0; }

void board_session::wait_until_stopped() noexcept { spin_wait([] { return stopped(); }); }

board_session::~board_session() {
  if (app_ != nullptr) (void)DivaUnregister(app_);
  (void)DivaTerminate();
  // Release: whoever sees the count drop sees the board stopped.
  alive.fetch_sub(1, std::memory_order_release);
}

}  // namespace telephonic
}  // namespace virelo
