// board_session: the board while this module has it started, from just
// before DivaInitialize to the DivaTerminate that stops it, and the
// registration (the application handle) made on it.
//
// A session is shared: the engine holds one share while it is started, every
// channel one, and every call one. Whoever lets go of the last share stops
// the board, on its own thread: DivaUnregister (if DivaRegister succeeded),
// then DivaTerminate. Since every call holds a share, every DivaCloseCall
// comes before them; since the stop waits for the last share, a terminate
// that another thread or an event still has a share of a call or channel
// under only hands the stop over to it. This is the engine's one deferred
// action.
//
// The process has one board, so at most one session may be alive; a new
// start waits until the one before has stopped (wait_until_stopped), and a
// listener, which may itself hold the last share, asks stopped() instead.
//
// Threads: any. The handle is written once, by the start, before the session
// is shared.
#ifndef VX_DIVA_TELEPHONIC_BOARD_SESSION_H
#define VX_DIVA_TELEPHONIC_BOARD_SESSION_H

#include <boost/shared_ptr.hpp>

#include "board/dssdk.h"

namespace virelo {
namespace telephonic {

class board_session;
typedef boost::shared_ptr<board_session> session_ptr;

class board_session {
 public:
  // Application thread, before DivaInitialize: a new session, counted as
  // alive from now on. std::bad_alloc propagates, with nothing counted.
  static session_ptr begin();

  // Any thread: no session is alive (the board was stopped, or never
  // started). Acquire: pairs with the stop's release, so the board's stop is
  // done before the caller starts it again.
  static bool stopped() noexcept;
  // Application thread: returns once stopped().
  static void wait_until_stopped() noexcept;

  // The last share: the board stops here (see above).
  ~board_session();

  board_session(const board_session&) = delete;
  board_session& operator=(const board_session&) = delete;

  // The start, once DivaRegister succeeded; before the session is shared.
  void registered(DivaAppHandle app) noexcept { app_ = app; }
  // The application handle, or null before DivaRegister succeeded.
  DivaAppHandle application() const noexcept { return app_; }

 private:
  board_session() noexcept;
  DivaAppHandle app_ = nullptr;
};

}  // namespace telephonic
}  // namespace virelo

#endif
