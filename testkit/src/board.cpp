// The test kit's board: starts the simulated board on its stepped clock with
// the module loaded by name, steps it, and runs the checks of the
// application's use.
#include "vx_diva/testkit/board.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "board_text.h"
#include "vx_diva/exports/module_loader.h"
#include "vx_diva/sim/dssdk_live.h"
#include "vx_diva/sim/dssdk_stepped.h"

namespace virelo {
namespace testkit {

namespace {

// One board of the kit at a time: the simulated board is one per process.
std::atomic<bool> one_running{false};

// An environment variable set for the board's start, then as it was.
class environment_value {
 public:
  environment_value(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    set(value);
  }
  ~environment_value() { set(had_ ? old_ : std::string()); }
  environment_value(const environment_value&) = delete;
  environment_value& operator=(const environment_value&) = delete;

 private:
  void set(const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name_, value.c_str());  // "" removes it
#else
    if (value.empty())
      unsetenv(name_);
    else
      setenv(name_, value.c_str(), 1);
#endif
  }
  const char* name_;
  bool had_ = false;
  std::string old_;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("testkit: cannot read the scenario file \"" + path + "\"");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char* event_name(int event) {
  switch (event) {
    case 0:
      return "0 (call offered)";
    case 4:
      return "4 (connected)";
    case 5:
      return "5 (disconnected)";
    case 11:
      return "11 (audio available)";
    case 12:
      return "12 (audio sent)";
    case 13:
      return "13 (DTMF digit)";
    default:
      return nullptr;
  }
}

}  // namespace

// An excursion of one channel's queued audio over the bound.
struct ahead_record {
  uint32_t channel;
  double first_ms;
  uint32_t peak;
};

struct board::state {
  std::unique_ptr<vx_diva_module> module;
  virelo::telephonic::engine* engine = nullptr;
  checks bounds;
  uint32_t period_ms = 20;
  std::vector<ahead_record> ahead;
  std::vector<int> over;  // per channel: its open excursion in `ahead`, or -1
  bool stopped = false;
  std::vector<finding> final_findings;
};

// Test thread.
board::board(const std::string& scenario_json, const options& how) : s_(new state) {
  bool expected = false;
  if (!one_running.compare_exchange_strong(expected, true))
    throw std::runtime_error("testkit: another board of the kit runs in this process");
  try {
    s_->bounds = how.bounds;
    const nlohmann::json scenario = nlohmann::json::parse(scenario_json, nullptr, false);
    if (scenario.is_object()) {
      const auto audio = scenario.find("audio");
      if (audio != scenario.end() && audio->is_object()) s_->period_ms = audio->value("period_ms", 20u);
    }
    s_->module = std::make_unique<vx_diva_module>(how.module.empty() ? vx_diva_module::file_name : how.module.c_str());
    {
      // The board reads its scenario and clock at DivaInitialize. Text
      // that does not start with '{' would be taken for a file name.
      const std::size_t first = scenario_json.find_first_not_of(" \t\r\n");
      const environment_value text("DSSDK_SCENARIO", first == std::string::npos ? "{}" : scenario_json.substr(first));
      const environment_value clock("DSSDK_CLOCK", "stepped");
      s_->engine = s_->module->create();
      if (s_->engine->initialize() != 0) {
        s_->module->erase(s_->engine);
        throw std::runtime_error("testkit: the engine did not start (the board says why on standard error)");
      }
    }
    if (dssdk_stepped_now() < 0) {
      s_->module->erase(s_->engine);
      throw std::runtime_error(
          "testkit: the simulated board is not in its live mode (this process programmed it through dssdk_sim.h)");
    }
    const int64_t bound = s_->bounds.notification_ms == 0 ? std::numeric_limits<int64_t>::max()
                                                           : int64_t{s_->bounds.notification_ms} * 1000;
    dssdk_stepped_watch(bound);
    s_->over.assign(channels(), -1);
  } catch (...) {
    one_running.store(false);
    throw;
  }
}

board::board(const scenario_file& file, const options& how) : board(read_file(file.path), how) {}

board::~board() {
  if (!s_->stopped) stop();
}

virelo::telephonic::engine& board::engine() {
  if (s_->engine == nullptr) throw std::runtime_error("testkit: the board was stopped");
  return *s_->engine;
}

virelo::telephonic::channel& board::channel(uint32_t index) {
  virelo::telephonic::channel* ch = engine().get_channel(index);
  if (ch == nullptr) throw std::out_of_range("testkit: no channel " + std::to_string(index));
  return *ch;
}

uint32_t board::channels() {
  const virelo::telephonic::engine_info* info = engine().get_info();
  return info == nullptr ? 0 : info->channel_count;
}

double board::now_ms() const { return static_cast<double>(dssdk_stepped_now()) / 1000.0; }

void board::step(int64_t until_us) {
  if (dssdk_stepped_advance(until_us) != 0)
    throw std::runtime_error("testkit: the board does not step (stopped, or asked from inside a notification)");
}

// After every moment: queued audio over the bound opens an excursion per
// channel, kept until the queue is back under it, with its peak.
void board::check_ahead() {
  if (s_->bounds.ahead_blocks == 0 || s_->engine == nullptr) return;
  for (uint32_t i = 0; i < s_->over.size(); ++i) {
    virelo::telephonic::channel* ch = s_->engine->get_channel(i);
    const uint32_t queued = ch == nullptr ? 0 : ch->get_queued_audio();
    int& open = s_->over[i];
    if (queued <= s_->bounds.ahead_blocks) {
      open = -1;
    } else if (open < 0) {
      open = static_cast<int>(s_->ahead.size());
      s_->ahead.push_back(ahead_record{i, now_ms(), queued});
    } else if (queued > s_->ahead[static_cast<std::size_t>(open)].peak) {
      s_->ahead[static_cast<std::size_t>(open)].peak = queued;
    }
  }
}

bool board::step_until(int64_t until_us, const std::function<bool()>* done) {
  check_ahead();
  if (done != nullptr && (*done)()) return true;
  for (;;) {
    const int64_t next = dssdk_stepped_next();
    const bool last = next < 0 || next >= until_us;
    step(last ? until_us : next);
    check_ahead();
    if (done != nullptr && (*done)()) return true;
    if (last) return done == nullptr;
  }
}

void board::advance(uint32_t ms) {
  if (s_->stopped) throw std::runtime_error("testkit: the board was stopped");
  step_until(dssdk_stepped_now() + int64_t{ms} * 1000, nullptr);
}

bool board::run_until(const std::function<bool()>& done, uint32_t limit_ms) {
  if (s_->stopped) throw std::runtime_error("testkit: the board was stopped");
  return step_until(dssdk_stepped_now() + int64_t{limit_ms} * 1000, &done);
}

far_end board::offer(const std::string& caller, const far_end_script& script) {
  char error[512] = "";
  const uint64_t serial = dssdk_stepped_offer(caller.c_str(), script.json().c_str(), error, sizeof error);
  if (serial == 0) throw std::runtime_error("testkit: offer from " + caller + ": " + error);
  return far_end(serial, 0);
}

void board::route(const std::string& prefix, const far_end_script& script) {
  char error[512] = "";
  if (dssdk_stepped_dial_rule(prefix.c_str(), script.json().c_str(), error, sizeof error) != 0)
    throw std::runtime_error("testkit: route " + prefix + ": " + error);
}

far_end board::dialled(const std::string& number) const {
  uint64_t latest = 0;
  for (const call_record& c : calls()) {
    if (!c.incoming && c.number == number) latest = c.id;
  }
  if (latest == 0) throw std::runtime_error("testkit: no call was dialled to " + number);
  return far_end(0, latest);
}

far_end board::call(uint64_t id) const { return far_end(0, id); }

std::vector<call_record> board::calls() const { return detail::read_calls(); }

std::string board::report() const { return detail::read_text(dssdk_live_report); }

std::vector<finding> board::findings() const {
  if (s_->stopped) return s_->final_findings;
  std::vector<finding> found;
  const nlohmann::json slow = nlohmann::json::parse(detail::read_text(dssdk_stepped_slow_notifications), nullptr, false);
  if (s_->bounds.notification_ms != 0 && slow.is_object()) {
    for (const auto& n : slow.value("first", nlohmann::json::array())) {
      const int event = n.value("event", -1);
      const char* name = event_name(event);
      const uint64_t call = n.value("call", uint64_t{0});
      found.push_back({check::slow_notification,
                       "the notification of event " + (name != nullptr ? std::string(name) : std::to_string(event)) +
                           (call != 0 ? " of call " + std::to_string(call) : std::string()) + " at " +
                           detail::seconds(n.value("at_us", 0.0) / 1000.0) + " held the board's thread " +
                           std::to_string(n.value("took_us", int64_t{0}) / 1000) + " ms (bound " +
                           std::to_string(s_->bounds.notification_ms) + " ms)"});
    }
    const uint64_t count = slow.value("count", uint64_t{0});
    const std::size_t listed = slow.value("first", nlohmann::json::array()).size();
    if (count > listed)
      found.push_back({check::slow_notification, std::to_string(count - listed) + " more notifications held it too long"});
  }
  const std::vector<call_record> all = calls();
  if (s_->bounds.offers_taken) {
    for (const call_record& c : all) {
      if (c.incoming && c.closed() && c.end == "rejected")
        found.push_back({check::offer_not_taken, "the call offered from " + c.number + " (call " + std::to_string(c.id) +
                                                     ") found no listening channel: closed unanswered"});
    }
  }
  for (const ahead_record& a : s_->ahead) {
    found.push_back({check::audio_ahead,
                     "channel " + std::to_string(a.channel) + " had " + std::to_string(a.peak) + " blocks (" +
                         std::to_string(a.peak * s_->period_ms) + " ms) of audio queued ahead of the board from " +
                         detail::seconds(a.first_ms) + " (bound " + std::to_string(s_->bounds.ahead_blocks) +
                         " blocks)"});
  }
  if (s_->bounds.contract) {
    const nlohmann::json r = nlohmann::json::parse(report(), nullptr, false);
    if (r.is_object()) {
      for (const auto& v : r.value("violations", nlohmann::json::array()))
        found.push_back({check::contract_breach, "board contract: " + v.get<std::string>()});
    }
  }
  return found;
}

std::vector<finding> board::stop() {
  if (s_->stopped) return s_->final_findings;
  const bool contract = s_->bounds.contract;
  s_->bounds.contract = false;  // read once the engine is erased
  std::vector<finding> found = findings();
  s_->bounds.contract = contract;
  if (s_->bounds.calls_closed) {
    for (const call_record& c : calls()) {
      if (c.closed()) continue;
      found.push_back({check::call_not_closed,
                       "call " + std::to_string(c.id) + " (" + (c.incoming ? "offered from " : "dialled to ") +
                           c.number + ") was never closed: still " + c.state + " at " + detail::seconds(now_ms()) +
                           ", when the test stopped the board"});
    }
  }
  s_->module->erase(s_->engine);
  s_->engine = nullptr;
  if (contract) {
    const nlohmann::json r = nlohmann::json::parse(report(), nullptr, false);
    if (r.is_object()) {
      for (const auto& v : r.value("violations", nlohmann::json::array()))
        found.push_back({check::contract_breach, "board contract: " + v.get<std::string>()});
      const auto open = r.value("open_calls", uint64_t{0});
      if (open != 0)
        found.push_back({check::contract_breach,
                         "board contract: " + std::to_string(open) + " call handles still open after the engine's erase"});
      if (r.value("registered", false))
        found.push_back({check::contract_breach, "board contract: still registered after the engine's erase"});
    }
  }
  s_->stopped = true;
  s_->final_findings = found;
  one_running.store(false);
  return found;
}

std::string describe(const std::vector<finding>& findings) {
  std::string text;
  for (const finding& f : findings) text += f.message + "\n";
  return text;
}

namespace detail {

std::string read_text(std::size_t (*reader)(char*, std::size_t)) {
  std::string text(4096, '\0');
  for (;;) {
    const std::size_t n = reader(&text[0], text.size());
    if (n < text.size()) {
      text.resize(n);
      return text;
    }
    text.assign(n + 4096, '\0');
  }
}

std::vector<call_record> read_calls() {
  std::vector<call_record> calls;
  const nlohmann::json all = nlohmann::json::parse(read_text(dssdk_stepped_calls), nullptr, false);
  if (!all.is_array()) return calls;
  for (const auto& c : all) {
    call_record r;
    r.id = c.value("id", uint64_t{0});
    r.incoming = c.value("incoming", false);
    r.number = c.value("number", "");
    r.far_end = c.value("far_end", "");
    r.state = c.value("state", "");
    r.end = c.value("end", "");
    r.cause = c.value("cause", 0u);
    const auto at = c.find("connected_at_us");
    r.connected_at_ms = at != c.end() && at->is_number() ? at->get<double>() / 1000.0 : -1;
    r.digits_pressed = c.value("digits_pressed", "");
    r.digits_reported = c.value("digits_reported", "");
    r.digits_received = c.value("digits_received", "");
    r.heard_samples = c.value("heard_samples", std::size_t{0});
    r.said_samples = c.value("said_samples", std::size_t{0});
    calls.push_back(std::move(r));
  }
  return calls;
}

std::string seconds(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", ms / 1000.0);
  return text;
}

}  // namespace detail

}  // namespace testkit
}  // namespace virelo
