// A live board's scenario: its line devices, its clock, its audio format and
// the far ends that call in or are dialled. Read from JSON (the format is
// documented in sim/dssdk_live.h); a scenario is plain data, copied into the
// board when it starts and never changed afterwards, so it needs no lock.
#ifndef VX_DIVA_SIM_LIVE_SCENARIO_H
#define VX_DIVA_SIM_LIVE_SCENARIO_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/dssdk_sim.h"

namespace dssdk_sim {
namespace live {

enum class clock_kind { real, virtual_time, stepped };  // stepped: sim/dssdk_stepped.h

// Audio on the line: 16-bit signed mono samples, one block per period.
struct audio_format {
  uint32_t sample_rate = 8000;
  uint32_t block_bytes = 320;  // at most 640; even
  uint32_t period_ms = 20;
};

struct dtmf_press {
  uint32_t at_ms = 0;  // after the call connected
  std::string digits;  // one digit every dtmf_gap_ms
};

enum class outcome { answer, busy, no_answer };

// How one far end behaves: what becomes of a dialled call, what it says,
// which digits it presses and when it hangs up.
struct far_end {
  outcome result = outcome::answer;
  uint32_t ring_ms = 1000;      // dialled: ringing before answer, busy or no answer
  std::string wav;              // says the samples of this WAV file (then silence), or
  uint32_t tone_hz = 0;         // a sine tone; with neither: a generated voice, unique per call
  std::vector<dtmf_press> dtmf;
  int64_t hangup_after_ms = -1;  // after connecting; -1: waits for our side
  // Offered calls: the caller hangs up when nobody answered this long after
  // the call was offered (cause 16, normal clearing, as a network reports a
  // caller who hung up); -1: rings for ever. The default is about six rings
  // of a 5 s cadence, when most callers have given up.
  int64_t give_up_after_ms = default_give_up_after_ms;
  static constexpr int64_t default_give_up_after_ms = 30000;
  bool check_echo = false;       // expects to hear back exactly what it said
};

// A series of offered calls: count calls, the first at at_ms after the board
// started listening, then one every every_ms. "{n}" in caller is replaced by
// the call's number in the series (from 1).
struct offer_series {
  uint32_t at_ms = 0;
  uint32_t every_ms = 1000;
  uint32_t count = 1;
  std::string caller = "0300000{n}";
  std::string far_end = "caller";
};

// Which far end answers a dialled number: the rule whose number is the
// longest prefix of the number dialled ("0302" takes 03021234, "03021"
// takes it from "0302", "03021234" is exact); "*" matches any number that
// no other rule does.
struct dial_rule {
  std::string number;
  std::string far_end;
};

struct scenario {
  clock_kind clock = clock_kind::real;
  uint32_t start_delay_ms = 50;  // real time between DivaListen and the first virtual tick
  uint32_t answer_delay_ms = 20;  // offered call: DivaAnswer to connected
  uint32_t dtmf_gap_ms = 100;
  audio_format audio;
  std::vector<line_device> devices;
  std::map<std::string, far_end> far_ends;
  std::vector<offer_series> offers;
  std::vector<dial_rule> dialled;
  std::string record_dir;  // per-call WAV files, written when a call closes; "" none
  std::string report_file;  // the report as JSON, written at DivaTerminate; "" none
  std::string faults;       // the "faults" object as JSON text (sim/live_faults.h); "" none
  // Closed calls the report lists, the latest ones: the board keeps no more
  // records than that, so a board that runs for long stays bounded.
  uint32_t report_calls = 10000;

  // The rule for a dialled number (the longest prefix, else "*"); null
  // when none matches.
  const dial_rule* rule_for_number(const std::string& number) const;
  // Its far end; null when no rule matches.
  const far_end* far_end_for_number(const std::string& number) const;
};

// The board an application gets when it configures nothing: two line devices
// of 30 channels, real time, no offered calls, every dialled number answered
// after a second by a generated voice that hangs up after 30 s.
scenario default_scenario();

// Parses a scenario from JSON text; throws std::runtime_error naming the
// offending entry.
scenario parse_scenario(const std::string& json_text);

// The scenario the environment asks for: DSSDK_SCENARIO (a file name, or
// JSON text when it starts with '{'), else the default; then DSSDK_CLOCK
// ("real" or "virtual"), DSSDK_RECORD (a folder) and DSSDK_REPORT (a file)
// override the scenario's values. Throws std::runtime_error.
scenario scenario_from_environment();

}  // namespace live
}  // namespace dssdk_sim

#endif
