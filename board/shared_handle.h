// shared_handle: a counted owner of one opaque board handle together with
// the board operation that releases it (DivaUnregister for the application
// handle, DivaCloseCall for a call).
//
// Copies share one atomic count; the release operation runs once, on the
// thread that lets go of the last share, and its result is not used. A null
// handle makes an empty shared_handle, which holds no share.
//
// Concurrency: a single shared_handle object is not safe to read and replace
// from several threads with the ordinary operations; a field used that way
// goes through the atomic_* functions below (Boost's atomic operations on its
// shared pointer), which make every load, exchange and compare-exchange of the field
// indivisible.
#ifndef VX_DIVA_BOARD_SHARED_HANDLE_H
#define VX_DIVA_BOARD_SHARED_HANDLE_H

#include <boost/shared_ptr.hpp>

#include "board/dssdk.h"

namespace virelo {
namespace board {

typedef DivaResult (*release_operation)(void* handle);

class shared_handle {
 public:
  shared_handle() noexcept {}

  // Owns handle from now on. If the bookkeeping of the share cannot be
  // allocated, release runs on the handle at once and std::bad_alloc
  // propagates, so the handle is never lost.
  shared_handle(void* handle, release_operation release)
      : share_(handle ? boost::shared_ptr<void>(handle, releaser{release})
                      : boost::shared_ptr<void>()) {}

  void* get() const noexcept { return share_.get(); }
  explicit operator bool() const noexcept { return share_.get() != nullptr; }

  // Lets go of this share (the release operation runs if it was the last).
  void reset() noexcept { share_.reset(); }

  friend bool operator==(const shared_handle& a, const shared_handle& b) noexcept {
    return a.share_ == b.share_;
  }
  friend bool operator!=(const shared_handle& a, const shared_handle& b) noexcept {
    return !(a == b);
  }

  friend shared_handle atomic_load(const shared_handle* field) {
    return shared_handle(boost::atomic_load(&field->share_));
  }
  friend shared_handle atomic_exchange(shared_handle* field, shared_handle value) {
    return shared_handle(boost::atomic_exchange(&field->share_, std::move(value.share_)));
  }
  // Replaces *field by desired if it still holds the share *expected holds;
  // otherwise loads *field into *expected. True when replaced.
  friend bool atomic_compare_exchange(shared_handle* field, shared_handle* expected,
                                      shared_handle desired) {
    return boost::atomic_compare_exchange(&field->share_, &expected->share_,
                                          std::move(desired.share_));
  }

 private:
  struct releaser {
    release_operation release;
    void operator()(void* handle) const noexcept { (void)release(handle); }
  };

  explicit shared_handle(boost::shared_ptr<void> share) noexcept : share_(std::move(share)) {}

  boost::shared_ptr<void> share_;
};

}  // namespace board
}  // namespace virelo

#endif
