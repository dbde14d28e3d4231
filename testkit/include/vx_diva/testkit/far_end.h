// Far ends on the test kit's board: how one behaves (far_end_script), and a
// handle to the far end of one call (far_end), through which the test makes
// it act and reads what it heard.
//
// Threads: every function here is for the test's own thread (not for a
// listener's notification): the far end acts from the board's current time
// on, at the next step.
#ifndef VX_DIVA_TESTKIT_FAR_END_H
#define VX_DIVA_TESTKIT_FAR_END_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace virelo {
namespace testkit {

// How a far end behaves, built with chained calls:
//   far_end_script().answers_after(500).says_tone(440).presses(1000, "12#")
// For a dialled number: answers (after a second, by default), is busy, does
// not answer (refuses after ringing), or rings for ever. For every call:
// what it says (a generated voice by default, a tone, a WAV file), the
// digits it presses and when (counted from the connection), when it hangs
// up (by default it waits for the application).
class far_end_script {
 public:
  far_end_script& answers_after(uint32_t ms) { return outcome("answer", ms); }
  far_end_script& busy_after(uint32_t ms) { return outcome("busy", ms); }
  far_end_script& no_answer_after(uint32_t ms) { return outcome("no_answer", ms); }
  far_end_script& never_answers() {
    rings_for_ever_ = true;
    return *this;
  }
  far_end_script& says_tone(uint32_t hz) {
    tone_hz_ = hz;
    return *this;
  }
  far_end_script& says_wav(std::string file) {  // a mono WAV at the board's rate
    wav_ = std::move(file);
    return *this;
  }
  far_end_script& presses(uint32_t at_ms, std::string digits) {
    presses_.emplace_back(at_ms, std::move(digits));
    return *this;
  }
  far_end_script& hangs_up_after(uint32_t ms) {
    hangup_after_ms_ = ms;
    return *this;
  }
  // An offered call nobody answers: the caller hangs up this long after the
  // offer (the board's default: 30 s).
  far_end_script& gives_up_after(uint32_t ms) {
    give_up_after_ms_ = ms;
    return *this;
  }
  far_end_script& checks_echo() {  // the board's report says whether it heard itself back
    check_echo_ = true;
    return *this;
  }
  far_end_script& named(std::string name) {  // its name in the board's report (default "test")
    name_ = std::move(name);
    return *this;
  }

  // The board's JSON form of it (sim/dssdk_stepped.h).
  std::string json() const;

 private:
  far_end_script& outcome(const char* kind, uint32_t ms) {
    outcome_ = kind;
    ring_ms_ = ms;
    return *this;
  }

  std::string outcome_ = "answer";
  uint32_t ring_ms_ = 1000;
  bool rings_for_ever_ = false;
  uint32_t tone_hz_ = 0;
  std::string wav_;
  std::vector<std::pair<uint32_t, std::string>> presses_;
  int64_t hangup_after_ms_ = -1;
  int64_t give_up_after_ms_ = -1;  // -1: the board's default
  bool check_echo_ = false;
  std::string name_ = "test";
};

// One call as the board sees it.
struct call_record {
  uint64_t id = 0;      // the board's, from 1 in the order it made the calls
  bool incoming = false;
  std::string number;   // the caller's, or the number dialled
  std::string far_end;  // the far end's name
  std::string state;    // offered, ringing, answering, connected, ended, closed
  std::string end;      // how it ended ("far end hung up", "busy", ...), "" while it goes on
  uint32_t cause = 0;   // the cause word the board gives the module
  double connected_at_ms = -1;  // board time; -1 if it never connected
  std::string digits_pressed, digits_reported, digits_received;
  std::size_t heard_samples = 0, said_samples = 0;
  bool closed() const { return state == "closed"; }
};

// The far end of one call: of a call the test offered (board::offer), or
// of one the application dialled (board::dialled, board::call).
class far_end {
 public:
  far_end() = default;  // of no call: exists() is false
  // The call's id; 0 while an offered call has not rung yet (it rings at
  // the start of the next step).
  uint64_t call_id() const;
  bool exists() const { return call_id() != 0; }
  call_record record() const;  // throws std::runtime_error before the call exists

  // What the far end does: each throws std::runtime_error with the board's
  // reason when it cannot (the call is not connected, a bad digit, ...).
  void press(const std::string& digits, uint32_t after_ms = 0);  // one digit every dtmf_gap_ms
  void hang_up(uint32_t after_ms = 0);
  void say(const std::vector<int16_t>& samples);  // from its next block on, then silence
  void say_tone(uint32_t hz);
  void say_wav(const std::string& file);
  void say_nothing();

  // What it heard and said so far, 16-bit samples from the connection on,
  // one block per block period (a period in which nothing arrived is heard
  // as silence): sample i was on the line at connected_at_ms + i / rate.
  std::vector<int16_t> heard() const;
  std::vector<int16_t> said() const;

 private:
  friend class board;
  far_end(uint64_t offer_serial, uint64_t call) : offer_(offer_serial), call_(call) {}
  void act(const std::string& action_json) const;

  uint64_t offer_ = 0;        // the offer's serial, for a call the test offered
  mutable uint64_t call_ = 0;
};

}  // namespace testkit
}  // namespace virelo

#endif
