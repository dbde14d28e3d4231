// send_queue<Block>: a channel's outgoing audio blocks, written and not yet
// handed to the board, oldest first. Lock-free for its producers, intrusive
// through each block's next field (pool/buffer.h), and it allocates nothing,
// ever: a block is one owned buffer (pool/owned_buffer.h), and the queue is
// its owner while it waits.
//
//   push(block)    any thread: one exchange and one store publish the
//                  block, and a relaxed add counts it.
//   producing      write_audio's scope around its push, on any thread, also
//                  from inside a listener notification on the event thread:
//                  its push is counted in the add that closes the scope.
//   take_front()   the board's event thread, once per received block: the
//                  oldest block with its owner, or none.
//   drain()        any thread, at any time (flush_audio, dial and answer
//                  emptying the queue, the channel's teardown): every queued
//                  block at once, as a chain that owns them (its size is how
//                  many there were).
//   count()        any thread: how many are queued (get_queued_audio).
//   pushed()       any thread: how many were ever pushed.
//
// How it works. tail_ points at the link the next push must fill: the next
// field of the newest block, or head_ itself when the queue is empty. A push
// clears its block's link, exchanges tail_ for the address of that link,
// and stores the block into the link it got back. Blocks therefore leave in
// the order of their exchanges (FIFO per producer, and across producers in
// the order their exchanges took effect), and a push is never turned back or
// made to wait. Between its exchange and its store a push is half done: the
// block is in the queue's order but not yet reachable from the block before
// it (or from head_). A consumer that meets such a link waits for it,
// spinning with a pause and then yielding: the window is two instructions
// long unless the producer is preempted inside it.
//
// Concurrency contract:
// - push may run on any number of threads at once, with each other and with
//   any consumer; it takes no lock and never waits.
// - Consumers (take_front, drain) are serialised by a consumer flag, a spin
//   lock: one exchange to take, one release store to give back. In the
//   normal case only the event thread takes, so the flag's cache line stays
//   in that core and the exchange is uncontended; a drain on another thread
//   is rare and holds the flag for a few instructions (plus the wait for a
//   half-done push at the front, if it meets one). No consumer holds the
//   flag while it calls out, or while a block goes back to its pool, so a
//   listener may flush from inside a notification, and push never needs it.
// - head_ is written by consumers, under the flag, and by the one push whose
//   exchange got head_'s own address (the queue was empty). These never
//   overlap: a consumer writes head_ only while tail_ does not point at it,
//   and makes tail_ point at it (compare-exchange in take_front, exchange in
//   drain) only after its last write to head_.
// - A block's next field is written by its own push (cleared, before the
//   exchange) and by the push after it (the link), and read by consumers.
//   A consumer gives a block away only once no push can still write into
//   it: its link has been read non-null, or tail_ was moved off it.
// - count() is pushed - taken: pushed is added to by each plain push before
//   its exchange, and by a producing scope's push when the scope closes;
//   taken_ by consumers under the flag. taken_ is read first, with acquire:
//   every block of a plain push counted there was taken after its push's
//   add, so pushed read afterwards is at least as large. A scope's block may
//   be taken before its scope closes, so the count may be short by the
//   scopes in flight, and it is held at 0 rather than below. While pushes
//   and drains are in flight it may also count blocks that are just being
//   pushed or drained.
// - The destructor drains; no push or consumer may run then.
//
// Test hooks: Hooks::after_exchange() runs in push between its exchange and
// its link store, Hooks::waiting() on each turn of a consumer's wait for a
// half-done push, and Hooks::emptied() in a consumer right after it has made
// tail_ point at head_ again (from then on a push may store into head_). The
// default hooks are empty and cost nothing.
#ifndef VX_DIVA_TELEPHONIC_SEND_QUEUE_H
#define VX_DIVA_TELEPHONIC_SEND_QUEUE_H

#include <atomic>
#include <cstdint>
#include <thread>
#include <type_traits>

#include "board/constants.h"
#include "pool/block_chain.h"
#include "pool/buffer.h"
#include "pool/owned_buffer.h"
#include "telephonic/spin_lock.h"

namespace virelo {
namespace telephonic {

struct send_queue_no_hooks {
  static void after_exchange() noexcept {}
  static void waiting() noexcept {}
  static void emptied() noexcept {}
};

template <typename Block, typename Hooks = send_queue_no_hooks>
class send_queue {
 public:
  static_assert(std::is_same<decltype(Block::next), std::atomic<Block*>>::value,
                "a block links to the next block through its own next field");

  send_queue() noexcept : head_(nullptr), taken_(0), tail_(&head_), writes_(0) {}
  send_queue(const send_queue&) = delete;
  send_queue& operator=(const send_queue&) = delete;
  ~send_queue() { drain(); }

  // Queues block behind every block whose push exchanged before this one's,
  // and counts it. An empty owner queues nothing.
  void push(owned_buffer<Block> block) noexcept {
    if (!block) return;
    // relaxed: ordered before the link store (release) that makes the block
    // takeable, which is what count() relies on; the count guards nothing.
    writes_.fetch_add(pushed_unit, std::memory_order_relaxed);
    (void)link(std::move(block));
  }

  // The oldest block and its owner, or an empty owner when nothing is
  // queued. Waits for a push that is half done at the front.
  owned_buffer<Block> take_front() noexcept {
    // An empty queue is told without the flag: tail_ pointing at head_ means
    // no push has exchanged since the queue last became empty. A push that
    // exchanges right after this look is taken next time, as if this take
    // had come a moment earlier. The event thread asks once more after every
    // block it takes, so this saves it the flag's exchange once per block.
    // acquire: pairs with a consumer's release when it emptied the queue.
    if (tail_.load(std::memory_order_acquire) == &head_) return owned_buffer<Block>();
    const spin_lock::guard flag(taking_);
    Block* front = first_block();
    if (front == nullptr) return owned_buffer<Block>();
    // acquire: pairs with the link store of the push after front.
    Block* next = front->next.load(std::memory_order_acquire);
    if (next == nullptr) {
      // front looks like the last block: the queue becomes empty if tail_
      // still points at front's link. head_ is cleared first: once tail_
      // points at head_, the next push may store into it at once.
      // relaxed: published by the compare-exchange's release.
      head_.store(nullptr, std::memory_order_relaxed);
      std::atomic<Block*>* expected = &front->next;
      // acq_rel on success: release publishes the cleared head_ to the push
      // that exchanges next. acquire on failure: a push has exchanged after
      // front; its link is waited for below with acquire loads anyway.
      if (tail_.compare_exchange_strong(expected, &head_, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
        Hooks::emptied();
      } else {
        next = wait_for(front->next);
        head_.store(next, std::memory_order_relaxed);  // relaxed: under the flag
      }
    } else {
      head_.store(next, std::memory_order_relaxed);  // relaxed: under the flag
    }
    count_taken(1);
    return owned_buffer<Block>(front);
  }

  // Takes every queued block out at once: those whose pushes exchanged
  // before this drain's own exchange, each push waited for until its link is
  // stored. The chain owns them; dropping it gives them back to their cache.
  block_chain<Block> drain() noexcept {
    Block* first;
    std::atomic<Block*>* last_link;
    {
      const spin_lock::guard flag(taking_);
      first = first_block();
      if (first == nullptr) return block_chain<Block>();
      head_.store(nullptr, std::memory_order_relaxed);  // relaxed: published by the exchange
      // acq_rel: release publishes the cleared head_ to the next push (as in
      // take_front); acquire makes the newest push's cleared link visible,
      // which ends the chain.
      last_link = tail_.exchange(&head_, std::memory_order_acq_rel);
      Hooks::emptied();
    }
    // first .. the block whose link tail_ pointed at are this drain's now;
    // only the links of pushes still half done are written into them yet.
    std::size_t n = 1;
    Block* last = first;
    while (&last->next != last_link) {
      last = wait_for(last->next);
      ++n;
    }
    {
      const spin_lock::guard flag(taking_);
      count_taken(n);
    }
    return block_chain<Block>(first, last, n);
  }

  // Any thread: one producer's whole call around its push (write_audio's),
  // counted on the producers' cache line, which the push writes anyway, so
  // that the queue's owner can wait for the producers under way before it
  // lets the queue go (producing_now). The scope's own push is counted in
  // the same add that ends the scope, so a producer changes the line's count
  // twice per block, not three times. Seq_cst on entry: pairs with the
  // owner's look.
  class producing {
   public:
    explicit producing(send_queue& q) noexcept : q_(q) {
      q_.writes_.fetch_add(1, std::memory_order_seq_cst);
    }
    ~producing() {
      // release: this scope's use of the queue comes before the owner's
      // wait sees it closed.
      q_.writes_.fetch_add(pushes_ * pushed_unit - 1, std::memory_order_release);
    }
    producing(const producing&) = delete;
    producing& operator=(const producing&) = delete;

    // push(), counted when the scope ends.
    void push(owned_buffer<Block> block) noexcept { pushes_ += q_.link(std::move(block)) ? 1 : 0; }

   private:
    send_queue& q_;
    uint64_t pushes_ = 0;
  };
  // Any thread: some producer's call is under way.
  bool producing_now() const noexcept {
    return (writes_.load(std::memory_order_seq_cst) & producer_mask) != 0;
  }
  // Blocks pushed, ever (the channel's written count); a block pushed in a
  // producing scope counts once the scope has ended. Relaxed: a figure, it
  // guards nothing.
  uint64_t pushed() const noexcept { return writes_.load(std::memory_order_relaxed) >> pushed_shift; }

  // Blocks queued: exact while no push or consumer is in flight, never
  // negative (see the contract above).
  uint32_t count() const noexcept {
    // acquire: pairs with count_taken's release.
    const uint64_t taken = taken_.load(std::memory_order_acquire);
    const uint64_t pushed = this->pushed();
    // A block pushed in a producing scope may be taken before its scope
    // has counted it: then this count is short by it for a moment.
    if (pushed <= taken) return 0;
    const uint64_t queued = pushed - taken;
    return queued > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(queued);
  }

 private:
  // The push itself, without its count: true when a block was queued.
  bool link(owned_buffer<Block> block) noexcept {
    Block* b = block.release();
    if (b == nullptr) return false;
    // relaxed: published by the exchange below (release), to the push after
    // this one, which stores into this field, and by the link store, to the
    // consumer, which reads it.
    b->next.store(nullptr, std::memory_order_relaxed);
    // acq_rel. Release: the cleared link above is visible to the push that
    // gets this link back, before it stores into it. Acquire: the previous
    // push's clearing of the link we get back (or a consumer's clearing of
    // head_) comes before our store into it, which must not be overwritten.
    std::atomic<Block*>* before = tail_.exchange(&b->next, std::memory_order_acq_rel);
    Hooks::after_exchange();
    // release: the block's bytes, length and home are visible to the
    // consumer that reads this link with acquire.
    before->store(b, std::memory_order_release);
    return true;
  }

  // The block a half-done push is about to store into link.
  static Block* wait_for(std::atomic<Block*>& link) noexcept {
    backoff wait;
    for (;;) {
      // acquire: pairs with the push's link store.
      Block* b = link.load(std::memory_order_acquire);
      if (b != nullptr) return b;
      Hooks::waiting();
      wait.pause();
    }
  }

  // The front block, waited for when its push is half done; null when the
  // queue is empty. Under the flag.
  Block* first_block() noexcept {
    // acquire: pairs with the link store of a push into the empty queue.
    Block* front = head_.load(std::memory_order_acquire);
    if (front != nullptr) return front;
    // relaxed: tail_ pointing at head_ means no push has exchanged since
    // the queue last became empty (a consumer's change of tail_ is seen
    // under the flag); otherwise the push that got head_ stores into it.
    if (tail_.load(std::memory_order_relaxed) == &head_) return nullptr;
    return wait_for(head_);
  }

  void count_taken(uint64_t n) noexcept {
    // release: pairs with count()'s acquire. Only consumers, under the
    // flag, write taken_, so a load and a store are enough.
    taken_.store(taken_.load(std::memory_order_relaxed) + n, std::memory_order_release);
  }

  // The consumers' cache line.
  alignas(64) spin_lock taking_;
  std::atomic<Block*> head_;     // the oldest block; see the contract
  std::atomic<uint64_t> taken_;  // blocks taken and drained, ever
  // The producers' cache line.
  alignas(64) std::atomic<std::atomic<Block*>*> tail_;  // the link the next push fills
  // Blocks pushed, ever, above pushed_shift; producing scopes open below.
  static constexpr unsigned pushed_shift = 20;
  static constexpr uint64_t pushed_unit = uint64_t(1) << pushed_shift;
  static constexpr uint64_t producer_mask = pushed_unit - 1;
  std::atomic<uint64_t> writes_;
};

// The channel's blocks: buffers of the board's block size, in the pool the
// registry keeps for them (pool_factory::get_pool<audio_buffer>), queued in
// one audio_send_queue per channel.
typedef buffer<board::block_size> audio_buffer;
typedef send_queue<audio_buffer> audio_send_queue;

}  // namespace telephonic
}  // namespace virelo

#endif
