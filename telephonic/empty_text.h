#ifndef VX_DIVA_TELEPHONIC_EMPTY_TEXT_H
#define VX_DIVA_TELEPHONIC_EMPTY_TEXT_H

namespace virelo {
namespace telephonic {

// The module's one empty text: what on_incoming_connected receives and what
// vx_telephonic_get_error_string returns.
const char* module_empty_text() noexcept;

}  // namespace telephonic
}  // namespace virelo

#endif
