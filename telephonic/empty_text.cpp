#include "telephonic/empty_text.h"

namespace virelo {
namespace telephonic {

namespace {
const char empty_text[] = "";
}  // namespace

// Any thread; a constant.
const char* module_empty_text() noexcept { return empty_text; }

}  // namespace telephonic
}  // namespace virelo
