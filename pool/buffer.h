// A fixed-size block of bytes with a count of the valid ones: the unit that
// outgoing audio travels in.
//
// Concurrency: none of its own. A buffer belongs to whoever holds it; the
// pool lends it to one owner at a time (pool.h), and readers and writers of
// one buffer agree among themselves (the channel's queue mutexes).
#ifndef VX_DIVA_POOL_BUFFER_H
#define VX_DIVA_POOL_BUFFER_H

#include <cstddef>
#include <cstdint>

namespace virelo {

template <std::size_t BufferLength>
class buffer {
 public:
  // length starts at 0; data is left as it is, so memory that a pool lends
  // again still holds the bytes of the buffer that used it before.
  buffer() : length(0) {}

  // [0] Sets length to 0 and does nothing else. The store goes through a
  // volatile lvalue because the compiler may otherwise drop a store into an
  // object whose lifetime ends right after it, and the pool relies on idle
  // memory reading as an empty buffer.
  virtual ~buffer() { *static_cast<volatile uint16_t*>(&length) = 0; }

  // Number of valid bytes at the start of data, never above BufferLength.
  uint16_t length;
  uint8_t data[BufferLength];
};

}  // namespace virelo

#endif
