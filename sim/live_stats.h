// The live board's statistics and per-call summaries, and their JSON form.
//
// Concurrency contract: plain data owned by one board and guarded by its
// mutex (live_board.h); report_json works on copies made under that mutex
// (or on the board's own, with it held).
#ifndef VX_DIVA_SIM_LIVE_STATS_H
#define VX_DIVA_SIM_LIVE_STATS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace dssdk_sim {
namespace live {

struct statistics {
  uint64_t offered = 0;     // event 0 delivered
  uint64_t answered = 0;    // offered calls answered with DivaAnswer
  uint64_t rejected = 0;    // offered calls closed without an answer
  uint64_t dialled = 0;     // DivaDial
  uint64_t connected = 0;   // event 4 delivered
  std::map<std::string, uint64_t> endings;  // how calls ended, by kind
  uint64_t blocks_in = 0;         // to the module (DivaReceiveData)
  uint64_t blocks_out = 0;        // from the module (DivaSendData)
  uint64_t blocks_sent = 0;       // read and confirmed with event 12
  uint64_t blocks_corrupted = 0;  // changed between DivaSendData and their reading
  uint64_t blocks_late = 0;       // waited more than one period for their turn
  uint64_t blocks_dropped = 0;    // said, but not read by the module in time, or of a missed period
  uint64_t ticks_late = 0;        // real time: block periods that ran more than one period late
  int64_t longest_lag_us = 0;     // real time: the latest a block period ran
  uint64_t digits_pressed = 0;
  uint64_t digits_reported = 0;   // event 13, while reporting was on
  uint64_t digits_received = 0;   // DivaSendDTMF from the module
  // How many closed calls pressed each string of digits: bounded by the
  // scenario's DTMF plans (their prefixes), not by the number of calls.
  std::map<std::string, uint64_t> digit_strings;
  uint64_t voice_files = 0;       // DivaSendVoiceFile that played
  uint64_t echo_checked = 0;
  uint64_t echo_failed = 0;
  std::map<std::string, uint64_t> faults;  // injected by the fault plan, by kind
  // Files and folders the board could not write, or will not (checked at
  // start): how many, and the first max_diagnostics messages.
  uint64_t diagnostics_failed = 0;
  std::vector<std::string> diagnostics;
  static constexpr std::size_t max_diagnostics = 20;
  void diagnostic_failed(const std::string& message) {
    ++diagnostics_failed;
    if (diagnostics.size() < max_diagnostics) diagnostics.push_back(message);
  }
};

// One closed call as the report lists it.
struct call_summary {
  std::string name;         // the handle's name, e.g. "call7"
  bool incoming = false;
  std::string number;       // caller, or number dialled
  std::string far_end;
  std::string end;          // how it ended
  uint32_t cause = 0;
  uint64_t blocks_in = 0, blocks_out = 0, blocks_corrupted = 0, blocks_late = 0, blocks_dropped = 0;
  std::string digits_pressed, digits_reported, digits_received;
  std::string voice_file;
  bool echo_canceller = false;  // as the module last set it
  std::string echo;         // "" unchecked, "ok", or what went wrong
};

// What the simulator's own tables say about the board contract.
struct board_contract {
  std::size_t open_calls = 0;
  bool registered = false;
  std::vector<std::string> violations;
};

// calls: the latest of the calls_closed closed calls.
std::string report_json(const statistics& s, uint64_t calls_closed, const std::deque<call_summary>& calls,
                        const board_contract& contract, bool running, bool done, std::size_t calls_active,
                        std::size_t blocks_at_board, double board_seconds, bool idle);

}  // namespace live
}  // namespace dssdk_sim

#endif
