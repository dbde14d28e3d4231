/*
 * The live mode of the simulated board SDK (libdssdk).
 *
 * An application that never calls the control interface of dssdk_sim.h gets
 * a live board: DivaInitialize starts it, with its own event thread, and
 * DivaTerminate stops it. Programming the simulator through dssdk_sim.h
 * (reset, set_line_devices, set_results, set_hook, ...) selects the scripted
 * mode instead, for the rest of the process.
 *
 * Environment, read at each DivaInitialize that starts a live board:
 *   DSSDK_SCENARIO  a scenario file (JSON, below), or the JSON text itself
 *                   when it starts with '{'. Unset: the default board, two
 *                   line devices of 30 channels in real time, no offered
 *                   calls, every dialled number answered after 1 s by a far
 *                   end that talks and hangs up after 30 s.
 *   DSSDK_CLOCK     "real", "virtual" or "stepped" (sim/dssdk_stepped.h):
 *                   overrides the scenario's clock.
 *   DSSDK_RECORD    a folder: per connected call, callN-heard.wav (what the
 *                   far end heard) and callN-said.wav (what it said), written
 *                   as soon as the call has ended at the board (the far end
 *                   hung up, or DivaCloseCall), by the board's event thread;
 *                   at DivaTerminate those of calls still open.
 *   DSSDK_REPORT    a file: the report below, written at DivaTerminate.
 * A scenario that cannot be used makes DivaInitialize return 1 and says why
 * on standard error.
 *
 * Speaking up: DivaInitialize checks the record folder (it exists, is a
 * folder, the process may create files in it) and the report file (it can
 * be opened for writing; the check leaves an existing file as it is and
 * removes one it made). One that cannot be used is said in one line on
 * standard error, naming it and the reason, e.g.
 *   dssdk: record folder "calls": No such file or directory; nothing is recorded
 *   dssdk: report file "out/r.json": Permission denied; no report is written
 * and the board runs on without it. A recording that cannot be written
 * later is said the same way (the first one; at DivaTerminate one more line
 * says how many failed), and so is a report that cannot be written at
 * DivaTerminate. The report counts them: "diagnostics_failed" (how many)
 * and "diagnostics" (the first 20 messages).
 *
 * Scenario (every key optional; unknown keys, and a key given twice in one
 * object, are errors; a number must be whole and in its range, and the
 * message names the rule and the key path, as it does for every file the
 * scenario names):
 *   {
 *     "clock": "virtual",            real (default) or virtual: as fast as the
 *                                    application keeps up, deterministic when it
 *                                    acts only inside its notifications
 *     "start_delay_ms": 50,          virtual: real time after DivaListen before
 *                                    the clock runs (to attach listeners)
 *     "answer_delay_ms": 20,         DivaAnswer to connected
 *     "dtmf_gap_ms": 100,            between the digits of one press
 *     "audio": {"sample_rate": 8000, "block_bytes": 320, "period_ms": 20},
 *                                    16-bit mono: block_bytes must be
 *                                    sample_rate x 2 x period_ms / 1000 (at
 *                                    most 640); a format that breaks the rule
 *                                    is refused
 *     "line_devices": [{"channels": 30, "usable": true, "count": 2}],
 *     "far_ends": {
 *       "caller": {"tone_hz": 0,     a sine tone below sample_rate / 2; 0 and no
 *                                    wav: a generated voice
 *                  "wav": "",        says this mono WAV (at sample_rate), then
 *                                    silence; not together with tone_hz
 *                  "dtmf": [{"at_ms": 1000, "digits": "12#"}],   after connecting
 *                  "hangup_after_ms": 4000,     null: waits for our side
 *                  "give_up_after_ms": 30000,   offered: hangs up if nobody answered
 *                                    by then (event 5 with the offered handle,
 *                                    cause 16); null: rings for ever
 *                  "check_echo": true},         expects to hear itself back
 *       "busy": {"outcome": "busy", "ring_ms": 500},  answer (default), busy, no_answer
 *       "absent": {"outcome": "no_answer", "ring_ms": 30000}
 *     },
 *     "offered": [{"at_ms": 0, "every_ms": 200, "count": 40,
 *                  "caller": "0301000{n}", "far_end": "caller"}],
 *     "dialled": {"0302000": "busy", "*": "voice"},  number prefix -> far end: a
 *                                    dialled number goes to the rule with the
 *                                    longest prefix of it ("0302000" takes
 *                                    03020001 and 0302000 itself); "*" takes
 *                                    any number no other rule does; none: the
 *                                    number is unknown (cause 1)
 *     "record": "folder", "report": "file",        as DSSDK_RECORD, DSSDK_REPORT
 *                                    (the variables win)
 *     "report_calls": 10000          closed calls the report lists (the latest);
 *                                    the board keeps no more of them
 *     "faults": {...}                              faults injected on purpose, below
 *   }
 * Far ends "voice" and "caller" always exist (the default talker).
 *
 * Audio: 16-bit signed little-endian mono, one block of block_bytes per
 * period each way on every connected call. Per period the board first sends
 * the oldest block given to DivaSendData, reading its memory then (not when
 * DivaSendData was called) and reporting it sent (event 12), then offers the
 * far end's next block (event 11). A block whose bytes changed between
 * DivaSendData and its reading, or before its call was closed unsent, counts
 * as corrupted. The far end hears the blocks mixed with a voice file playing
 * (DivaSendVoiceFile: a mono WAV at sample_rate, once or over and over; its
 * format argument is not looked at, the file's header says what it holds;
 * result 2 when it cannot be played); recordings hold what arrived, without
 * the silent gaps.
 *
 * Call information: the word at offset 580 is the cause of a dialled call
 * that failed (17 busy, 19 no answer, 1 unknown number), 16 for an offered
 * call whose caller gave up, 0 otherwise.
 * DTMF digits a far end presses reach the module (event 13) only while
 * DivaReportDTMF is on for the call. The board contract checks of the
 * scripted mode hold here too (dssdk_sim.h: every breach refused with 1 and
 * no effect, and listed; dssdk_sim::violations() lists them), and on the
 * line: a call handle of a stopped board (made before the last
 * DivaTerminate) is refused; so are a receive buffer smaller than the block
 * and a send larger than the registered block; a send of an odd length,
 * and a send or voice file before the call connected, are listed and done.
 *
 * Real time: the board keeps the line's pace whatever the application does.
 * When the application holds the event thread so long that a block period
 * runs more than one period late, the far end's blocks of the periods
 * missed are dropped as a line drops them (blocks_dropped), the late period
 * is counted (ticks_late, longest_lag_ms), and one line on standard error
 * says the board fell behind real time. Virtual time waits for the
 * application by design: nothing is ever late there. The handle table keeps
 * a window of the latest 65536 handles besides the open ones and the apps: a
 * closed call handle older than that is forgotten, and using it again is a
 * violation on an unknown handle.
 *
 * Faults (every key optional; probabilities from 0 to 1, none by default):
 *   "faults": {
 *     "seed": 1,                     the generator's seed: in virtual time, an
 *                                    application that acts only inside its
 *                                    notifications meets the same faults every run
 *     "operations": {"DivaDial": {"probability": 0.5, "result": 3},
 *                    "*": {"probability": 0.01, "result": 1}},
 *                                    an operation (or "*": any not named) fails
 *                                    with result (default 1, never 0) and has no
 *                                    effect at all. DivaInitialize, DivaUnregister,
 *                                    DivaTerminate and DivaCloseCall never fail.
 *     "events": {"drop": 0, "duplicate": 0, "reorder": 0, "late": 0,
 *                "late_ms": 100, "only": [4, 5, 11, 12, 13]},
 *                                    per call event (4, 5, 11, 12, 13, or those in
 *                                    "only"; offered calls, event 0, are never
 *                                    touched): dropped; delivered twice (the second
 *                                    time only while its call is open); held back
 *                                    behind the board's next event (at most one
 *                                    period); or delivered late_ms later. A held
 *                                    event whose call closed meanwhile is dropped.
 *     "after_close": {"probability": 0, "events": [5, 11, 12, 13], "after_ms": 20},
 *                                    per call closed with DivaCloseCall: these
 *                                    events (13 with digit '#') are delivered once
 *                                    more, after_ms later, with the context the
 *                                    call had
 *     "unconfirmed": 0               per connected call: its far end never
 *                                    confirms; the board sends its blocks but
 *                                    reports none sent (no event 12)
 *   }
 * The report's "faults" counts what was injected, by kind ("failed DivaDial",
 * "dropped 5", "duplicated 12", "reordered 11", "late 4", "calls with events
 * after close", "unconfirmed calls", "held events of closed calls dropped").
 *
 * Report: JSON with the totals offered, answered, rejected, dialled,
 * connected, endings (by kind), blocks_in (to the module), blocks_out (from
 * it), blocks_sent, blocks_corrupted, blocks_late, blocks_dropped,
 * ticks_late, longest_lag_ms, digits_pressed, digits_reported,
 * digits_received, digit_strings (closed calls per string of digits
 * pressed, every call counted), voice_files,
 * echo_checked, echo_failed, open_calls, registered, violations (those
 * seen since this board started), diagnostics_failed and diagnostics
 * (files the board could not write, above), plus
 * running, done (every offered call made and every call closed), idle
 * (nothing scheduled and no event being delivered: only the application
 * can change anything now), faults (above), calls_active, board_seconds,
 * calls_closed, and "calls": one record per closed call, the latest
 * report_calls of them.
 *
 * Without libsndfile (the Windows build) the WAV features are left out:
 * scenarios naming a WAV file are refused, DivaSendVoiceFile returns 2, and
 * a record folder is said at DivaInitialize like one that cannot be used
 * ("...: this build of the board has no WAV support; nothing is recorded").
 */
#ifndef VX_DIVA_SIM_DSSDK_LIVE_H
#define VX_DIVA_SIM_DSSDK_LIVE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The current (or last) live board's report as JSON text: copies at most
 * size - 1 characters and a terminating zero into buffer, and returns the
 * report's full length. "{}" before any live board ran. Any thread. Programs
 * that do not link libdssdk look it up by name in the loaded library.
 * The report holds a record of each of the latest report_calls closed calls:
 * it grows with the run, and is built under the board's lock. Read it at
 * the end, or when a test wants the records; poll dssdk_live_read_status. */
/* The running board's clock, for a trace or a test: stores the seconds
 * since the board started listening and returns 1 for a virtual (or stepped)
 * clock, 0 for a real one, -1 while no live board runs. Any thread; never
 * blocks. */
typedef int (*dssdk_live_clock_fn)(double* seconds);
int dssdk_live_clock(double* seconds);

typedef size_t (*dssdk_live_report_fn)(char* buffer, size_t size);
size_t dssdk_live_report(char* buffer, size_t size);

/* The running status of the current (or last) live board: its counts and
 * its time, the same whatever the run's length (no call's record), copied
 * under the board's lock in one short step (it never stalls the board's
 * thread for longer). The names are the report's keys. */
struct dssdk_live_status {
  uint32_t size;     /* set by the caller: sizeof(struct dssdk_live_status) */
  uint32_t running;  /* 1 until DivaTerminate */
  uint32_t done;     /* every offered call made and every call closed */
  uint32_t idle;     /* nothing scheduled, no event being delivered */
  double board_seconds;
  uint64_t calls_active, calls_closed;
  uint64_t offered, answered, rejected, dialled, connected;
  uint64_t blocks_in, blocks_out, blocks_sent, blocks_at_board;
  uint64_t blocks_corrupted, blocks_late, blocks_dropped;
  uint64_t ticks_late;
  double longest_lag_ms;
  uint64_t digits_pressed, digits_reported, digits_received;
  uint64_t voice_files, echo_checked, echo_failed;
  uint64_t violations; /* how many; the report lists them */
  uint64_t open_calls;
  uint32_t registered;
  uint32_t reserved;
};

/* Fills *status (its size member set first) and returns 0; 1 when no live
 * board ran yet or the size is not this one. Any thread. Looked up by name
 * like dssdk_live_report. */
typedef int (*dssdk_live_read_status_fn)(struct dssdk_live_status* status);
int dssdk_live_read_status(struct dssdk_live_status* status);

#ifdef __cplusplus
}
#endif

#endif
