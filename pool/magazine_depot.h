// Magazines and their depot: the parts of a buffer cache (buffer_cache.h)
// that move idle element memory between threads.
//
// A magazine is a stack of up to magazine::capacity pieces of idle element
// memory, used by one thread at a time. The depot is the process-wide
// exchange behind the threads' magazines: a bounded stack of full magazines
// and a bounded stack of empty ones. A thread trades a whole magazine with
// the depot in O(1), so the depot's mutex is taken once per magazine, not
// once per buffer.
//
// Concurrency contract: a magazine belongs to the thread that holds it, or
// to the depot while it is stacked there; it changes hands only under the
// depot's mutex, which therefore also orders what one thread did to the
// memory in it before another thread lends that memory again. The mutex is
// held alone, for O(1) work, and never around a call out or an allocation.
#ifndef VX_DIVA_POOL_MAGAZINE_DEPOT_H
#define VX_DIVA_POOL_MAGAZINE_DEPOT_H

#include <cstddef>

#include <boost/thread/mutex.hpp>

#include "pool/brief_lock.h"

namespace virelo {

struct magazine {
  // Measured with audio_bench (8 writers on 480 channels, three interleaved
  // runs each): with 128 a writer trades a magazine through the depot's
  // mutex once per 128 blocks instead of 32, and write_audio's p99.9 fell
  // from 931-1,171 ns to 841-851 ns, p99 from 510-541 to 490-511 ns.
  static constexpr std::size_t capacity = 128;

  bool empty() const noexcept { return count == 0; }
  bool full() const noexcept { return count == capacity; }
  void push(void* item) noexcept { items[count++] = item; }
  void* pop() noexcept { return items[--count]; }

  std::size_t count = 0;
  magazine* next = nullptr;  // link in a depot stack
  // items[count - 1] is the most recently freed: lent again first.
  void* items[capacity];
};

class magazine_depot {
 public:
  // At most this many full magazines wait here: the bound on the idle
  // memory the depot keeps away from the pool (2,048 buffers, as with 64
  // magazines of 32 before).
  static constexpr std::size_t bound = 16;
  // Empty magazines hold no memory of the pool and are small (a few hundred
  // bytes): many more are kept, so that the magazines a busy process needs
  // are made once and then only change hands, instead of being freed and
  // made again whenever the flow between threads shifts.
  static constexpr std::size_t empty_bound = 1024;

  magazine_depot() = default;
  magazine_depot(const magazine_depot&) = delete;
  magazine_depot& operator=(const magazine_depot&) = delete;
  // Frees the empty magazines; the full ones must have been taken out.
  ~magazine_depot() {
    while (magazine* m = pop(empties_)) delete m;
  }

  // Trades an empty magazine for a full one: null, and nothing traded, when
  // no full magazine waits. The empty one is kept if there is room; else it
  // comes back through *left, for the caller to free.
  magazine* trade_empty(magazine* empty, magazine** left) noexcept {
    *left = nullptr;
    brief_lock<boost::mutex> lock(mutex_);
    magazine* full = pop(fulls_);
    if (full == nullptr) return nullptr;
    --full_count_;
    items_ -= full->count;
    if (empty_count_ < empty_bound) {
      push(empties_, empty);
      ++empty_count_;
    } else {
      *left = empty;
    }
    return full;
  }

  // Trades a full magazine for an empty one: null, and nothing traded, when
  // the depot holds its bound of full magazines (*at_bound is set then) or
  // has no empty one to give.
  magazine* trade_full(magazine* full, bool* at_bound) noexcept {
    brief_lock<boost::mutex> lock(mutex_);
    *at_bound = full_count_ == bound;
    if (*at_bound || empties_ == nullptr) return nullptr;
    magazine* empty = pop(empties_);
    --empty_count_;
    push(fulls_, full);
    ++full_count_;
    items_ += full->count;
    return empty;
  }

  // Keeps a full magazine if there is room; false when the caller keeps it.
  bool put_full(magazine* full) noexcept {
    brief_lock<boost::mutex> lock(mutex_);
    if (full_count_ == bound) return false;
    push(fulls_, full);
    ++full_count_;
    items_ += full->count;
    return true;
  }

  // Keeps an empty magazine if there is room; false when the caller must
  // free it.
  bool put_empty(magazine* empty) noexcept {
    brief_lock<boost::mutex> lock(mutex_);
    if (empty_count_ == empty_bound) return false;
    push(empties_, empty);
    ++empty_count_;
    return true;
  }

  // One empty magazine, or null.
  magazine* take_empty() noexcept {
    brief_lock<boost::mutex> lock(mutex_);
    magazine* empty = pop(empties_);
    if (empty != nullptr) --empty_count_;
    return empty;
  }

  // One full magazine, or null.
  magazine* take_full() noexcept {
    brief_lock<boost::mutex> lock(mutex_);
    magazine* full = pop(fulls_);
    if (full == nullptr) return nullptr;
    --full_count_;
    items_ -= full->count;
    return full;
  }

  // Pieces of memory in the full magazines waiting here.
  std::size_t items() {
    brief_lock<boost::mutex> lock(mutex_);
    return items_;
  }

 private:
  static void push(magazine*& head, magazine* m) noexcept {
    m->next = head;
    head = m;
  }
  static magazine* pop(magazine*& head) noexcept {
    magazine* m = head;
    if (m != nullptr) head = m->next;
    return m;
  }

  boost::mutex mutex_;
  magazine* fulls_ = nullptr;
  magazine* empties_ = nullptr;
  std::size_t full_count_ = 0;
  std::size_t empty_count_ = 0;
  std::size_t items_ = 0;
};

}  // namespace virelo

#endif
