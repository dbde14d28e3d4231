// shared_handle: a counted owner of one opaque board handle together with
// the board operation that releases it (DivaUnregister for the application
// handle, DivaCloseCall for a call).
//
// Copies share one atomic count; the release operation runs once, on the
// thread that lets go of the last share, and its result is not used. A null
// handle makes an empty shared_handle, which holds no share.
//
// Something else can be tied to a handle's life (keep_until_released): it
// is let go of right after the release operation has run, for memory the
// board may still read until then.
//
// Concurrency: a single shared_handle object is not safe to read and replace
// from several threads with the ordinary operations; a field used that way
// goes through the atomic_* functions below (Boost's atomic operations on its
// shared pointer), which make every load, exchange and compare-exchange of the field
// indivisible.
#ifndef VX_DIVA_BOARD_SHARED_HANDLE_H
#define VX_DIVA_BOARD_SHARED_HANDLE_H

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "board/dssdk.h"

namespace virelo {
namespace board {

typedef DivaResult (*release_operation)(void* handle);

// What a handle can keep until it is released. Linked, so that one handle
// keeps any number of them without an allocation of its own.
struct kept_object {
  virtual ~kept_object() = default;
  boost::shared_ptr<kept_object> next;
};

class weak_handle;

class shared_handle {
 public:
  shared_handle() noexcept {}

  // Owns handle from now on. If the bookkeeping of the share cannot be
  // allocated, release runs on the handle at once and std::bad_alloc
  // propagates, so the handle is never lost.
  shared_handle(void* handle, release_operation release)
      : share_(handle ? boost::shared_ptr<void>(handle, releaser{release, {}})
                      : boost::shared_ptr<void>()) {}

  void* get() const noexcept { return share_.get(); }
  explicit operator bool() const noexcept { return share_.get() != nullptr; }

  // Lets go of this share (the release operation runs if it was the last).
  void reset() noexcept { share_.reset(); }

  // Keeps object alive until the release operation has run on the handle,
  // and lets go of it right after, on the thread that runs the release. The
  // caller holds this share, so the release cannot run meanwhile; callers
  // that may tie objects to the same handle at once serialise themselves.
  // On an empty handle it does nothing (object goes when the caller drops it).
  void keep_until_released(boost::shared_ptr<kept_object> object) noexcept {
    releaser* r = boost::get_deleter<releaser>(share_);
    if (r == nullptr || !object) return;
    object->next = std::move(r->kept);
    r->kept = std::move(object);
  }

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
  friend class weak_handle;

  struct releaser {
    release_operation release;
    boost::shared_ptr<kept_object> kept;
    void operator()(void* handle) noexcept {
      (void)release(handle);
      kept.reset();
    }
  };

  explicit shared_handle(boost::shared_ptr<void> share) noexcept : share_(std::move(share)) {}

  boost::shared_ptr<void> share_;
};

// Names a handle without keeping it open: tells whether it is still open,
// and gives a share of it while it is. Not safe to read and replace from
// several threads at once; its owner guards it.
class weak_handle {
 public:
  weak_handle() noexcept {}
  explicit weak_handle(const shared_handle& handle) noexcept : weak_(handle.share_) {}

  // A share of the handle, or an empty one once it has been released.
  shared_handle lock() const noexcept { return shared_handle(weak_.lock()); }

  // True when this names the handle that handle holds a share of (or both
  // are empty). Compares bookkeeping only: no count changes. A weak_handle
  // keeps its handle's bookkeeping alive, so no other handle can come to
  // share its address.
  bool names(const shared_handle& handle) const noexcept {
    return !weak_.owner_before(handle.share_) && !handle.share_.owner_before(weak_);
  }

 private:
  boost::weak_ptr<void> weak_;
};

}  // namespace board
}  // namespace virelo

#endif
