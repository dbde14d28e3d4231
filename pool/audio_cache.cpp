// The module's cache of idle audio buffers (see audio_cache.h).
#include "pool/audio_cache.h"

#include <atomic>
#include <new>

#include <boost/bind/bind.hpp>

#include "pool/control_block_allocator.h"

namespace virelo {

namespace {
// Constant-initialised and never destroyed: buffers may come back until the
// process ends, also from other objects' static destructors.
std::atomic<audio_buffer_cache*> the_cache{nullptr};
}  // namespace

audio_buffer_cache* audio_cache(pool<audio_buffer>* buffers) {
  // acquire: a caller that finds the cache also sees it constructed (pairs
  // with the exchange below).
  audio_buffer_cache* current = the_cache.load(std::memory_order_acquire);
  if (current == nullptr) {
    audio_buffer_cache* made = new (std::nothrow) audio_buffer_cache(*buffers);
    if (made == nullptr) return nullptr;
    // Enough empty magazines for the depot's bound of full ones and the
    // two of each of a few dozen threads (about 50 KB), so that the flow of
    // buffers between threads seldom has to make one.
    made->reserve_magazines(2 * magazine_depot::bound + 64);
    // acq_rel on success publishes the new cache; acquire on failure makes
    // the winner's construction visible. The loser's cache was never seen.
    if (the_cache.compare_exchange_strong(current, made, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
      current = made;
    } else {
      delete made;
    }
  }
  return &current->owner() == buffers ? current : nullptr;
}

shared_buffer make_shared_buffer(audio_buffer_cache* cache, audio_buffer* item) {
  if (item == nullptr) return shared_buffer();
  // If the allocator throws, the shared pointer runs the release action on
  // item itself before the exception leaves: the buffer is back in cache.
  return shared_buffer(item,
                       boost::bind(&audio_buffer_cache::destroy, cache, boost::placeholders::_1),
                       control_block_allocator<audio_buffer>());
}

}  // namespace virelo
