// What the live board writes to disk, and how it speaks up when it cannot:
// the record folder and the report file are checked when the board starts,
// each call's recordings are written when the call ends, the report at
// DivaTerminate. Every failure is one line "dssdk: ..." on standard error
// that names the file or folder and the reason, and a message the board
// keeps for its report ("diagnostics_failed", "diagnostics").
//
// Concurrency contract: plain functions on their arguments, no shared state;
// they do file I/O, so the board calls them with its own mutex released.
#ifndef VX_DIVA_SIM_LIVE_OUTPUTS_H
#define VX_DIVA_SIM_LIVE_OUTPUTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "sim/live_scenario.h"

namespace dssdk_sim {
namespace live {

// Writes "dssdk: <message>" and a newline to standard error. Any thread.
void speak_up(const std::string& message);

// DivaInitialize's thread, before the board starts: checks the scenario's
// record folder (exists, is a folder, this process may create files in it;
// and this build can write WAV files) and report file (can be opened for
// writing now; a file that did not exist is removed again). Each one that
// cannot be used is said on standard error and cleared from the scenario,
// so the run goes on without it. Returns the messages.
std::vector<std::string> check_outputs(scenario& s);

// One connected call's audio, as its far end heard it and said it.
struct recording {
  uint64_t id = 0;  // the call's number: callN-heard.wav, callN-said.wav
  std::vector<uint8_t> heard;
  std::vector<uint8_t> said;
};

// Writes the recording's two WAV files into folder; one message for each
// file that could not be written (nothing said on standard error).
std::vector<std::string> write_recording(const std::string& folder, uint32_t sample_rate, const recording& r);

// Writes text and a newline to file; "" or a message saying why not.
std::string write_report_file(const std::string& file, const std::string& text);

}  // namespace live
}  // namespace dssdk_sim

#endif
