/*
 * The stepped clock of the simulated board's live mode, for tests of an
 * application (the test kit, vx_diva/testkit/, is written over it).
 *
 * A live board whose clock is "stepped" (the scenario's "clock", or
 * DSSDK_CLOCK=stepped) does nothing on its own: no offered call rings, no
 * block goes out, no digit is pressed until the test steps its clock with
 * dssdk_stepped_advance. A step runs, in order, the calls the test offered
 * and everything due up to its limit, also what the events of the step
 * schedule, and returns once every event of it has been delivered and has
 * returned. Between two steps the board stands still: what an application
 * thread does then takes effect from the board's current time on. Two runs
 * of the same scenario and steps, by an application that acts inside its
 * notifications or between steps, are the same.
 *
 * A stepped board keeps what each far end heard and said, period by period
 * (a period in which nothing arrived is heard as silence), also of closed
 * calls (the latest report_calls of them), and measures in real time how
 * long each notification held its event thread.
 *
 * Far ends the test scripts are JSON objects with the keys of a scenario's
 * far end (sim/dssdk_live.h: outcome, ring_ms, wav, tone_hz, dtmf,
 * hangup_after_ms, check_echo), and two of their own: "name" (the far end's
 * name in the report; default "test") and, for dialled numbers,
 * "rings_for_ever": true (never answers and never refuses).
 *
 * Every function is thread-safe and lets nothing unwind. Those that step or
 * script the board refuse (1, or 0 for a serial) when no stepped board runs,
 * and when called on the board's event thread (from inside a notification:
 * a step there would wait for itself). The readers read the current or the
 * last live board, also after DivaTerminate. Texts returned are copied into
 * buffer as dssdk_live_report does (at most size - 1 characters and a zero)
 * and their full length returned. Error texts likewise into error (may be
 * null).
 */
#ifndef VX_DIVA_SIM_DSSDK_STEPPED_H
#define VX_DIVA_SIM_DSSDK_STEPPED_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the board up to board time until_us (microseconds from the start;
 * an earlier time runs what is due now). 0 done. */
int dssdk_stepped_advance(int64_t until_us);
/* The board time now, and of the next thing scheduled (a call the test
 * offered counts as now); -1 when no stepped board runs, or nothing is
 * scheduled. */
int64_t dssdk_stepped_now(void);
int64_t dssdk_stepped_next(void);

/* Offers a call from caller, its far end as described; it rings at the
 * start of the next step. Its serial (from 1), or 0 when refused (error
 * says why). dssdk_stepped_offer_call: the offered call's id once the
 * board made it, else 0. */
uint64_t dssdk_stepped_offer(const char* caller, const char* far_end, char* error, size_t size);
uint64_t dssdk_stepped_offer_call(uint64_t serial);

/* Numbers dialled from now on that start with prefix ("*": any number) go
 * to this far end, before the scenario's rules (the longest prefix wins).
 * 0 done. */
int dssdk_stepped_dial_rule(const char* prefix, const char* far_end, char* error, size_t size);

/* What the far end of call (an id of dssdk_stepped_calls) does, a JSON
 * object with one of: "press": digits (one every dtmf_gap_ms, or "gap_ms"),
 * "hang_up": true, "tone_hz": N, "wav": file, "silence": true (what it says
 * from its next block on); and "after_ms" (press and hang up: from now).
 * Pressing and hanging up want a connected call. 0 done. */
int dssdk_stepped_act(uint64_t call, const char* action, char* error, size_t size);
/* The far end of call says these samples from its next block on, then
 * silence. 0 done. */
int dssdk_stepped_speak(uint64_t call, const int16_t* samples, size_t count);

/* Every call of the board, open and closed, in the order the board made
 * them, as a JSON array of objects: id, incoming, number, far_end, state
 * (offered, ringing, answering, connected, ended, closed), end, cause,
 * connected_at_us (null before), digits_pressed, digits_reported,
 * digits_received, heard_samples, said_samples. */
size_t dssdk_stepped_calls(char* buffer, size_t size);
/* What the far end of call heard (heard 1) or said (heard 0), as 16-bit
 * samples from the call's connection on: copies at most max into out and
 * returns how many there are. */
size_t dssdk_stepped_audio(uint64_t call, int heard, int16_t* out, size_t max);

/* Notifications that held the event thread longer than bound_us of real
 * time are kept (default 20000: one block period); 0 done. */
int dssdk_stepped_watch(int64_t bound_us);
/* Those kept: {"bound_us": B, "count": N, "first": [{"at_us", "event",
 * "call", "took_us"}, ...]} (the first 100). */
size_t dssdk_stepped_slow_notifications(char* buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
