// The module's cache of idle audio buffers (see audio_cache.h).
#include "pool/audio_cache.h"

#include <boost/bind/bind.hpp>

#include "pool/control_block_allocator.h"

namespace virelo {

audio_buffer_cache* audio_cache(pool<audio_buffer>* buffers) { return cache_of(buffers); }

shared_buffer make_shared_buffer(audio_buffer_cache* cache, audio_buffer* item) {
  if (item == nullptr) return shared_buffer();
  // If the allocator throws, the shared pointer runs the release action on
  // item itself before the exception leaves: the buffer is back in cache.
  return shared_buffer(item,
                       boost::bind(&audio_buffer_cache::destroy, cache, boost::placeholders::_1),
                       control_block_allocator<audio_buffer>());
}

}  // namespace virelo
