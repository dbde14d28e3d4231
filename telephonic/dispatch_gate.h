// dispatch_gate: the engine's event scope. Lets board events reach a channel
// table only while it is complete and published, and lets terminate wait
// for the events other threads are already handling before it lets go of
// the table.
//
// Every event enters through an event_scope, which says in its thread's own
// slot how deep the thread is inside events and then reads the table the
// gate is open for. close() shuts the gate at once; wait_for_other_threads()
// then waits until every other thread's slot says it is inside none. Both
// sides use sequentially consistent operations (slot before table on one
// side, table before slots on the other), so either the waiting terminate
// sees the event inside and waits for it, or the event sees the gate shut
// and touches nothing of the table. A slot is a cache line that only its
// thread writes (dispatch_gate.cpp): entering an event costs one store that
// is a full barrier, and leaving it a plain release store.
//
// A terminate called from inside an event (a listener called it) does not
// wait for its own thread's events: they keep the one channel they work on
// alive as its users (channel_users.h), and the board's stop waits for the
// last share of the board session (board_session.h). Nothing else is kept
// for them: after the listener returns, the event touches its channel and
// its call, never the table.
#ifndef VX_DIVA_TELEPHONIC_DISPATCH_GATE_H
#define VX_DIVA_TELEPHONIC_DISPATCH_GATE_H

#include <cstdint>

namespace virelo {
namespace telephonic {

class channel_table;

namespace dispatch_gate {

// Application thread (initialize): events reach table from now on.
void open(channel_table* table) noexcept;

// Any thread (terminate): no event that starts from now on reaches table.
void close(channel_table* table) noexcept;

// Any thread, after close: returns once no event is being handled on
// another thread (so none still reads the table closed before).
void wait_for_other_threads() noexcept;

// True on a thread that is handling a board event right now.
bool inside_event() noexcept;

struct thread_part;

// Event thread: one board event, from its start to its end.
class event_scope {
 public:
  event_scope() noexcept;
  ~event_scope();
  event_scope(const event_scope&) = delete;
  event_scope& operator=(const event_scope&) = delete;

  // The table the gate is open for, or null.
  channel_table* table() const noexcept { return table_; }

 private:
  void enter_shared() noexcept;
  thread_part* part_;  // this thread's, looked up once
  channel_table* table_;
};

}  // namespace dispatch_gate
}  // namespace telephonic
}  // namespace virelo

#endif
