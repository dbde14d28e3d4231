// shared_handle: a counted owner of one opaque board handle together with
// the board operation that releases it (DivaUnregister for the application
// handle, DivaCloseCall for a call).
//
// Copies share one atomic count; the release operation runs once, on the
// thread that lets go of the last share, and its result is not used. A null
// handle makes an empty shared_handle, which holds no share.
//
// Something else can be tied to a handle's release without keeping the
// handle open (handle_watch): memory the board may still read until then is
// let go of right after the release operation has returned.
//
// Concurrency: a single shared_handle object is not safe to read and replace
// from several threads with the ordinary operations; a field used that way
// goes through the atomic_* functions below (Boost's atomic operations on its
// shared pointer), which make every load, exchange and compare-exchange of the field
// indivisible.
#ifndef VX_DIVA_BOARD_SHARED_HANDLE_H
#define VX_DIVA_BOARD_SHARED_HANDLE_H

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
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

// Whether a handle has been released yet, and what is kept until it is.
// Shared by the handle's bookkeeping and by every handle_watch of it, so it
// outlives the handle as long as anybody asks.
//
// Concurrency: mutex_ guards released_ and kept_. The release marks it
// released only after the release operation has returned, so whoever finds
// it released knows the board is done with the handle.
class release_watch {
 public:
  // Any thread: keeps object until the handle has been released and returns
  // true; once it has been, keeps nothing and returns false.
  bool keep_until_released(const boost::shared_ptr<kept_object>& object) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    if (released_) return false;
    object->next = std::move(kept_);
    kept_ = object;
    return true;
  }

  // The thread that lets go of the handle's last share, right after the
  // release operation: what was kept goes now, outside the lock.
  void released() noexcept {
    boost::shared_ptr<kept_object> kept;
    {
      boost::lock_guard<boost::mutex> lock(mutex_);
      released_ = true;
      kept.swap(kept_);
    }
  }

 private:
  boost::mutex mutex_;
  bool released_ = false;
  boost::shared_ptr<kept_object> kept_;
};

class handle_watch;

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
  friend class handle_watch;

  struct releaser {
    release_operation release;
    boost::shared_ptr<release_watch> watch;
    void operator()(void* handle) const noexcept {
      (void)release(handle);
      watch->released();
    }
  };

  static boost::shared_ptr<void> first_share(void* handle, release_operation release) {
    if (handle == nullptr) return boost::shared_ptr<void>();
    boost::shared_ptr<release_watch> watch;
    try {
      watch = boost::make_shared<release_watch>();
    } catch (...) {
      (void)release(handle);
      throw;
    }
    // On failure boost runs the releaser on the handle before it rethrows.
    return boost::shared_ptr<void>(handle, releaser{release, std::move(watch)});
  }

  // The handle's release_watch; null for an empty handle.
  boost::shared_ptr<release_watch> watch() const noexcept {
    const releaser* r = boost::get_deleter<releaser>(share_);
    return r != nullptr ? r->watch : boost::shared_ptr<release_watch>();
  }

  explicit shared_handle(boost::shared_ptr<void> share) noexcept : share_(std::move(share)) {}

  boost::shared_ptr<void> share_;
};

// Names a handle without keeping it open, to tie things to its release.
// Not safe to read and replace from several threads at once; its owner
// guards it.
class handle_watch {
 public:
  handle_watch() noexcept {}
  explicit handle_watch(const shared_handle& handle) noexcept
      : id_(handle.share_), watch_(handle.watch()) {}

  // True when this names the handle that handle holds a share of (or both
  // are empty). Compares bookkeeping only: no count changes. The watch pins
  // its handle's bookkeeping, so no later handle can come to share it.
  bool names(const shared_handle& handle) const noexcept {
    return !id_.owner_before(handle.share_) && !handle.share_.owner_before(id_);
  }

  // Keeps object until the handle named has been released; false (nothing
  // kept) once it has been, or when this names no handle.
  bool keep_until_released(const boost::shared_ptr<kept_object>& object) {
    return watch_ && watch_->keep_until_released(object);
  }

 private:
  boost::weak_ptr<void> id_;
  boost::shared_ptr<release_watch> watch_;
};

}  // namespace board
}  // namespace virelo

#endif
