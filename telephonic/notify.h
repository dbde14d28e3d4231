// notify: how every listener notification is made.
#ifndef VX_DIVA_TELEPHONIC_NOTIFY_H
#define VX_DIVA_TELEPHONIC_NOTIFY_H

namespace virelo {
namespace telephonic {

// Event thread: runs one listener notification, with no lock held. What the
// listener throws is dropped right here, so the rest of the event (the
// hangup after a disconnect, the echo canceller, the sends after on_audio)
// still happens and nothing unwinds into the board's thread.
template <class Notification>
void notify(Notification notification) noexcept {
  try {
    notification();
  } catch (...) {
  }
}

}  // namespace telephonic
}  // namespace virelo

#endif
