// block_chain<T>: a first-in first-out chain of owned buffers, linked through
// the buffers' own next field (buffer.h): what the send queue's drain hands
// back, and a list of blocks at the board that their call keeps until the
// board confirms them. Allocates nothing, ever; dropping the chain gives
// every block in it back to its cache (owned_buffer.h).
//
// T: a buffer with next and home fields, made by a buffer cache.
//
// Concurrency: none of its own; one owner at a time, as with owned_buffer.
// The links are atomics only because the send queue uses the same field
// across threads: the chain reads and writes them relaxed, since whoever
// hands a chain or a block to another thread orders that hand-over itself.
#ifndef VX_DIVA_POOL_BLOCK_CHAIN_H
#define VX_DIVA_POOL_BLOCK_CHAIN_H

#include <atomic>
#include <cstddef>

#include "pool/owned_buffer.h"

namespace virelo {

template <typename T>
class block_chain {
 public:
  block_chain() noexcept : first_(nullptr), last_(nullptr), size_(0) {}
  // Takes over first..last, count blocks linked through next, last's next
  // null (the send queue's drain).
  block_chain(T* first, T* last, std::size_t count) noexcept
      : first_(first), last_(last), size_(count) {}
  block_chain(block_chain&& other) noexcept
      : first_(other.first_), last_(other.last_), size_(other.size_) {
    other.first_ = other.last_ = nullptr;
    other.size_ = 0;
  }
  block_chain& operator=(block_chain&& other) noexcept {
    if (this != &other) {
      clear();
      first_ = other.first_;
      last_ = other.last_;
      size_ = other.size_;
      other.first_ = other.last_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  block_chain(const block_chain&) = delete;
  block_chain& operator=(const block_chain&) = delete;
  ~block_chain() { clear(); }

  bool empty() const noexcept { return first_ == nullptr; }
  std::size_t size() const noexcept { return size_; }
  T* front() const noexcept { return first_; }

  void push_back(owned_buffer<T> block) noexcept {
    T* b = block.release();
    if (b == nullptr) return;
    // relaxed: see the concurrency note above.
    b->next.store(nullptr, std::memory_order_relaxed);
    if (last_ != nullptr) {
      last_->next.store(b, std::memory_order_relaxed);
    } else {
      first_ = b;
    }
    last_ = b;
    ++size_;
  }

  // The oldest block with its owner, or an empty owner.
  owned_buffer<T> take_front() noexcept {
    T* b = first_;
    if (b == nullptr) return owned_buffer<T>();
    first_ = static_cast<T*>(b->next.load(std::memory_order_relaxed));
    if (first_ == nullptr) last_ = nullptr;
    --size_;
    return owned_buffer<T>(b);
  }

  // Gives every block back, oldest first.
  void clear() noexcept {
    while (first_ != nullptr) take_front();
  }

 private:
  T* first_;
  T* last_;
  std::size_t size_;
};

}  // namespace virelo

#endif
