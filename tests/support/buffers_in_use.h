// Audio buffers the module's pool has lent that are really in use: those
// idle in the per-thread buffer cache in front of the pool count as lent by
// the pool, not as in use. Tests check it against its value before a run:
// every buffer back after erase.
#ifndef VX_DIVA_TESTS_SUPPORT_BUFFERS_IN_USE_H
#define VX_DIVA_TESTS_SUPPORT_BUFFERS_IN_USE_H

#include <cstddef>

#include "pool/buffer_cache.h"
#include "pool/pool_factory.h"
#include "telephonic/send_queue.h"

namespace vx_test {

inline std::size_t buffers_in_use() {
  typedef virelo::telephonic::audio_buffer block;
  virelo::pool<block>* pool = virelo::pool_factory::instance()->get_pool<block>();
  return pool->lent() - virelo::cache_of(pool)->cached();
}

}  // namespace vx_test

#endif
