// PURPOSE: a soak of the whole system: many short calls through the live
//          simulated board in virtual time, each answered, a few audio blocks
//          each way (a greeting, then every received block echoed), two
//          digits from the caller and a hangup by the application on '#'.
//          The module is used through its public entry points and
//          interfaces; it is linked (not loaded by name) so that its buffer
//          pool can be read at the end.
//          Prints resident memory after the warm-up and at the end, calls
//          per second, memory growth per call after the warm-up, buffers
//          lent and handles open at the end, and each target met or missed.
//          Exit status: 0 every target met, 1 one missed or the run failed,
//          2 bad options.
// USAGE:   soak_bench [--calls N] [--channels N] [--interval-ms N]
//                     [--warmup N] [--growth-bound B] [--timeout S]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "exports/vx_telephonic.h"
#include "memory.h"
#include "pool/buffer_cache.h"
#include "telephonic/send_queue.h"
#include "pool/pool_factory.h"
#include "sim/dssdk_live.h"
#include "soak_app.h"

namespace {

using nlohmann::json;

struct options {
  uint32_t calls = 1000000;
  uint32_t channels = 30;
  uint32_t interval_ms = 10;
  uint32_t warmup = 0;  // 0: a tenth of the calls
  double growth_bound = 1.0;  // bytes of resident memory per call after the warm-up
  double timeout_s = 1800;
};

int parse(int argc, char** argv, options& o) {
  CLI::App app("soak_bench: short calls with audio through the live simulated board in virtual time;\n"
               "resident memory after the warm-up and at the end, calls per second, what is left open.");
  app.add_option("--calls", o.calls, "offered calls")->check(CLI::Range(10u, 100000000u))->capture_default_str();
  app.add_option("--channels", o.channels, "channels of the one line device")
      ->check(CLI::Range(1u, 480u))
      ->capture_default_str();
  app.add_option("--interval-ms", o.interval_ms, "board time between two offered calls (a call lasts ~100 ms)")
      ->check(CLI::Range(1u, 10000u))
      ->capture_default_str();
  app.add_option("--warmup", o.warmup, "calls before the first memory reading (0: a tenth of --calls, at least 70000 or half of them;\n"
                 "the board's handle table grows until 65536 calls)")
      ->check(CLI::Range(0u, 100000000u))
      ->capture_default_str();
  app.add_option("--growth-bound", o.growth_bound, "resident bytes per call after the warm-up counted as no growth")
      ->check(CLI::Range(0.0, 1e6))
      ->capture_default_str();
  app.add_option("--timeout", o.timeout_s, "real seconds before giving up")
      ->check(CLI::Range(1.0, 86400.0))
      ->capture_default_str();
  try {
    app.parse(argc, argv);
    if (o.warmup >= o.calls) throw CLI::ValidationError("--warmup", "must be less than --calls");
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  // The board's handle table fills its window of 65536 handles during the
  // first 65536 calls: the warm-up goes past that when the run is long enough.
  if (o.warmup == 0) o.warmup = std::max(o.calls / 10, std::min(70000u, o.calls / 2));
  return -1;
}

// The caller presses "1#" 100 ms after connecting (the application hangs up
// on '#', at about 120 ms: five or six blocks each way); it hangs up itself
// after 300 ms should the digits go astray. The report lists a few calls
// only: the board keeps no more records than that.
std::string scenario(const options& o) {
  json s;
  s["clock"] = "virtual";
  s["dtmf_gap_ms"] = 20;
  s["report_calls"] = 16;
  s["line_devices"] = json::array({{{"channels", o.channels}, {"count", 1}}});
  s["far_ends"] = {{"caller", {{"dtmf", json::array({{{"at_ms", 100}, {"digits", "1#"}}})}, {"hangup_after_ms", 300}}}};
  s["offered"] = json::array(
      {{{"at_ms", 0}, {"every_ms", o.interval_ms}, {"count", o.calls}, {"caller", "0301{n}"}, {"far_end", "caller"}}});
  return s.dump();
}

json board_report() {
  std::string text(1 << 14, '\0');
  for (;;) {
    const size_t n = dssdk_live_report(&text[0], text.size());
    if (n < text.size()) {
      text.resize(n);
      return json::parse(text, nullptr, false);
    }
    text.assign(n + 4096, '\0');
  }
}

uint64_t number(const json& r, const char* key) {
  const auto it = r.find(key);
  return it != r.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

// Buffers really in use: those idle in the per-thread buffer cache count as
// lent by the pool but are not in use.
std::size_t buffers_in_use() {
  virelo::pool<virelo::telephonic::audio_buffer>* pool = virelo::pool_factory::instance()->get_pool<virelo::telephonic::audio_buffer>();
  virelo::buffer_cache<virelo::telephonic::audio_buffer>* cache = virelo::cache_of(pool);
  return pool->lent() - (cache != nullptr ? cache->cached() : 0);
}

double mib(uint64_t kib) { return static_cast<double>(kib) / 1024.0; }

bool verdict(const char* target, const std::string& bound, const std::string& measured, bool met) {
  std::printf("  %-50s %-15s %-16s %s\n", target, bound.c_str(), measured.c_str(), met ? "met" : "MISSED");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  const int parsed = parse(argc, argv, o);
  if (parsed >= 0) return parsed;
  setenv("DSSDK_SCENARIO", scenario(o).c_str(), 1);
  unsetenv("DSSDK_CLOCK");

  const std::size_t in_use_before = buffers_in_use();
  virelo::telephonic::engine* engine = vx_telephonic_engine_create();
  if (engine->initialize() != 0) {
    std::fprintf(stderr, "soak: the engine did not start (the board says why above)\n");
    vx_telephonic_engine_erase(engine);
    return 1;
  }
  std::printf("soak: %u calls, one every %u ms of board time, %u channels, warm-up %u calls\n", o.calls,
              o.interval_ms, o.channels, o.warmup);
  std::fflush(stdout);
  auto* app = new soak::soak_app(engine);

  const auto started = std::chrono::steady_clock::now();
  auto seconds_since = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  };
  bool warm = false, done = false;
  uint64_t warm_calls = 0;
  soak::memory_figures at_warmup;
  double warm_s = 0;
  json r;
  while (!done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    r = board_report();
    const uint64_t closed = number(r, "calls_closed");
    done = r.value("done", false);
    if (!warm && closed >= o.warmup) {
      at_warmup = soak::read_memory();
      warm_calls = number(board_report(), "calls_closed");
      warm_s = seconds_since(started);
      warm = true;
    }
    if (seconds_since(started) > o.timeout_s) {
      std::fprintf(stderr, "soak: not finished after %.0f s (%llu calls closed)\n", o.timeout_s,
                   static_cast<unsigned long long>(closed));
      break;
    }
  }
  const double run_s = seconds_since(started);
  const soak::memory_figures at_end = soak::read_memory();
  const uint64_t calls = number(r, "calls_closed");
  vx_telephonic_engine_erase(engine);
  const json final_report = board_report();
  const soak::app_counters& f = app->figures();
  const uint64_t answered = f.answered.load(), hung_up = f.hung_up.load(), far_hangups = f.disconnected.load();
  const uint64_t audio_in = f.audio_in.load(), written = f.written.load(), refused = f.refused.load();
  delete app;
  const uint64_t open = number(final_report, "open_calls") + (final_report.value("registered", false) ? 1 : 0);
  const std::size_t violations = final_report.contains("violations") ? final_report["violations"].size() : 0;
  const std::size_t in_use = buffers_in_use() - in_use_before;
  const uint64_t at_board = number(final_report, "blocks_at_board");
  const uint64_t corrupted = number(final_report, "blocks_corrupted");
  const uint64_t after_warmup = calls > warm_calls ? calls - warm_calls : 0;
  const double growth_kib = static_cast<double>(at_end.rss_kib) - static_cast<double>(at_warmup.rss_kib);
  const double growth_per_call = after_warmup != 0 ? growth_kib * 1024.0 / static_cast<double>(after_warmup) : 0.0;

  std::printf("run: %llu calls closed in %.1f s (%.0f calls/s; %.0f calls/s after the warm-up), %.0f s of board time\n",
              static_cast<unsigned long long>(calls), run_s, static_cast<double>(calls) / run_s,
              static_cast<double>(after_warmup) / (run_s - warm_s), final_report.value("board_seconds", 0.0));
  std::printf("  board: offered %llu, answered %llu, rejected %llu, blocks in %llu, out %llu, sent %llu, corrupted %llu\n",
              static_cast<unsigned long long>(number(final_report, "offered")),
              static_cast<unsigned long long>(number(final_report, "answered")),
              static_cast<unsigned long long>(number(final_report, "rejected")),
              static_cast<unsigned long long>(number(final_report, "blocks_in")),
              static_cast<unsigned long long>(number(final_report, "blocks_out")),
              static_cast<unsigned long long>(number(final_report, "blocks_sent")),
              static_cast<unsigned long long>(corrupted));
  std::printf("  application: answered %llu, hung up on '#' %llu, far end hung up %llu, audio in %llu, "
              "written %llu, refused %llu\n",
              static_cast<unsigned long long>(answered), static_cast<unsigned long long>(hung_up),
              static_cast<unsigned long long>(far_hangups), static_cast<unsigned long long>(audio_in),
              static_cast<unsigned long long>(written), static_cast<unsigned long long>(refused));
  std::printf("memory: after the warm-up (%llu calls) resident %.1f MiB, peak %.1f MiB; at the end resident %.1f MiB, "
              "peak %.1f MiB\n",
              static_cast<unsigned long long>(warm_calls), mib(at_warmup.rss_kib), mib(at_warmup.peak_kib),
              mib(at_end.rss_kib), mib(at_end.peak_kib));
  std::printf("  growth after the warm-up: %+.0f KiB over %llu calls, %+.3f bytes per call\n", growth_kib,
              static_cast<unsigned long long>(after_warmup), growth_per_call);
  if (!final_report.value("done", false)) std::printf("  (the run did not finish)\n");

  std::printf("targets:%45s %-15s %s\n", "", "bound", "measured");
  char measured[64];
  bool met = true;
  std::snprintf(measured, sizeof measured, "%+.3f B/call", growth_per_call);
  char bound[64];
  std::snprintf(bound, sizeof bound, "<= %.2f B/call", o.growth_bound);
  met &= verdict("resident memory growth per call (after warm-up)", bound, measured, growth_per_call <= o.growth_bound);
  met &= verdict("handles open after erase (board)", "0", std::to_string(open), open == 0);
  met &= verdict("module buffers in use after erase (lent-cached)", "0", std::to_string(in_use), in_use == 0);
  met &= verdict("blocks still held by the board", "0", std::to_string(at_board), at_board == 0);
  met &= verdict("board contract violations", "0", std::to_string(violations), violations == 0);
  met &= verdict("blocks corrupted at the board", "0", std::to_string(corrupted), corrupted == 0);
  met &= verdict("every offered call closed", std::to_string(o.calls), std::to_string(calls), calls == o.calls);
  std::printf("soak: calls=%llu calls_per_s=%.0f rss_warm_kib=%llu rss_end_kib=%llu growth_per_call=%.3f lent=%zu "
              "open=%llu\n",
              static_cast<unsigned long long>(calls), static_cast<double>(calls) / run_s,
              static_cast<unsigned long long>(at_warmup.rss_kib), static_cast<unsigned long long>(at_end.rss_kib),
              growth_per_call, in_use, static_cast<unsigned long long>(open));
  return met ? 0 : 1;
}
