/// \file
/// The engine_info record that engine::get_info returns.
#ifndef VX_DIVA_TELEPHONIC_ENGINE_INFO_H
#define VX_DIVA_TELEPHONIC_ENGINE_INFO_H

#include <cstddef>
#include <cstdint>

namespace virelo {
namespace telephonic {

/// The engine's information record, read by the application through the
/// pointer that engine::get_info returns. Its layout is binary interface:
/// four fields back to back, 76 bytes.
///
/// \headerfile engine_info.h "vx_diva/telephonic/engine_info.h"
struct engine_info {
  uint32_t line_device_count;  ///< line devices the board reports, usable or not
  uint32_t channel_count;      ///< channels created by the last initialize
  uint32_t kind;               ///< 0 until the first successful initialize, then 1
  char name[64];               ///< "diva" after the first successful initialize
};

static_assert(sizeof(engine_info) == 76, "engine_info is 76 bytes");
static_assert(offsetof(engine_info, line_device_count) == 0, "engine_info layout");
static_assert(offsetof(engine_info, channel_count) == 4, "engine_info layout");
static_assert(offsetof(engine_info, kind) == 8, "engine_info layout");
static_assert(offsetof(engine_info, name) == 12, "engine_info layout");

}  // namespace telephonic
}  // namespace virelo

#endif
