#include "telephonic/engine_singleton.h"

namespace virelo {
namespace telephonic {

std::atomic<engine*> engine_singleton{nullptr};

}  // namespace telephonic
}  // namespace virelo
