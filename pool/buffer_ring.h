// buffer_ring<T>: a small ring of spare buffer memory that one owner (a
// channel) keeps in front of the buffer cache (buffer_cache.h), so that
// memory its consumer gives up comes back to the producer that uses it
// again, instead of travelling through another thread's magazines and the
// depot to whichever thread takes next.
//
// The channel's case: the board's event thread puts the memory of each
// block the board has confirmed here (keep), and the channel's writer makes
// its next block in it (make). The block's lines were last written by that
// writer's own copy, so its next copy finds them close by, and no magazine
// changes hands for it.
//
// The memory is the cache's: lent by its pool, its element destroyed. While
// the ring holds it, the cache's cached() counts it (the ring is attached to
// the cache for its life), so the pool's lent() - cached() stays what is in
// use. The destructor gives everything still held back to the destroying
// thread's cache.
//
// Concurrency contract: one producer and one consumer, each one thread at a
// time; the two may run at once. keep is the producer's, make the
// consumer's. Whoever hands either role from one thread to another orders
// the hand-over (the channel's consumer is write_audio's sole producer scope
// of the send queue, send_queue.h). put_ is written by the producer alone
// and taken_ by the consumer alone, each on a cache line of its own, with
// release stores read by the other side with acquire: the producer writes a
// slot before it publishes it, and the consumer reads a slot before it
// gives it back. Each side keeps its last view of the other's count and
// reads the other's line again only when that view says full or empty. No
// read-modify-write, no lock, no allocation. The destructor needs that
// neither side runs any more.
#ifndef VX_DIVA_POOL_BUFFER_RING_H
#define VX_DIVA_POOL_BUFFER_RING_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "pool/buffer_cache.h"
#include "pool/owned_buffer.h"

namespace virelo {

template <typename T>
class buffer_ring : private ring_tally {
 public:
  // Spare memory for this many blocks: more than a channel has in flight
  // between its writer and the board when it keeps pace (about three), and
  // small enough that 480 channels keep at most a few thousand blocks idle.
  static constexpr uint32_t capacity = 8;
  static_assert((capacity & (capacity - 1)) == 0, "the slots wrap with a mask");

  // Keeps memory of cache, which must outlive the ring; with a null cache
  // the ring keeps nothing and makes nothing.
  explicit buffer_ring(buffer_cache<T>* cache) : cache_(cache) {
    if (cache_ != nullptr) cache_->attach(this);
  }
  buffer_ring(const buffer_ring&) = delete;
  buffer_ring& operator=(const buffer_ring&) = delete;
  ~buffer_ring() {
    if (cache_ == nullptr) return;
    // relaxed: neither side runs any more (the contract).
    uint32_t taken = taken_.load(std::memory_order_relaxed);
    const uint32_t put = put_.load(std::memory_order_relaxed);
    // Out of the cache's count first, then back into its memory: for a
    // moment the pieces count as in use, never twice as idle.
    cache_->detach(this);
    for (; taken != put; ++taken) cache_->give_memory(slots_[taken & mask]);
    taken_.store(taken, std::memory_order_relaxed);
  }

  // Producer: the memory of block, whose use has ended, is kept for the
  // consumer; when the ring is full, or the block is another cache's, it goes
  // back to its own cache as it would have anyway. False then.
  bool keep(owned_buffer<T>&& block) noexcept {
    T* const b = block.get();
    if (b == nullptr || cache_ == nullptr || b->home != cache_) return false;
    const uint32_t put = put_.load(std::memory_order_relaxed);  // this side's own
    if (put - taken_seen_ == capacity) {
      // acquire: the consumer has read the slots it gave back.
      taken_seen_ = taken_.load(std::memory_order_acquire);
      if (put - taken_seen_ == capacity) return false;
    }
    (void)block.release();
    // As the cache's destroy does; a buffer's destructor does not throw.
    b->~T();
    slots_[put & mask] = b;
    // release: the slot, and the memory's last use, before the consumer's
    // acquire of the count.
    put_.store(put + 1, std::memory_order_release);
    return true;
  }

  // Consumer: a newly constructed T in memory the ring kept, with its
  // owner, which gives it back to the cache when dropped; an empty owner
  // when the ring holds nothing.
  owned_buffer<T> make() noexcept {
    const uint32_t taken = taken_.load(std::memory_order_relaxed);  // this side's own
    if (taken == put_seen_) {
      // acquire: pairs with keep's release.
      put_seen_ = put_.load(std::memory_order_acquire);
      if (taken == put_seen_) return owned_buffer<T>();
    }
    void* const memory = slots_[taken & mask];
    // release: the slot was read before the producer may fill it again.
    taken_.store(taken + 1, std::memory_order_release);
    T* const item = new (memory) T;
    item->home = cache_;
    return owned_buffer<T>(item);
  }

  // Any thread: pieces held now (a snapshot).
  using ring_tally::held;
  // The cache whose memory the ring keeps, or null.
  buffer_cache<T>* cache() const noexcept { return cache_; }

 private:
  static constexpr uint32_t mask = capacity - 1;

  // Written by the producer, read by the consumer, as the counts say.
  alignas(64) void* slots_[capacity];
  buffer_cache<T>* const cache_;
};

}  // namespace virelo

#endif
