// The demo's options (CLI11) and its default scenario (nlohmann::json).
#include "options.h"

#include <algorithm>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "voice_file.h"

namespace demo {

namespace {
// Limits --channels by itself and, after parsing, the product of devices and channels, which no
// single option's check can see.
constexpr uint32_t max_channels_total = 480;
}

// CLI11 writes each value straight into out, so the initializers in the options struct are the
// defaults, and capture_default_str shows them in the help text. After a non-negative return, out
// may be partly filled and should not be used.
int parse(int argc, char** argv, options& out) {
  CLI::App app("vx_diva demo: a voice application on the simulated board. It answers offered calls,\n"
               "plays a greeting, echoes the caller, collects digits up to '#' and hangs up;\n"
               "it dials a few numbers too (one busy, one not answering, one hears a voice file).");
  auto* clock = app.add_option("--clock", out.clock, "real or virtual time");
  clock
      ->check(CLI::IsMember({"real", "virtual"}))
      ->capture_default_str();
  auto* calls = app.add_option("--calls", out.calls, "offered calls")->check(CLI::Range(1u, 100000u))->capture_default_str();
  auto* devices = app.add_option("--devices", out.devices, "line devices")->check(CLI::Range(1u, 64u))->capture_default_str();
  auto* channels = app.add_option("--channels", out.channels,
                                  "channels per line device; devices x channels at most " +
                                      std::to_string(max_channels_total))
                       ->check(CLI::Range(1u, max_channels_total))
                       ->capture_default_str();
  auto* wav = app.add_option("--caller-wav", out.caller_wav, "callers say this mono 8 kHz WAV file")
                  ->check(CLI::ExistingFile)
                  ->check(CLI::Validator(caller_wav_problem, "WAV"));
  auto* scenario = app.add_option("--scenario", out.scenario_file, "a scenario file (JSON) instead of the default")
                       ->check(CLI::ExistingFile);
  // These options shape only the default scenario, so giving one beside a scenario file is an
  // error rather than silently ignored. --clock, --record and --timeout still combine with a file.
  scenario->excludes(calls)->excludes(devices)->excludes(channels)->excludes(wav);
  app.add_option("--record", out.record_dir, "folder for per-call WAV files (heard and said)")
      ->check(CLI::ExistingDirectory);
  app.add_option("--timeout", out.timeout_s, "real seconds before giving up")
      ->check(CLI::Range(0.1, 86400.0))
      ->capture_default_str();
  // The leading '!' makes this a negated flag: its presence stores false in progress, its absence
  // leaves the default true.
  app.add_flag("!--no-progress", out.progress, "no live progress line, also on a terminal");
  try {
    app.parse(argc, argv);
    // Every channel holds a receive ring of 640 KiB in the module.
    if (out.devices * out.channels > max_channels_total) {
      // Thrown inside the try, so it is printed and turned into 2 like CLI11's own errors. 16 x 30
      // = 480 passes, 17 x 30 = 510 does not; the range checks keep the product at 64 x 480 at
      // most, far from overflow.
      throw CLI::ValidationError("--devices x --channels", std::to_string(out.devices * out.channels) +
                                                              " channels, more than " +
                                                              std::to_string(max_channels_total));
    }
  } catch (const CLI::CallForHelp& e) {
    // CallForHelp derives from ParseError, so this handler has to come first; otherwise --help
    // would return 2.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  // True even when the value given equals the default. main uses it to let --clock override a
  // scenario file's own clock.
  out.clock_given = clock->count() != 0;
  return -1;
}

std::string default_scenario(const options& o) {
  using nlohmann::json;
  // The burst: one call every 20 ms, each staying 1.2 to 1.6 s, so that all
  // of it wants a channel at once (68 calls by default: more than the 60
  // channels); the rest (at most 12) come later, one every 400 ms.
  const uint32_t later = std::min<uint32_t>(12, o.calls / 4);
  const uint32_t burst = o.calls - later;

  auto talker = [&o](const char* digits, uint32_t at_ms, json hangup) {
    json f = {{"dtmf", json::array({{{"at_ms", at_ms}, {"digits", digits}}})},
              {"hangup_after_ms", hangup},
              {"check_echo", true}};
    if (!o.caller_wav.empty()) f["wav"] = o.caller_wav;
    return f;
  };
  json s;
  s["clock"] = o.clock;
  s["line_devices"] = json::array({{{"channels", o.channels}, {"count", o.devices}}});
  s["far_ends"] = {
      {"presses_42", talker("42#", 1200, nullptr)},            // waits for our side
      {"presses_1234", talker("1234#", 800, 6000)},
      {"hangs_up", talker("7", 500, 1600)},                    // hangs up mid-stream
      {"busy", {{"outcome", "busy"}, {"ring_ms", 400}}},
      {"no_answer", {{"outcome", "no_answer"}, {"ring_ms", 3000}}},
      {"listener", {{"ring_ms", 300}, {"hangup_after_ms", 2500}}},
  };
  json offered = json::array();
  const char* kinds[] = {"presses_42", "presses_1234", "hangs_up"};
  // Three interleaved series per phase, so each kind of caller comes often.
  for (uint32_t k = 0; k < 3; ++k) {
    const uint32_t n_burst = burst / 3 + (k < burst % 3 ? 1 : 0);
    const uint32_t n_later = later / 3 + (k < later % 3 ? 1 : 0);
    if (n_burst != 0)
      offered.push_back({{"at_ms", 20 * k}, {"every_ms", 60}, {"count", n_burst},
                         {"caller", "03010" + std::to_string(k) + "{n}"}, {"far_end", kinds[k]}});
    if (n_later != 0)
      offered.push_back({{"at_ms", 8000 + 400 * k}, {"every_ms", 1200}, {"count", n_later},
                         {"caller", "03011" + std::to_string(k) + "{n}"}, {"far_end", kinds[k]}});
  }
  s["offered"] = offered;
  // The latest calls' records, for a look at the report: the checks need
  // none (the board counts what they compare), so memory stays flat.
  s["report_calls"] = 100;
  s["dialled"] = {{dial_plan::talker_1, "presses_42"},
                  {dial_plan::talker_2, "presses_1234"},
                  {dial_plan::busy, "busy"},
                  {dial_plan::no_answer, "no_answer"},
                  {dial_plan::listener, "listener"}};
  return s.dump();
}

}  // namespace demo
