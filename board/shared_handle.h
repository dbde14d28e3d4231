// shared_handle: a counted owner of one opaque board handle together with
// the board operation that releases it; the module uses it for the engine's
// application handle (DivaUnregister), of which every channel holds a
// share. (A call's handle is owned by its call object, telephonic/call.h.)
//
// Copies share one atomic count; the release operation runs once, on the
// thread that lets go of the last share, and its result is not used. A null
// handle makes an empty shared_handle, which holds no share.
//
// Concurrency: copies may be made and dropped on any threads at once; a
// single shared_handle object is not read and replaced from several threads.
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
  shared_handle(void* handle, release_operation release) : share_(first_share(handle, release)) {}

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

 private:
  // The release operation's result is not used.
  struct releaser {
    release_operation release;
    void operator()(void* handle) const noexcept { (void)release(handle); }
  };

  static boost::shared_ptr<void> first_share(void* handle, release_operation release) {
    if (handle == nullptr) return boost::shared_ptr<void>();
    // On failure boost runs the releaser on the handle before it rethrows.
    return boost::shared_ptr<void>(handle, releaser{release});
  }

  boost::shared_ptr<void> share_;
};

}  // namespace board
}  // namespace virelo

#endif
