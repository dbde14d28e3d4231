#include "telephonic/listener_use.h"

#include "telephonic/spin_wait.h"

namespace virelo {
namespace telephonic {

namespace {

// The innermost scope this thread is inside; scopes nest when a board
// operation called from a handler delivers another event.
thread_local listener_use::scope* innermost = nullptr;

}  // namespace

listener_use::scope::scope(listener_use& use) noexcept : use_(use), outer_(innermost) {
  use_.users_.fetch_add(1, std::memory_order_seq_cst);
  innermost = this;
}

listener_use::scope::~scope() {
  innermost = outer_;
  use_.users_.fetch_sub(1, std::memory_order_seq_cst);
}

void listener_use::wait_for_other_threads() const noexcept {
  uint32_t own = 0;
  for (const scope* s = innermost; s != nullptr; s = s->outer_) {
    if (&s->use_ == this) ++own;
  }
  spin_wait([&] { return users_.load(std::memory_order_seq_cst) <= own; });
}

}  // namespace telephonic
}  // namespace virelo
