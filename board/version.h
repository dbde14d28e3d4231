// The module's version: the text its package, its trace header and
// engine::get_version all give, set once by the build (PROJECT_VERSION).
#ifndef VX_DIVA_BOARD_VERSION_H
#define VX_DIVA_BOARD_VERSION_H

namespace virelo {
namespace board {

// Any thread: a zero-terminated text such as "0.1.0", for the process's
// life.
const char* module_version() noexcept;

}  // namespace board
}  // namespace virelo

#endif
