// The dispatch gate: lets board events reach the engine only while its
// channel table is complete, and lets terminate wait for the events that
// are already being handled before it releases anything.
//
// Every event enters through an event_scope, which counts it as inside and
// then reads the engine the gate is open for. close() first shuts the gate
// and then waits until the count holds only the calling thread's own
// events. Both sides use sequentially consistent operations (count before
// engine on one side, engine before count on the other), so either close()
// sees the event inside and waits for it, or the event sees the gate shut and
// touches nothing of the engine.
//
// A terminate called from inside an event (a listener called it) cannot wait
// for its own event, which still works on a channel of the table. It keeps
// the table (keep_until_event_ends), does everything else, and leaves
// DivaTerminate to the end of that thread's outermost event: there the
// channels go first, with their shares of the application handle, so that
// DivaUnregister still comes before DivaTerminate.
#ifndef VX_DIVA_TELEPHONIC_DISPATCH_GATE_H
#define VX_DIVA_TELEPHONIC_DISPATCH_GATE_H

#include <vector>

#include <boost/shared_ptr.hpp>

namespace virelo {
namespace telephonic {

class channel_imp;
class engine_imp;

namespace dispatch_gate {

struct thread_state;  // what one thread has to do with events (dispatch_gate.cpp)

// Application thread (initialize): events reach engine from now on.
void open(engine_imp* engine) noexcept;

// Any thread (terminate): no event reaches engine any more once this
// returns, and none is still being handled on another thread.
void close(engine_imp* engine) noexcept;

// True on a thread that is handling a board event right now.
bool inside_event() noexcept;

// Inside an event only: DivaTerminate runs when this thread's outermost
// event ends.
void terminate_board_after_event() noexcept;

// Inside an event only (terminate from a listener): the channels of table
// stay alive until this thread's outermost event ends, since the events
// being handled still work on them; they are released then, before a
// DivaTerminate that waits for the same moment.
void keep_until_event_ends(std::vector<boost::shared_ptr<channel_imp>> table);

// True when terminate_board_after_event is waiting on this thread.
bool board_terminate_pending() noexcept;

// Application thread (initialize): returns once no DivaTerminate is still
// waiting for the end of an event on another thread, so that a new start is
// not undone by the end of the old one.
void wait_for_board_terminate() noexcept;

// Any thread: a DivaTerminate waits for the end of an event somewhere.
bool board_terminate_due() noexcept;

// Event thread: one board event, from its start to its end.
class event_scope {
 public:
  event_scope() noexcept;
  ~event_scope();
  event_scope(const event_scope&) = delete;
  event_scope& operator=(const event_scope&) = delete;

  // The engine the gate is open for, or null.
  engine_imp* engine() const noexcept { return engine_; }

 private:
  thread_state* thread_;  // this thread's, looked up once
  engine_imp* engine_;
};

}  // namespace dispatch_gate
}  // namespace telephonic
}  // namespace virelo

#endif
