// The demo's command line, and the scenario it makes of it.
#ifndef VX_DIVA_EXAMPLES_DEMO_OPTIONS_H
#define VX_DIVA_EXAMPLES_DEMO_OPTIONS_H

#include <cstdint>
#include <string>

namespace demo {

struct options {
  std::string clock = "virtual";  // real or virtual
  bool clock_given = false;       // --clock was on the command line
  uint32_t calls = 80;            // offered calls
  uint32_t devices = 2;
  uint32_t channels = 30;         // per device
  std::string caller_wav;         // what callers say, instead of a generated voice
  std::string scenario_file;      // the whole scenario instead of the options above
  std::string record_dir;         // per-call WAV files
  double timeout_s = 120;         // real seconds before the demo gives up
  bool progress = true;           // the live line, on a terminal only
};

// Parses the command line. Returns -1 to go on, or the exit code: 0 after
// --help, 2 for bad values (the message already printed).
int parse(int argc, char** argv, options& out);

// The numbers the demo dials: talkers (answer, echo, digits), one that is
// busy, one that does not answer, and one that listens to a voice file.
struct dial_plan {
  static constexpr const char* talker_1 = "0302000001";
  static constexpr const char* talker_2 = "0302000002";
  static constexpr const char* busy = "0302000003";
  static constexpr const char* no_answer = "0302000004";
  static constexpr const char* listener = "0302000005";
};

// The default scenario as JSON text, shaped by the options: the line
// devices, a burst of offered calls that at its peak wants more channels
// than there are, a later series, the far ends of dial_plan.
std::string default_scenario(const options& o);

}  // namespace demo

#endif
