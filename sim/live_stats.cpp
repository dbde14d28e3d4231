// The live board's report as JSON (nlohmann::json).
#include "sim/live_stats.h"

#include <nlohmann/json.hpp>

namespace dssdk_sim {
namespace live {

// Gathers the board's counters, its contract tables and the recent closed calls into one JSON
// object and returns it as text. Everything comes in through the arguments and nothing is locked
// or changed here, so the caller answers for handing over figures that belong to the same moment.
// Each key is written by hand: a field added to statistics or call_summary stays out of the report
// until it gets a line here too.
std::string report_json(const statistics& s, uint64_t calls_closed, const std::deque<call_summary>& calls,
                        const board_contract& contract, bool running, bool done, std::size_t calls_active,
                        std::size_t blocks_at_board, double board_seconds, bool idle) {
  nlohmann::json j;
  j["running"] = running;
  j["done"] = done;
  j["idle"] = idle;  // nothing scheduled: only the application can change anything now
  j["board_seconds"] = board_seconds;
  j["calls_active"] = calls_active;
  j["offered"] = s.offered;
  j["answered"] = s.answered;
  j["rejected"] = s.rejected;
  j["dialled"] = s.dialled;
  j["connected"] = s.connected;
  j["endings"] = s.endings;
  j["blocks_in"] = s.blocks_in;
  j["blocks_out"] = s.blocks_out;
  j["blocks_sent"] = s.blocks_sent;
  j["blocks_at_board"] = blocks_at_board;  // given to DivaSendData, not yet read, call still open
  j["blocks_corrupted"] = s.blocks_corrupted;
  j["blocks_late"] = s.blocks_late;
  j["blocks_dropped"] = s.blocks_dropped;
  j["ticks_late"] = s.ticks_late;
  // Counted in whole microseconds but reported in milliseconds with the fraction kept: 1500 us
  // comes out as 1.5.
  j["longest_lag_ms"] = static_cast<double>(s.longest_lag_us) / 1000.0;
  j["digits_pressed"] = s.digits_pressed;
  j["digits_reported"] = s.digits_reported;
  j["digits_received"] = s.digits_received;
  j["digit_strings"] = s.digit_strings;  // of closed calls: string -> calls
  j["voice_files"] = s.voice_files;
  j["echo_checked"] = s.echo_checked;
  j["echo_failed"] = s.echo_failed;
  j["open_calls"] = contract.open_calls;
  j["registered"] = contract.registered;
  j["violations"] = contract.violations;
  j["faults"] = s.faults;
  j["diagnostics_failed"] = s.diagnostics_failed;
  j["diagnostics"] = s.diagnostics;
  // Made an array from the start, so that a board with no closed calls reports [] and not null.
  nlohmann::json list = nlohmann::json::array();
  for (const call_summary& c : calls) {
    list.push_back({{"call", c.name},
                    {"incoming", c.incoming},
                    {"number", c.number},
                    {"far_end", c.far_end},
                    {"end", c.end},
                    {"cause", c.cause},
                    {"blocks_in", c.blocks_in},
                    {"blocks_out", c.blocks_out},
                    {"blocks_corrupted", c.blocks_corrupted},
                    {"blocks_late", c.blocks_late},
                    {"blocks_dropped", c.blocks_dropped},
                    {"digits_pressed", c.digits_pressed},
                    {"digits_reported", c.digits_reported},
                    {"digits_received", c.digits_received},
                    {"voice_file", c.voice_file},
                    {"echo_canceller", c.echo_canceller},
                    {"echo", c.echo}});
  }
  j["calls_closed"] = calls_closed;
  j["calls"] = std::move(list);  // the latest of the calls_closed, at most report_calls
  // Breaks lines and indents by one space a level, with the keys in alphabetical order, not in the
  // order set above. The strings must be valid UTF-8, since dump throws on others.
  return j.dump(1);
}

}  // namespace live
}  // namespace dssdk_sim
