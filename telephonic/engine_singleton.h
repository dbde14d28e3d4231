// engine_singleton: the process's one engine, null while there is none.
//
// Written only by vx_telephonic_engine_create and vx_telephonic_engine_erase,
// which serialise against each other; read by the dispatcher on the board's
// event thread. Atomic, with release stores and acquire loads, so a reader
// that finds an engine sees it fully constructed.
#ifndef VX_DIVA_TELEPHONIC_ENGINE_SINGLETON_H
#define VX_DIVA_TELEPHONIC_ENGINE_SINGLETON_H

#include <atomic>

#include "telephonic/engine.h"

namespace virelo {
namespace telephonic {

extern std::atomic<engine*> engine_singleton;

}  // namespace telephonic
}  // namespace virelo

#endif
