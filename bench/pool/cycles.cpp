// The buffer's share of the channel's path, one thread, built as a shared
// module of its own (as the module is), so that every thread-local access
// is what it is in the module: a call of __tls_get_addr. For instruction
// counts under callgrind (cycles_main.cpp), where wall time is too noisy.
//
//   vx_cycles_owned(n)   the channel's path per block, one owner per block:
//                        the registry, the cache, make, the copy, the
//                        lock-free send queue's push and take_front, a chain
//                        of blocks at the board.
#include <cstdint>
#include <cstring>

#include "pool/block_chain.h"
#include "pool/buffer_cache.h"
#include "pool/pool_factory.h"
#include "telephonic/send_queue.h"

#define VX_CYCLES_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

uint8_t source[640];
volatile uint32_t sink;

struct owned_channel {
  virelo::telephonic::audio_send_queue send_queue;
  virelo::block_chain<virelo::telephonic::audio_buffer> at_board;
} owned_one;

}  // namespace

VX_CYCLES_EXPORT void vx_cycles_owned(uint32_t n) {
  using namespace virelo;
  typedef telephonic::audio_buffer block_type;
  for (uint32_t i = 0; i < n; ++i) {
    pool<block_type>* buffers = pool_factory::instance()->get_pool<block_type>();
    owned_buffer<block_type> block = cache_of(buffers)->make();
    std::memcpy(block->data, source, sizeof source);
    block->length = sizeof source;
    owned_one.send_queue.push(std::move(block));
    owned_buffer<block_type> outgoing = owned_one.send_queue.take_front();
    sink = outgoing->data[outgoing->length - 1];
    owned_one.at_board.push_back(std::move(outgoing));
    owned_one.at_board.take_front();
  }
}
