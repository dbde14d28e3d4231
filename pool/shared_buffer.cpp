// Making the first shared reference to a pooled audio buffer (see
// shared_buffer.h). No state of its own; the chunk pool behind the
// allocator is thread-safe (control_block_allocator.h).
#include "pool/shared_buffer.h"

#include <boost/bind/bind.hpp>

#include "pool/control_block_allocator.h"

namespace virelo {

shared_buffer make_shared_buffer(pool<audio_buffer>* owner, audio_buffer* item) {
  if (item == nullptr) return shared_buffer();
  // If the allocator throws, the shared pointer runs the release action on
  // item itself before the exception leaves: the buffer is back in owner.
  return shared_buffer(item,
                       boost::bind(&pool<audio_buffer>::destroy, owner,
                                   boost::placeholders::_1),
                       control_block_allocator<audio_buffer>());
}

}  // namespace virelo
