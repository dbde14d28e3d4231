#include "board/version.h"

#if !defined(VX_DIVA_VERSION)
#define VX_DIVA_VERSION "unknown"
#endif

namespace virelo {
namespace board {

const char* module_version() noexcept { return VX_DIVA_VERSION; }

}  // namespace board
}  // namespace virelo
