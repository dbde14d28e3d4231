// call_context: the value a call gives the board as its context
// (DivaCreateCall, DivaAnswer), which every board event of that call
// carries back as its object.
//
// Each call has a context of its own: its channel's place in the engine's
// table in the low 24 bits, and above them a serial number taken from one
// process-wide counter. The dispatcher finds the channel from the index at
// once, and the serial tells the channel's current call from every call
// before it: a late event of a closed call (the board may still deliver
// events it queued before DivaCloseCall returned) names a serial that no
// call of that channel, of this engine or of a later one, has any more, so
// it is ignored instead of reaching the next call.
//
// The serial has 40 bits: it repeats only after 2^40 calls in one process
// (35 years at a thousand new calls a second). A context is never null: the
// serials start at 1.
#ifndef VX_DIVA_TELEPHONIC_CALL_CONTEXT_H
#define VX_DIVA_TELEPHONIC_CALL_CONTEXT_H

#include <cstdint>

namespace virelo {
namespace telephonic {
namespace call_context {

static_assert(sizeof(void*) == 8, "a context holds a channel index and a 40-bit serial");

constexpr unsigned index_bits = 24;
// The most channels an engine's table holds: every index fits a context.
constexpr uint32_t max_channels = uint32_t(1) << index_bits;

// Any thread: the next serial, never 0. Relaxed: only uniqueness matters.
uint64_t next_serial() noexcept;

inline void* make(uint32_t index, uint64_t serial) noexcept {
  return reinterpret_cast<void*>(static_cast<uintptr_t>((serial << index_bits) | index));
}

// The channel index a context names (any pointer-sized value gives one; the
// dispatcher checks it against the table and the channel's call).
inline uint32_t index_of(const void* context) noexcept {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context) & (max_channels - 1));
}

}  // namespace call_context
}  // namespace telephonic
}  // namespace virelo

#endif
