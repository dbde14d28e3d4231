// The one engine of the process: starts the board, owns the channel table and
// shuts everything down again. Obtained with vx_telephonic_engine_create.
//
// Call order: initialize, then get_info, get_channel and the channels'
// operations; optionally terminate (initialize may start it again); finally
// vx_telephonic_engine_erase. initialize and terminate are called by one
// thread at a time; terminate may also be called from inside a listener
// notification.
//
// The slot order is binary interface.
#ifndef VX_DIVA_TELEPHONIC_ENGINE_H
#define VX_DIVA_TELEPHONIC_ENGINE_H

#include <cstdint>

#include "channel.h"
#include "engine_info.h"

namespace virelo {
namespace telephonic {

class engine {
 public:
  // [0] The application never destroys the engine: vx_telephonic_engine_erase
  // does.
  virtual ~engine() {}
  // [1] Starts the board and builds the channel table: 0 success (also when
  // already running), 1 failure (the engine is then stopped).
  virtual int32_t initialize() = 0;
  // [2] Hangs every channel up, releases the channels and stops the board.
  virtual void terminate() = 0;
  // [3] The information record while the engine is registered with the
  // board, else null. The pointer stays valid for the engine's lifetime.
  virtual const engine_info* get_info() = 0;
  // [4] The channel at a zero-based index, or null when index is not below
  // the channel count. Valid until terminate.
  virtual channel* get_channel(uint32_t index) = 0;
};

}  // namespace telephonic
}  // namespace virelo

#endif
