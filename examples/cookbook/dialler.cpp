// PURPOSE: dials a list of numbers, N calls at a time, and says how each
//          call ended: answered (with its talk time), busy, no answer,
//          unknown number, or another cause word of the board, with each
//          call's report (call_report: how it ended, the cause word, when
//          it connected and ended, the audio counts). The dialler reserves
//          its channels (set_accept_offers(false)), so no offered call is
//          answered on them and cut off by the next dial. Each line dials
//          its next number itself: from on_disconnected when a call ends
//          (the redial replaces the ended call and goes on), and after
//          --talk seconds of an answered call (the dial replaces it). The
//          call observer's on_call_ended hears of every call's end, whoever
//          ended it, and decides the outcome from the report. The talk time
//          is the audio received while connected (a block every 20 ms): the
//          board's time, the same in virtual time as in real time.
// USAGE:   cookbook_dialler [NUMBER...] [--file FILE] [--parallel N]
//                           [--talk S] [--timeout S]      (--help lists them)
//          --file: one number a line; blank lines and lines starting with
//          '#' are skipped. On the simulated board, with the scenario
//          shipped beside this file:
//            export DSSDK_SCENARIO=examples/cookbook/dialler.json DSSDK_CLOCK=virtual
//            build/plain/bin/cookbook_dialler --parallel 2 0301 0302 0303 0304 0399
//          Two lines per number as its call ends (the outcome, then the
//          call's report; its times are the module's clock, so in virtual
//          time they are the run's real time, not the board's), then a
//          summary (this from a run in real time, DSSDK_CLOCK=real):
//            0301             busy                              channel 0
//              report: far end (reason 1), cause 17, connected -, ended 400 ms, blocks in 0, ...
//            0303             answered         talk   1.48 s    channel 1
//              report: far end (reason 1), cause 0, connected 500 ms, ended 2000 ms, blocks in 74, ...
//            ...
//            dialler: 5 numbers: 2 answered, 1 busy, 1 no answer, 1 unknown number, 0 other
//          Exit status 0 once every number was called, 1 when the engine
//          does not start or --timeout passes first, 2 for bad options.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cookbook.h"

namespace {

using namespace virelo::telephonic;

struct result {
  std::size_t line = 0;
  std::string number;
  std::string outcome;  // "answered", "busy", ...
  uint64_t samples = 0;  // received while connected
  call_report report{};
};

// The simulated board's causes are Q.850 ones; a real board's may differ.
std::string outcome_of(uint32_t cause) {
  switch (cause) {
    case 17: return "busy";
    case 19: return "no answer";
    case 1: return "unknown number";
    default: return "other cause " + std::to_string(cause);
  }
}

// The numbers still to dial, shared by the lines (which take them on the
// board's event thread, and the main thread at the start).
class number_list {
 public:
  explicit number_list(std::vector<std::string> numbers) : numbers_(std::move(numbers)) {}
  bool take(std::string& number) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (next_ == numbers_.size()) return false;
    number = numbers_[next_++];
    return true;
  }
  std::size_t left() {
    std::lock_guard<std::mutex> lock(mutex_);
    return numbers_.size() - next_;
  }

 private:
  std::mutex mutex_;
  const std::vector<std::string> numbers_;
  std::size_t next_ = 0;
};

// One channel used for dialling, reserved for it: it takes no offered call.
// Its listener and observer notifications run on the board's event thread,
// but for on_call_ended of a call ended by the main thread's first dial (a
// dial the board refused). The fields of the call being made are under
// mutex_, never held while calling the channel.
class line final : public channel_listener, public call_observer {
 public:
  line(channel* ch, std::size_t index, uint64_t talk_samples, number_list& numbers,
       cookbook::mailbox<result>& done)
      : channel_(ch), index_(index), talk_samples_(talk_samples), numbers_(numbers), done_(done) {
    channel_->set_accept_offers(false);
    channel_->set_listener(this);
    channel_->set_call_observer(this, call_observer_slots);
  }
  ~line() {  // no notification after this
    channel_->set_call_observer(nullptr, 0);
    channel_->set_listener(nullptr);
  }

  // Dials the next number, replacing the call the line holds (whose end
  // on_call_ended reports from inside the dial); with none left, hangs the
  // last call up. A number the board refuses is reported and the next one
  // dialled.
  void dial_next() {
    std::string number;
    while (numbers_.take(number)) {
      // No call to replace: the new call's fields are in place at once.
      const bool idle = channel_->get_state() == state_idle;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        staged_ = number;
        if (idle) promote();
      }
      if (channel_->dial(number.c_str()) == 0) return;
    }
    channel_->hangup();
  }

  void on_connected() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      current_.connected = true;
    }
    channel_->enable_streaming();  // on_audio from now on: the talk time
  }

  void on_audio(const void*, uint32_t length) override {
    bool talked_enough = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      current_.samples += length / sizeof(int16_t);
      talked_enough = !current_.talked && current_.samples >= talk_samples_;
      if (talked_enough) current_.talked = true;
    }
    if (talked_enough) dial_next();  // replaces the call: our side hung up
  }

  // The call ended: redial at once. The dial replaces the ended call, which
  // the module would otherwise end as this returns, and goes on.
  void on_disconnected(int32_t) override { dial_next(); }

  // Every call's end, once, with its report.
  void on_call_ended(const call_report* report) override {
    result r;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      r = {index_, current_.number, "", current_.samples, *report};
      if (report->end == call_end_setup_failed) {
        r.outcome = "other: dial refused";
      } else if (current_.connected) {
        r.outcome = "answered";
      } else {
        r.outcome = outcome_of(report->cause);
      }
      promote();
    }
    done_.post(std::move(r));
  }

 private:
  struct call_state {
    std::string number;
    bool connected = false;
    bool talked = false;
    uint64_t samples = 0;
  };
  // Under mutex_: the staged number's call is the line's current one now.
  void promote() {
    current_ = call_state{};
    current_.number = staged_;
  }

  channel* const channel_;
  const std::size_t index_;
  const uint64_t talk_samples_;
  number_list& numbers_;
  cookbook::mailbox<result>& done_;
  std::mutex mutex_;
  call_state current_;
  std::string staged_;
};

const char* end_text(int32_t end) {
  switch (end) {
    case call_end_far_end: return "far end";
    case call_end_hangup: return "our hangup";
    case call_end_replaced: return "replaced by the next dial";
    case call_end_setup_failed: return "set-up failed";
    case call_end_terminate: return "terminate";
    default: return "still up";
  }
}

std::string ms_text(uint32_t ms) {
  return ms == call_report_no_time ? std::string("-") : std::to_string(ms) + " ms";
}

bool read_numbers(const std::string& file, std::vector<std::string>& numbers) {
  std::ifstream in(file);
  std::string text;
  while (std::getline(in, text)) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos || text[first] == '#') continue;
    numbers.push_back(text.substr(first, text.find_last_not_of(" \t\r") + 1 - first));
  }
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> numbers;
  std::string file;
  unsigned parallel = 1;
  double talk_s = 30;
  double timeout_s = 0;
  CLI::App app("Dials numbers, N at a time, and prints how each call ended and its talk time.");
  app.add_option("numbers", numbers, "numbers to dial (before those of --file)");
  app.add_option("--file", file, "a file of numbers, one a line ('#' starts a comment line)")
      ->check(CLI::ExistingFile);
  app.add_option("--parallel", parallel, "calls at a time (at most one per channel)")
      ->check(CLI::Range(1u, 480u))
      ->capture_default_str();
  app.add_option("--talk", talk_s, "seconds of an answered call before the dialler hangs up")
      ->check(CLI::Range(0.02, 86400.0))
      ->capture_default_str();
  app.add_option("--timeout", timeout_s, "real seconds before giving up (0: never)")
      ->check(CLI::Range(0.0, 86400.0))
      ->capture_default_str();
  try {
    app.parse(argc, argv);
    if (!file.empty() && !read_numbers(file, numbers)) throw CLI::ValidationError("--file", "cannot read " + file);
    if (numbers.empty()) throw CLI::ValidationError("numbers", "nothing to dial");
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  cookbook::catch_interrupt();

  try {
    cookbook::session session;
    cookbook::mailbox<result> done;
    number_list to_dial(numbers);
    const auto talk_samples = static_cast<uint64_t>(talk_s * cookbook::sample_rate);
    std::vector<std::unique_ptr<line>> lines;  // after the session: detached before its erase
    const std::size_t lanes = std::min<std::size_t>({parallel, session.channels(), numbers.size()});
    for (std::size_t i = 0; i < lanes; ++i)
      lines.push_back(std::make_unique<line>(session.engine().get_channel(static_cast<uint32_t>(i)), i,
                                             talk_samples, to_dial, done));

    std::map<std::string, unsigned> tally;
    auto print = [&tally](const result& r) {
      const bool answered = r.outcome == "answered";
      std::string talk = answered ? "talk " : "";
      if (answered) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%6.2f s", cookbook::seconds_of(r.samples));
        talk += seconds;
      }
      std::printf("%-16s %-16s %-16s channel %zu\n", r.number.c_str(), r.outcome.c_str(), talk.c_str(), r.line);
      const call_report& c = r.report;
      std::string how = end_text(c.end);
      if (c.end == call_end_far_end) how += " (reason " + std::to_string(c.reason) + ")";
      std::printf("  report: %s, cause %u, connected %s, ended %s, blocks in %u, to on_audio %u, "
                  "written %u, late %u, notifications %u us (longest %u us)\n",
                  how.c_str(), c.cause, ms_text(c.connected_ms).c_str(), ms_text(c.ended_ms).c_str(),
                  c.received, c.to_listener, c.written, c.late, c.notification_total_us,
                  c.notification_longest_us);
      std::fflush(stdout);
      ++tally[r.outcome.compare(0, 5, "other") == 0 ? "other" : r.outcome];
    };

    for (auto& l : lines) l->dial_next();

    const auto deadline = cookbook::deadline_after(timeout_s);
    for (std::size_t ended = 0; ended < numbers.size(); ++ended) {
      result r;
      if (!done.take(r, deadline)) {
        std::fprintf(stderr, "dialler: stopped with %zu calls going and %zu numbers not dialled\n",
                     numbers.size() - ended - to_dial.left(), to_dial.left());
        return 1;
      }
      print(r);
    }
    std::printf("dialler: %zu numbers: %u answered, %u busy, %u no answer, %u unknown number, %u other\n",
                numbers.size(), tally["answered"], tally["busy"], tally["no answer"], tally["unknown number"],
                tally["other"]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dialler: %s\n", e.what());
    return 1;
  }
}
