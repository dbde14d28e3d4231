// PURPOSE: dials a list of numbers, N calls at a time, and says how each
//          call ended: answered (with its talk time), busy, no answer,
//          unknown number, or another cause word of the board. The outcome
//          is decided inside on_disconnected, from channel::get_cause() and
//          from whether on_connected came first. An answered call is hung
//          up by the dialler after --talk seconds, unless the far end hangs
//          up first. The talk time is the audio received while connected
//          (the board sends a block every 20 ms), so it is the board's
//          time: the same in virtual time as in real time.
// USAGE:   cookbook_dialler [NUMBER...] [--file FILE] [--parallel N]
//                           [--talk S] [--timeout S]      (--help lists them)
//          --file: one number a line; blank lines and lines starting with
//          '#' are skipped. On the simulated board, with the scenario
//          shipped beside this file:
//            export DSSDK_SCENARIO=examples/cookbook/dialler.json DSSDK_CLOCK=virtual
//            build/plain/bin/cookbook_dialler --parallel 2 0301 0302 0303 0304 0399
//          One line per number as its call ends, then a summary:
//            0301             busy                              channel 0
//            0302             no answer                         channel 1
//            0303             answered         talk   1.48 s    channel 0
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
#include <string>
#include <vector>

#include "cookbook.h"

namespace {

using virelo::telephonic::channel;

struct result {
  std::size_t line = 0;
  std::string number;
  std::string outcome;  // "answered", "busy", ...
  uint64_t samples = 0;  // received while connected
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

// One channel used for dialling. The main thread sets the call's fields
// only while the line is idle, before the dial that makes the call's first
// notification possible; the notifications (event thread) do the rest.
class line final : public virelo::telephonic::channel_listener {
 public:
  line(channel* ch, std::size_t index, uint64_t talk_samples, cookbook::mailbox<result>& done)
      : channel_(ch), index_(index), talk_samples_(talk_samples), done_(done) {
    channel_->set_listener(this);
  }
  ~line() { channel_->set_listener(nullptr); }  // no notification after this

  uint32_t dial(const std::string& number) {
    number_ = number;
    connected_ = false;
    finished_ = false;
    samples_ = 0;
    return channel_->dial(number.c_str());
  }
  bool idle() { return channel_->get_state() == virelo::telephonic::state_idle; }

  void on_connected() override {
    connected_ = true;
    channel_->enable_streaming();  // on_audio from now on: the talk time
  }

  void on_audio(const void*, uint32_t length) override {
    samples_ += length / sizeof(int16_t);
    if (finished_ || samples_ < talk_samples_) return;
    channel_->hangup();  // our own hangup: no on_disconnected follows
    finish("answered");
  }

  void on_disconnected(int32_t) override {
    if (finished_) return;
    // The board's cause word of the call that just ended; read here, it is
    // the one of this call.
    const uint32_t cause = channel_->get_cause();
    finish(connected_ ? "answered" : outcome_of(cause));
  }

 private:
  void finish(std::string outcome) {
    finished_ = true;
    done_.post({index_, number_, std::move(outcome), samples_});
  }

  channel* const channel_;
  const std::size_t index_;
  const uint64_t talk_samples_;
  cookbook::mailbox<result>& done_;
  std::string number_;
  bool connected_ = false;
  bool finished_ = false;
  uint64_t samples_ = 0;
};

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
    const auto talk_samples = static_cast<uint64_t>(talk_s * cookbook::sample_rate);
    std::vector<std::unique_ptr<line>> lines;  // after the session: detached before its erase
    const std::size_t lanes = std::min<std::size_t>({parallel, session.channels(), numbers.size()});
    for (std::size_t i = 0; i < lanes; ++i)
      lines.push_back(std::make_unique<line>(session.engine().get_channel(static_cast<uint32_t>(i)), i,
                                             talk_samples, done));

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
      std::fflush(stdout);
      ++tally[r.outcome.compare(0, 5, "other") == 0 ? "other" : r.outcome];
    };

    std::size_t next = 0;
    std::size_t active = 0;
    auto dial_next = [&](line& l, std::size_t index) {
      while (next < numbers.size()) {
        const std::string& number = numbers[next++];
        const uint32_t refused = l.dial(number);
        if (refused == 0) {
          ++active;
          return;
        }
        print({index, number, "other: dial refused, board result " + std::to_string(refused), 0});
      }
    };
    for (std::size_t i = 0; i < lines.size(); ++i) dial_next(*lines[i], i);

    const auto deadline = cookbook::deadline_after(timeout_s);
    while (active > 0) {
      result r;
      if (!done.take(r, deadline)) {
        std::fprintf(stderr, "dialler: stopped with %zu calls going and %zu numbers not dialled\n", active,
                     numbers.size() - next);
        return 1;
      }
      --active;
      print(r);
      // After on_disconnected the module hangs the channel up itself; a call
      // dialled before that hangup would be ended by it too.
      line& l = *lines[r.line];
      while (!l.idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      dial_next(l, r.line);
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
