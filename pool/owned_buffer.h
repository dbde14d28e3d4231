// owned_buffer<T>: the one owner of a buffer lent through a buffer cache
// (buffer_cache<T>::make), like a unique_ptr whose deleter is the cache the
// buffer came from. Dropping it destroys the buffer and gives its memory to
// the dropping thread's cache (or, failing that, the pool): no reference
// count, no bookkeeping of its own, no allocation. It is one pointer wide,
// since the buffer itself names its cache (buffer.h, home).
//
// A block has one owner from write_audio to its return: the writer's
// owned_buffer, then the send queue (telephonic/send_queue.h), then whoever
// holds it at the board (block_chain.h), then the pool. Queues and chains
// hold the raw pointer that release() gives up and make an owner of it
// again with owned_buffer(T*).
//
// T: a buffer with a home field (buffer.h), which make() has set.
//
// Concurrency: an owner is used by one thread at a time, as a unique_ptr is;
// it may be moved to another thread and dropped there (the cache takes
// memory from any thread).
#ifndef VX_DIVA_POOL_OWNED_BUFFER_H
#define VX_DIVA_POOL_OWNED_BUFFER_H

namespace virelo {

template <typename T>
class owned_buffer {
 public:
  owned_buffer() noexcept : item_(nullptr) {}
  // Takes back a buffer that make() lent and release() let go of.
  explicit owned_buffer(T* item) noexcept : item_(item) {}
  owned_buffer(owned_buffer&& other) noexcept : item_(other.item_) { other.item_ = nullptr; }
  owned_buffer& operator=(owned_buffer&& other) noexcept {
    reset(other.release());
    return *this;
  }
  owned_buffer(const owned_buffer&) = delete;
  owned_buffer& operator=(const owned_buffer&) = delete;
  ~owned_buffer() { reset(); }

  T* get() const noexcept { return item_; }
  T& operator*() const noexcept { return *item_; }
  T* operator->() const noexcept { return item_; }
  explicit operator bool() const noexcept { return item_ != nullptr; }

  // Lets go of the buffer without giving it back; the caller holds it now.
  T* release() noexcept {
    T* item = item_;
    item_ = nullptr;
    return item;
  }

  // Gives the buffer held back to its cache, and holds item instead.
  void reset(T* item = nullptr) noexcept {
    T* old = item_;
    item_ = item;
    if (old != nullptr) old->home->destroy(old);
  }

 private:
  T* item_;
};

}  // namespace virelo

#endif
