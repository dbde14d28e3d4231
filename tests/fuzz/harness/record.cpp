/*
 * Folds raw fuzz bytes into valid enum values by remainder or mask, so no input is rejected.
 */
#include "harness/record.h"

namespace vx_fuzz {

std::vector<record> decode(const uint8_t* data, std::size_t size) {
  std::vector<record> records;
  records.reserve(size / 4);
  constexpr unsigned kinds = static_cast<unsigned>(kind::count);
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    records.push_back({static_cast<kind>(data[i] % kinds), data[i + 1], data[i + 2], data[i + 3]});
  }
  return records;
}

program_entry decode_program(uint8_t b, uint8_t c) {
  program_entry entry;
  // The mask fits exactly eight notifications; a ninth would never be chosen.
  entry.when = static_cast<notification>(b & 7u);
  entry.throws = (b & 8u) != 0;
  entry.once = (b & 16u) != 0;
  // Bit 7 counts too: 0xE0 gives 7 % 3 = 1.
  entry.target_offset = static_cast<uint8_t>((b >> 5) % 3u);
  entry.what = static_cast<reaction>(c % static_cast<unsigned>(reaction::count));
  return entry;
}

}  // namespace vx_fuzz
