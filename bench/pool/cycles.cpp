// The buffer's share of the channel's path, one thread, built as a shared
// module of its own (as the module is), so that every thread-local access
// is what it is in the module: a call of __tls_get_addr. For instruction
// counts under callgrind (cycles_main.cpp), where wall time is too noisy.
//
//   vx_cycles_shared(n)  the channel's path today, per block: the registry,
//                        the cache, create, a shared reference, the copy,
//                        send_mutex around the send queue's push and take,
//                        sent_mutex around the sent queue's push and pop.
//   vx_cycles_owned(n)   the same with one owner per block: make, the copy,
//                        the lock-free send queue's push and take_front, a
//                        chain of blocks at the board.
//
// Built against an older tree with VX_CYCLES_SHARED_ONLY, for before/after.
#include <cstdint>
#include <cstring>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "pool/audio_cache.h"
#include "pool/pool_factory.h"
#include "telephonic/block_queue.h"
#if !defined(VX_CYCLES_SHARED_ONLY)
#include "pool/block_chain.h"
#include "telephonic/send_queue.h"
#endif

#define VX_CYCLES_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

uint8_t source[640];
volatile uint32_t sink;

struct shared_channel {
  boost::mutex send_mutex;
  virelo::telephonic::block_queue send_queue;
  boost::mutex sent_mutex;
  virelo::telephonic::block_queue sent_queue;
} shared_one;

}  // namespace

VX_CYCLES_EXPORT void vx_cycles_shared(uint32_t n) {
  using namespace virelo;
  for (uint32_t i = 0; i < n; ++i) {
    pool<audio_buffer>* buffers = pool_factory::instance()->get_pool();
    audio_buffer_cache* cache = audio_cache(buffers);
    shared_buffer block = make_shared_buffer(cache, cache->create());
    std::memcpy(block->data, source, sizeof source);
    block->length = sizeof source;
    {
      boost::lock_guard<boost::mutex> lock(shared_one.send_mutex);
      shared_one.send_queue.push_back(std::move(block));
    }
    uint32_t length = 0;
    shared_buffer outgoing;
    {
      boost::lock_guard<boost::mutex> lock(shared_one.send_mutex);
      outgoing = shared_one.send_queue.take_front(&length);
    }
    {
      boost::lock_guard<boost::mutex> lock(shared_one.sent_mutex);
      shared_one.sent_queue.push_back(outgoing);
    }
    sink = outgoing->data[length - 1];
    outgoing.reset();
    boost::lock_guard<boost::mutex> lock(shared_one.sent_mutex);
    shared_one.sent_queue.pop_front();
  }
}

#if !defined(VX_CYCLES_SHARED_ONLY)
namespace {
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
#endif
