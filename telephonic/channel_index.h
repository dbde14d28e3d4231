// channel_index: finds a channel of the engine's table by its address (the
// object every board event of a call carries), in constant time.
//
// An open-addressing hash table with linear probing, its size a power of two
// at least twice the number of channels, so that an empty slot ends every
// probe. Built once, when the table is complete, and cleared with it.
//
// Concurrency: none of its own. It is built and cleared only while the
// dispatch gate is shut (initialize before opening it, terminate after
// closing it), and only read in between, by events inside the gate.
#ifndef VX_DIVA_TELEPHONIC_CHANNEL_INDEX_H
#define VX_DIVA_TELEPHONIC_CHANNEL_INDEX_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace virelo {
namespace telephonic {

class channel_index {
 public:
  // Indexes addresses[i] as i; null addresses are left out.
  void build(const std::vector<const void*>& addresses) {
    std::size_t capacity = 1;
    unsigned bits = 0;
    while (capacity < 2 * addresses.size() || capacity < 2) {
      capacity *= 2;
      ++bits;
    }
    slots_.assign(capacity, slot{nullptr, 0});
    mask_ = capacity - 1;
    shift_ = 64 - bits;
    for (uint32_t i = 0; i < addresses.size(); ++i) {
      if (addresses[i] == nullptr) continue;
      std::size_t s = home(addresses[i]);
      while (slots_[s].address != nullptr) s = (s + 1) & mask_;
      slots_[s] = slot{addresses[i], i};
    }
  }

  void clear() {
    slots_.clear();
    mask_ = 0;
  }

  // The index given to build for that address, or -1.
  int64_t find(const void* address) const noexcept {
    if (slots_.empty() || address == nullptr) return -1;
    for (std::size_t s = home(address);; s = (s + 1) & mask_) {
      if (slots_[s].address == address) return slots_[s].index;
      if (slots_[s].address == nullptr) return -1;
    }
  }

 private:
  struct slot {
    const void* address;  // null: empty
    uint32_t index;
  };

  std::size_t home(const void* address) const noexcept {
    // Channels are large heap objects, often laid out at one fixed stride,
    // and Fibonacci hashing alone clusters some strides badly (five probes a
    // lookup for 120 channels here). A round of the MurmurHash3 finaliser
    // first spreads every bit of the address; the multiplication then brings
    // them to the top bits that pick the slot.
    uint64_t key = reinterpret_cast<uintptr_t>(address);
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 33;
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
  }

  std::vector<slot> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 63;
};

}  // namespace telephonic
}  // namespace virelo

#endif
