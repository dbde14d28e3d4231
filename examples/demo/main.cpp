// PURPOSE: a voice application on vx_diva, run on the simulated board. It
//          answers offered calls (the module does), plays a greeting with
//          write_audio, echoes what the caller says, collects digits up to
//          '#' and hangs up; it dials a handful of numbers (one busy, one
//          not answering, one that hears a voice file). It uses the module
//          only through its public headers and entry points (loaded by
//          name), and the board only through its scenario (DSSDK_SCENARIO)
//          and its report query. At the end: a summary of the board's
//          statistics beside the application's own figures, and a last line
//          that scripts can read:
//            demo: calls=N answered=A rejected=R dialled=D blocks_in=I
//                  blocks_out=O mismatches=M lent=L open=H
//          Exit status: 0, 1 on any mismatch or failure, 2 for bad options;
//          on SIGINT or SIGTERM it ends the calls (terminating the engine),
//          prints the summary and exits 130, as for an interrupt.
// USAGE:   vx_diva_demo [--clock real|virtual] [--calls N] [--devices N]
//                       [--channels N] [--caller-wav FILE] [--scenario FILE]
//                       [--record DIR] [--timeout S] [--no-progress]
//          (scripts/demo builds and runs it; --help lists the options)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "board_report.h"
#include "interrupt.h"
#include "vx_diva/exports/module_loader.h"
#include "options.h"
#include "summary.h"
#include "voice_app.h"
#include "voice_file.h"

namespace {

void set_environment(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// Dials the demo's numbers on the last channels, leaving the first ones to
// the offered calls (which take the first idle channel). False when there
// are too few channels to dial at all.
bool dial_plan(demo::voice_app& app) {
  const char* numbers[] = {demo::dial_plan::talker_1, demo::dial_plan::talker_2, demo::dial_plan::busy,
                           demo::dial_plan::no_answer, demo::dial_plan::listener};
  const std::size_t count = sizeof numbers / sizeof numbers[0];
  if (app.lines() < count + 1) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const auto index = static_cast<uint32_t>(app.lines() - 1 - i);
    const bool voice_file = numbers[i] == demo::dial_plan::listener;
    if (app.dial(index, numbers[i], voice_file) != 0) std::fprintf(stderr, "demo: dial %s failed\n", numbers[i]);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  demo::options o;
  const int parsed = demo::parse(argc, argv, o);
  if (parsed >= 0) return parsed;

  const bool own_scenario = !o.scenario_file.empty();
  set_environment("DSSDK_SCENARIO", own_scenario ? o.scenario_file : demo::default_scenario(o));
  if (o.clock_given || !own_scenario) set_environment("DSSDK_CLOCK", o.clock);
  if (!o.record_dir.empty()) set_environment("DSSDK_RECORD", o.record_dir);
  const std::string voice_file = demo::write_voice_file();
  struct removed_at_exit {
    const std::string& file;
    ~removed_at_exit() {
      std::error_code ignored;
      if (!file.empty()) std::filesystem::remove(file, ignored);
    }
  } voice_file_removed{voice_file};

  // The board's event thread, started by initialize, never takes the
  // signals; the main thread catches them once the engine runs.
  demo::hold_interrupts();
  vx_diva_module module;
  virelo::telephonic::engine* engine = module.create();
  if (engine->initialize() != 0) {
    std::fprintf(stderr, "demo: the engine did not start (the board says why above)\n");
    module.erase(engine);
    return 1;
  }
  const demo::board_report board;
  if (!board.available()) {
    std::fprintf(stderr, "demo: this board has no live status and report; the demo needs the simulated board\n");
    module.erase(engine);
    return 1;
  }
  const auto* info = engine->get_info();
  std::printf("vx_diva demo: %u line devices, %u channels, %s time%s\n", info->line_device_count,
              info->channel_count, o.clock.c_str(), own_scenario ? (", scenario " + o.scenario_file).c_str() : "");

  demo::voice_app app(engine, voice_file);
  const bool dialled = !own_scenario && dial_plan(app);
  demo::catch_interrupts();

  // Until every offered call has come and every call is closed.
  const bool live_line = o.progress && isatty(fileno(stdout));
  const auto started = std::chrono::steady_clock::now();
  auto last = started;
  uint64_t last_blocks = 0;
  bool finished = false;
  int stopped_by = 0;
  while (!finished) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if ((stopped_by = demo::interrupted()) != 0) break;
    // The status, not the report: it costs the same however long the run
    // is, so the timeout holds within one poll.
    dssdk_live_status status{};
    finished = board.status(status) && status.done != 0;
    const auto now = std::chrono::steady_clock::now();
    if (!finished && now - started > std::chrono::duration<double>(o.timeout_s)) {
      std::fprintf(stderr, "\ndemo: not finished after %.1f s\n", o.timeout_s);
      break;
    }
    if (live_line && now - last >= std::chrono::milliseconds(200)) {
      const uint64_t blocks = status.blocks_in + status.blocks_out;
      const double seconds = std::chrono::duration<double>(now - last).count();
      std::printf("\r  board %7.1f s  calls active %4llu  done %5llu  audio blocks/s %9.0f ",
                  status.board_seconds, static_cast<unsigned long long>(app.figures().active.load()),
                  static_cast<unsigned long long>(app.figures().done.load()), (blocks - last_blocks) / seconds);
      std::fflush(stdout);
      last = now;
      last_blocks = blocks;
    }
  }
  if (live_line) std::printf("\n");
  if (stopped_by != 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "demo: %s: ending the calls, the summary shows the run so far\n",
                 demo::signal_name(stopped_by));
    engine->terminate();  // from this thread: every call ends, the board stops
  }

  module.erase(engine);
  const uint64_t mismatches = demo::print_summary(board.read(), app, dialled);
  if (stopped_by != 0) return 130;  // stopped from outside, whichever signal
  return finished && mismatches == 0 ? 0 : 1;
}
