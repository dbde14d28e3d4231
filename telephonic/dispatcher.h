// The board's event callback, registered with DivaRegister by initialize.
#ifndef VX_DIVA_TELEPHONIC_DISPATCHER_H
#define VX_DIVA_TELEPHONIC_DISPATCHER_H

#include <cstdint>

extern "C" {

// Event thread: routes one board event to the channel concerned and its
// listener. Event 0 brings a new offered call (object is its handle); every
// other event's object is the channel that was given to the board as the
// call's context. Takes no lock; calls listeners synchronously. Returns
// nothing to the board and lets no exception through to it.
void vx_diva_on_board_event(void* context, int32_t event, void* object,
                            uint32_t parameter) noexcept;
}

#endif
