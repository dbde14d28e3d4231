// Far ends: a script's JSON form, and the actions and audio of one call's
// far end over sim/dssdk_stepped.h.
#include "vx_diva/testkit/far_end.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "board_text.h"
#include "vx_diva/sim/dssdk_stepped.h"

namespace virelo {
namespace testkit {

namespace {

std::vector<int16_t> audio_of(uint64_t call, bool heard) {
  std::vector<int16_t> samples(dssdk_stepped_audio(call, heard ? 1 : 0, nullptr, 0));
  const std::size_t n = dssdk_stepped_audio(call, heard ? 1 : 0, samples.data(), samples.size());
  if (n < samples.size()) samples.resize(n);
  return samples;
}

}  // namespace

std::string far_end_script::json() const {
  nlohmann::json j = {{"name", name_}, {"outcome", outcome_}, {"ring_ms", ring_ms_}, {"check_echo", check_echo_}};
  if (rings_for_ever_) j["rings_for_ever"] = true;
  if (tone_hz_ != 0) j["tone_hz"] = tone_hz_;
  if (!wav_.empty()) j["wav"] = wav_;
  if (hangup_after_ms_ >= 0) j["hangup_after_ms"] = hangup_after_ms_;
  if (give_up_after_ms_ >= 0) j["give_up_after_ms"] = give_up_after_ms_;
  nlohmann::json presses = nlohmann::json::array();
  for (const auto& p : presses_) presses.push_back({{"at_ms", p.first}, {"digits", p.second}});
  if (!presses.empty()) j["dtmf"] = presses;
  return j.dump();
}

uint64_t far_end::call_id() const {
  if (call_ == 0 && offer_ != 0) call_ = dssdk_stepped_offer_call(offer_);
  return call_;
}

call_record far_end::record() const {
  const uint64_t id = call_id();
  for (const call_record& c : detail::read_calls()) {
    if (c.id == id && id != 0) return c;
  }
  throw std::runtime_error(id == 0 ? "the offered call has not rung yet (advance the board)"
                                   : "no call " + std::to_string(id) + " at the board");
}

void far_end::act(const std::string& action_json) const {
  const uint64_t id = call_id();
  if (id == 0) throw std::runtime_error("the offered call has not rung yet (advance the board)");
  char error[512] = "";
  if (dssdk_stepped_act(id, action_json.c_str(), error, sizeof error) != 0)
    throw std::runtime_error("far end of call " + std::to_string(id) + ": " + error);
}

void far_end::press(const std::string& digits, uint32_t after_ms) {
  act(nlohmann::json{{"press", digits}, {"after_ms", after_ms}}.dump());
}

void far_end::hang_up(uint32_t after_ms) { act(nlohmann::json{{"hang_up", true}, {"after_ms", after_ms}}.dump()); }

void far_end::say(const std::vector<int16_t>& samples) {
  const uint64_t id = call_id();
  if (id == 0 || dssdk_stepped_speak(id, samples.data(), samples.size()) != 0)
    throw std::runtime_error("far end of call " + std::to_string(id) + ": not open at the board");
}

void far_end::say_tone(uint32_t hz) { act(nlohmann::json{{"tone_hz", hz}}.dump()); }

void far_end::say_wav(const std::string& file) { act(nlohmann::json{{"wav", file}}.dump()); }

void far_end::say_nothing() { act(R"({"silence": true})"); }

std::vector<int16_t> far_end::heard() const { return audio_of(call_id(), true); }

std::vector<int16_t> far_end::said() const { return audio_of(call_id(), false); }

}  // namespace testkit
}  // namespace virelo
