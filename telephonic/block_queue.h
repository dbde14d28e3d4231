// block_queue: a first-in first-out queue of shared_buffer references, one
// of the channel's two audio queues.
//
// A ring of slots whose capacity doubles when it is full and never shrinks,
// so that once a channel has seen its peak number of queued blocks, queueing
// and dequeuing allocate nothing (a std::deque frees and allocates a chunk
// every few dozen blocks).
//
// Concurrency: every operation but looks_empty() is made with the queue's
// mutex held by the caller. looks_empty() may be called without it: it reads
// an atomic count that the locked operations keep, so a caller can skip the
// lock when there is plainly nothing to take, and must test again under the
// lock before it takes anything.
#ifndef VX_DIVA_TELEPHONIC_BLOCK_QUEUE_H
#define VX_DIVA_TELEPHONIC_BLOCK_QUEUE_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

#include "pool/shared_buffer.h"

namespace virelo {
namespace telephonic {

class block_queue {
 public:
  block_queue() = default;
  block_queue(const block_queue&) = delete;
  block_queue& operator=(const block_queue&) = delete;

  // Relaxed: only a hint; the caller tests again under the mutex.
  bool looks_empty() const noexcept { return size_.load(std::memory_order_relaxed) == 0; }

  bool empty() const noexcept { return count_ == 0; }
  std::size_t size() const noexcept { return count_; }

  // Throws std::bad_alloc when the ring cannot grow; the queue is then
  // unchanged.
  void push_back(shared_buffer block) {
    if (count_ == capacity_) grow();
    slots_[(head_ + count_) & (capacity_ - 1)] = std::move(block);
    set_count(count_ + 1);
  }

  const shared_buffer& front() const noexcept { return slots_[head_]; }

  // Drops the front reference; its buffer goes back to its pool here if that
  // was the last reference.
  void pop_front() noexcept {
    slots_[head_].reset();
    head_ = (head_ + 1) & (capacity_ - 1);
    set_count(count_ - 1);
  }

  void clear() noexcept {
    while (count_ != 0) pop_front();
  }

  // Exchanges the contents of the two queues (both mutexes held, or other
  // not shared).
  void swap(block_queue& other) noexcept {
    std::swap(slots_, other.slots_);
    std::swap(capacity_, other.capacity_);
    std::swap(head_, other.head_);
    const std::size_t count = count_;
    set_count(other.count_);
    other.set_count(count);
  }

 private:
  void set_count(std::size_t count) noexcept {
    count_ = count;
    size_.store(count, std::memory_order_relaxed);
  }

  void grow() {
    const std::size_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
    std::unique_ptr<shared_buffer[]> slots(new shared_buffer[capacity]);
    for (std::size_t i = 0; i < count_; ++i)
      slots[i] = std::move(slots_[(head_ + i) & (capacity_ - 1)]);
    slots_ = std::move(slots);
    capacity_ = capacity;
    head_ = 0;
  }

  std::unique_ptr<shared_buffer[]> slots_;
  std::size_t capacity_ = 0;  // always 0 or a power of two
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::atomic<std::size_t> size_{0};
};

}  // namespace telephonic
}  // namespace virelo

#endif
