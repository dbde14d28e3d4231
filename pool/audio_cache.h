// The cache in front of the module's pool of audio buffers (cache_of in
// buffer_cache.h), as the channel's queues of shared references use it until
// each block has one owner: the first reference to a buffer taken through
// the cache. Goes with shared_buffer.h.
//
// Concurrency: audio_cache() may be called on any thread at once; concurrent
// first calls agree on one cache, which is never destroyed, so a reference's
// release action may run on any thread at any time, as with the pool.
#ifndef VX_DIVA_POOL_AUDIO_CACHE_H
#define VX_DIVA_POOL_AUDIO_CACHE_H

#include "pool/buffer_cache.h"
#include "pool/shared_buffer.h"

namespace virelo {

typedef buffer_cache<audio_buffer> audio_buffer_cache;

// cache_of(buffers): the cache in front of buffers, the pool the registry
// gives out, made on the first call. Null when no memory can be had for it,
// or when buffers is not the pool it was made for (which takes a registry
// that released its pools): the caller then uses the pool directly.
audio_buffer_cache* audio_cache(pool<audio_buffer>* buffers);

// The first reference to item, which cache->create() made. Its release
// action is cache->destroy; otherwise as make_shared_buffer with a pool
// (shared_buffer.h): when the bookkeeping cannot be allocated the buffer
// goes back to the cache at once and std::bad_alloc propagates.
shared_buffer make_shared_buffer(audio_buffer_cache* cache, audio_buffer* item);

}  // namespace virelo

#endif
