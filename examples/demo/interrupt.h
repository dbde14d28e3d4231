// SIGINT and SIGTERM end the demo's run early, cleanly: the handler only
// notes the signal in a lock-free atomic (async-signal-safe); the main
// thread sees it in its loop, terminates the engine, prints the summary and
// exits 130.
#ifndef VX_DIVA_EXAMPLES_DEMO_INTERRUPT_H
#define VX_DIVA_EXAMPLES_DEMO_INTERRUPT_H

namespace demo {

// Main thread, before the engine starts: blocks SIGINT and SIGTERM, so the
// threads started from now on (the board's event thread) never run the
// handler nor see their system calls interrupted.
void hold_interrupts();

// Main thread, once the engine runs: installs the handler (for one signal:
// a second one ends the process at once) and unblocks the two signals for
// this thread. A signal held meanwhile arrives now.
void catch_interrupts();

// The signal that arrived, or 0. Any thread.
int interrupted();

// "SIGINT", "SIGTERM" or "signal N".
const char* signal_name(int signal);

}  // namespace demo

#endif
