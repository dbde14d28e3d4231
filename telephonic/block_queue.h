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
#include <cstdint>
#include <memory>
#include <new>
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

  // Any thread: the count as the last locked change left it.
  uint32_t queued() const noexcept { return size_.load(std::memory_order_relaxed); }

  bool empty() const noexcept { return count_ == 0; }
  std::size_t size() const noexcept { return count_; }

  // Throws std::bad_alloc when the ring cannot grow; the queue is then
  // unchanged.
  void push_back(shared_buffer block) {
    if (count_ == capacity_) grow();
    slot& s = slots_[(head_ + count_) & (capacity_ - 1)];
    s.length = block ? block->length : 0;
    s.block = std::move(block);
    set_count(count_ + 1);
  }

  const shared_buffer& front() const noexcept { return slots_[head_].block; }

  // Moves the front reference out and removes its slot: no count changes.
  // Its length comes from the slot, where push_back noted it, so the
  // buffer itself is not read. The queue must not be empty.
  shared_buffer take_front(uint32_t* length) noexcept {
    *length = slots_[head_].length;
    shared_buffer block = std::move(slots_[head_].block);
    head_ = (head_ + 1) & (capacity_ - 1);
    set_count(count_ - 1);
    return block;
  }

  // Drops the front reference; its buffer goes back to its pool here if that
  // was the last reference.
  void pop_front() noexcept {
    slots_[head_].block.reset();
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
    const uint32_t count = count_;
    set_count(other.count_);
    other.set_count(count);
  }

 private:
  void set_count(uint32_t count) noexcept {
    count_ = count;
    size_.store(count, std::memory_order_relaxed);
  }

  void grow() {
    // 2^31 blocks (1.3 TB of audio) is as far as the 32-bit counts go.
    if (capacity_ >= (uint32_t(1) << 31)) throw std::bad_alloc();
    const uint32_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
    std::unique_ptr<slot[]> slots(new slot[capacity]);
    for (uint32_t i = 0; i < count_; ++i)
      slots[i] = std::move(slots_[(head_ + i) & (capacity_ - 1)]);
    slots_ = std::move(slots);
    capacity_ = capacity;
    head_ = 0;
  }

  // 24 bytes in all, so that a queue and the mutex before it fit one cache
  // line: a push or a take touches that line and the slot's, no other.
  // A block and its length as written: the thread that takes the block
  // needs the length and, so, no look at the buffer's own memory, which
  // the writer's core still holds.
  struct slot {
    shared_buffer block;
    uint16_t length = 0;
  };
  std::unique_ptr<slot[]> slots_;
  uint32_t capacity_ = 0;  // always 0 or a power of two
  uint32_t head_ = 0;
  uint32_t count_ = 0;
  std::atomic<uint32_t> size_{0};
};
static_assert(sizeof(block_queue) <= 24, "a queue and its mutex share one cache line");

}  // namespace telephonic
}  // namespace virelo

#endif
