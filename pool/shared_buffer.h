// A shared reference to one pooled audio buffer. The last copy to be dropped
// destroys the buffer and gives its memory back to the pool that made it.
//
// The channel's queues hold blocks this way until each block has one owner
// (owned_buffer.h); this header, control_block_allocator.h and audio_cache.h
// go then, and with them the pool's one tie to the board: the audio buffer's
// size below, which the channel will name for itself.
//
// Concurrency: copies share one atomic count and may be copied and dropped
// on different threads at once; the release action (pool<T>::destroy) runs
// once, on the thread that drops the last copy, and takes only the pool's
// own mutexes. The pool is held by plain pointer: it must outlive every
// reference, which the registry (pool_factory.h) guarantees by never
// destroying its pools.
#ifndef VX_DIVA_POOL_SHARED_BUFFER_H
#define VX_DIVA_POOL_SHARED_BUFFER_H

#include <boost/shared_ptr.hpp>

#include "board/constants.h"
#include "pool/buffer.h"
#include "pool/pool.h"

namespace virelo {

typedef buffer<board::block_size> audio_buffer;
typedef boost::shared_ptr<audio_buffer> shared_buffer;

// The first reference to item, which owner->create() made. Its release
// action is owner->destroy; its bookkeeping comes from a recycling allocator
// (control_block_allocator.h). When the bookkeeping cannot be allocated, the
// buffer goes back to owner at once and std::bad_alloc propagates. A null
// item gives an empty reference.
shared_buffer make_shared_buffer(pool<audio_buffer>* owner, audio_buffer* item);

}  // namespace virelo

#endif
