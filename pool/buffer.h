// A fixed-size block of bytes with a count of the valid ones: the unit that
// outgoing audio travels in. Its size is its user's choice (the channel's
// block size); the pool knows nothing of the board.
//
// Besides the payload a buffer carries two fields for whoever holds it:
// - next: its link in the one queue or chain that holds it at a time (the
//   channel's send queue, a chain of blocks at the board; pool/block_chain.h,
//   telephonic/send_queue.h). An atomic, since the send queue links blocks
//   across threads; the chains use it with relaxed loads and stores.
// - home: the cache that lent it (buffer_cache<buffer>::make), where its
//   owner (owned_buffer.h) gives it back, so that a block is one pointer
//   wherever it goes. Set by make() only: a buffer made by the pool or the
//   cache's create() leaves it as the memory held it.
//
// Layout: 64-byte aligned (the pool lends memory of that alignment), so a
// block starts a cache line of its own and spans sizeof / 64 lines, none of
// them shared with a neighbour. The fields a queue and the event thread use
// (next, home, length) sit together in the first line, so that taking a
// block off a queue and handing it to the board touches that line only;
// data starts 32-byte aligned in the same line.
//
// Concurrency: none of its own. A buffer belongs to whoever holds it; the
// pool lends it to one owner at a time (pool.h), and next is written and
// read as the queue holding the block says (send_queue.h).
#ifndef VX_DIVA_POOL_BUFFER_H
#define VX_DIVA_POOL_BUFFER_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace virelo {

template <typename T>
class buffer_cache;

template <std::size_t BufferLength>
class alignas(64) buffer {
 public:
  static constexpr std::size_t capacity = BufferLength;

  // length starts at 0; data is left as it is, so memory that a pool lends
  // again still holds the bytes of the buffer that used it before. next and
  // home are left alone too: whoever links or lends the buffer sets them.
  buffer() : length(0) {}

  // [0] Sets length to 0 and does nothing else. The store goes through a
  // volatile lvalue because the compiler may otherwise drop a store into an
  // object whose lifetime ends right after it, and the pool relies on idle
  // memory reading as an empty buffer.
  virtual ~buffer() { *static_cast<volatile uint16_t*>(&length) = 0; }

  // The link in the queue or chain that holds the buffer; null at its end.
  std::atomic<buffer*> next;
  // The cache that lent it through make(); where its owner gives it back.
  buffer_cache<buffer>* home;
  // Number of valid bytes at the start of data, never above BufferLength.
  uint16_t length;
  alignas(32) uint8_t data[BufferLength];
};

}  // namespace virelo

#endif
