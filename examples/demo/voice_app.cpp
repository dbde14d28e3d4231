// The demo's voice application.
#include "voice_app.h"

#include <cmath>

#include "vx_diva/telephonic/channel_listener.h"

namespace demo {

using virelo::telephonic::channel;
using virelo::telephonic::channel_listener;

namespace {

constexpr uint32_t sample_rate = 8000;
constexpr uint16_t block_samples = 160;  // 20 ms
constexpr uint32_t greeting_blocks = 10;
constexpr double pi = 3.14159265358979323846;

// Two short tones, 100 ms each, as the greeting.
std::vector<int16_t> make_greeting() {
  std::vector<int16_t> samples(block_samples * greeting_blocks);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double hz = i < samples.size() / 2 ? 660.0 : 880.0;
    samples[i] = static_cast<int16_t>(6000.0 * std::sin(2 * pi * hz * static_cast<double>(i) / sample_rate));
  }
  return samples;
}

// Event thread (on_disconnected), calls nothing: how a dialled call that
// did not connect went, by the board's cause word.
std::string outcome_of(uint32_t cause) {
  switch (cause) {
    case 0:
    case 16:
      return "normal clearing";
    case 1:
      return "unknown number";
    case 17:
      return "busy";
    case 19:
      return "no answer";
    default:
      return "cause " + std::to_string(cause);
  }
}

}  // namespace

class voice_app::line : public channel_listener {
 public:
  line(voice_app& app, channel* ch) : app_(app), channel_(ch) {}

  // Main thread: the line's call state is set before the dial that makes
  // its first notification possible.
  uint32_t dial(const char* number, bool plays_voice_file) {
    dialled_ = number;
    plays_voice_file_ = plays_voice_file;
    return channel_->dial(number);
  }

  // Event thread: an offered call connected. May call channel operations.
  void on_incoming_connected(const char*) override {
    app_.figures_.incoming.fetch_add(1, std::memory_order_relaxed);
    dialled_.clear();
    plays_voice_file_ = false;
    start();
  }

  // Event thread: our dialled call connected.
  void on_connected() override {
    app_.figures_.connected.fetch_add(1, std::memory_order_relaxed);
    app_.dial_outcome(dialled_, "connected");
    start();
  }

  // Event thread: the far end is gone; the module hangs up after this.
  // Reads the board's cause (valid here) and may call channel operations.
  void on_disconnected(int32_t reason) override {
    (reason == 1 ? app_.figures_.reason_1 : app_.figures_.reason_2).fetch_add(1, std::memory_order_relaxed);
    if (!in_call_) {
      app_.dial_outcome(dialled_, "not connected, " + outcome_of(channel_->get_cause()));
      return;
    }
    finish();
  }

  // Event thread: echo every block back, after the greeting.
  void on_audio(const void* data, uint32_t length) override {
    app_.figures_.audio.fetch_add(1, std::memory_order_relaxed);
    if (!plays_voice_file_) write(data, static_cast<uint16_t>(length));
  }

  // Event thread: collect up to '#', then hang up.
  void on_dtmf(char digit) override {
    app_.figures_.digits.fetch_add(1, std::memory_order_relaxed);
    if (!in_call_) return;
    digits_ += digit;
    if (digit != '#') return;
    app_.figures_.hung_up.fetch_add(1, std::memory_order_relaxed);
    finish();
    channel_->hangup();
  }

 private:
  void start() {
    in_call_ = true;
    digits_.clear();
    app_.figures_.active.fetch_add(1, std::memory_order_relaxed);
    channel_->enable_streaming();
    channel_->enable_dtmf_report();
    if (plays_voice_file_ && !app_.voice_file_.empty()) {
      if (channel_->send_voice_file(app_.voice_file_.c_str(), false, 0) == 0)
        app_.figures_.voice_files.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    const auto& greeting = app_.greeting_;
    for (std::size_t i = 0; i < greeting.size(); i += block_samples)
      write(&greeting[i], static_cast<uint16_t>(block_samples * sizeof(int16_t)));
  }

  void write(const void* data, uint16_t length) {
    if (channel_->write_audio(data, length) == 0)
      app_.figures_.written.fetch_add(1, std::memory_order_relaxed);
    else
      app_.figures_.refused.fetch_add(1, std::memory_order_relaxed);
  }

  void finish() {
    in_call_ = false;
    if (!digits_.empty()) app_.finished_digits(digits_);
    app_.figures_.active.fetch_sub(1, std::memory_order_relaxed);
    app_.figures_.done.fetch_add(1, std::memory_order_relaxed);
  }

  voice_app& app_;
  channel* const channel_;
  bool in_call_ = false;
  bool plays_voice_file_ = false;
  std::string dialled_;
  std::string digits_;
};

voice_app::voice_app(virelo::telephonic::engine* engine, std::string voice_file)
    : voice_file_(std::move(voice_file)), greeting_(make_greeting()) {
  for (uint32_t i = 0; channel* ch = engine->get_channel(i); ++i) {
    lines_.push_back(std::make_unique<line>(*this, ch));
    ch->set_listener(lines_.back().get());
    ch->set_call_observer(&totals_, virelo::telephonic::call_observer_slots);
  }
}

voice_app::~voice_app() = default;

uint32_t voice_app::dial(uint32_t index, const char* number, bool plays_voice_file) {
  return lines_.at(index)->dial(number, plays_voice_file);
}

std::map<std::string, uint64_t> voice_app::digits() {
  std::lock_guard<std::mutex> lock(mutex_);
  return digits_;
}

std::map<std::string, std::string> voice_app::dial_outcomes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return outcomes_;
}

void voice_app::finished_digits(const std::string& digits) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++digits_[digits];
}

void voice_app::dial_outcome(const std::string& number, const std::string& outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  outcomes_[number] = outcome;
}

}  // namespace demo
