// random_bits: a small, fast generator (xorshift) for the stress tests, one
// per thread. Seeds are fixed so that a failing run can be repeated.
#ifndef VX_DIVA_TESTS_SUPPORT_RANDOM_BITS_H
#define VX_DIVA_TESTS_SUPPORT_RANDOM_BITS_H

#include <cstdint>

namespace vx_test {

class random_bits {
 public:
  explicit random_bits(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  // A number below bound (bound > 0).
  uint32_t next(uint32_t bound) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint32_t>(state_ % bound);
  }

 private:
  uint64_t state_;
};

}  // namespace vx_test

#endif
