// Scenario files of the live board, read with nlohmann::json.
#include "sim/live_scenario.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "sim/live_json.h"

namespace dssdk_sim {
namespace live {

namespace {

using nlohmann::json;

// These limits are inclusive, and check_format ties them together: at 8000 Hz a 40 ms period
// already fills 640 bytes, so a longer period is refused at that rate although up to 1000 is in
// range.
constexpr uint32_t max_block_bytes = 640;
constexpr uint32_t max_sample_rate = 192000;
constexpr uint32_t max_period_ms = 1000;

// Joins a path for messages; the top object has the empty path, so its members appear without a
// leading dot ("clock", but "audio.period_ms").
std::string member(const std::string& where, const char* key) { return where.empty() ? key : where + "." + key; }

// Being noreturn, it can end a branch of a function that must return a value, as in get_or.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw std::runtime_error("scenario: " + (where.empty() ? what : where + ": " + what));
}

// Every key of object must be one of known: a misspelt key is an error, not a
// silently ignored setting.
void only_keys(const json& object, const std::string& where, std::initializer_list<const char*> known) {
  // Must come first: items() on an array yields its indexes as keys, and the message would then
  // complain of an unknown key "0".
  if (!object.is_object()) fail(where, "must be an object");
  for (const auto& item : object.items()) {
    bool found = false;
    for (const char* key : known) found = found || item.key() == key;
    if (!found) fail(where, "unknown key \"" + item.key() + "\"");
  }
}

// Only an absent key gives the fallback. A key that is present but null fails the conversion and
// is reported as a wrong type. Numbers go through get_u32 instead, because get<uint32_t>() would
// quietly turn 2.5 into 2.
template <typename T>
T get_or(const json& object, const char* key, const T& fallback, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  try {
    return it->get<T>();
  } catch (const json::exception&) {
    fail(member(where, key), "wrong type");
  }
}

// A whole number from low to high; anything else (a fraction, a negative
// number, one too large, 1e12 or 2.5) is refused naming the rule.
uint32_t get_u32(const json& object, const char* key, uint32_t fallback, const std::string& where,
                 uint32_t low = 0, uint32_t high = 0xFFFFFFFFu) {
  const auto it = object.find(key);
  // The fallback is returned as it is, without the range check.
  if (it == object.end()) return fallback;
  // The test is on how the parser stored the number, so 30.0 is refused as well: it is held as a
  // floating-point value.
  const bool whole = it->is_number_unsigned() || (it->is_number_integer() && it->get<int64_t>() >= 0);
  // The order matters: get<uint64_t>() runs only on a value known to be whole and not negative, as
  // it would throw on a string. Comparing in 64 bits makes 4294967296 too large instead of
  // wrapping to 0.
  if (!whole || it->get<uint64_t>() < low || it->get<uint64_t>() > high)
    fail(member(where, key), "must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  return static_cast<uint32_t>(it->get<uint64_t>());
}

// The line carries 16-bit mono samples: a block holds period_ms of them.
void check_format(const audio_format& a) {
  // Holds the block size times 1000, so that the remainder can be tested before dividing: 8000 x 2
  // x 20 = 320000, which is 320 bytes.
  const uint64_t bits = uint64_t{a.sample_rate} * 2 * a.period_ms;
  const std::string rule = "block_bytes must be sample_rate x 2 x period_ms / 1000 (16-bit mono): " +
                           std::to_string(a.sample_rate) + " Hz x 2 x " + std::to_string(a.period_ms) + " ms / 1000";
  // For example 11025 Hz with 10 ms gives 220500, which is 220.5 bytes, so no block_bytes could
  // fit.
  if (bits % 1000 != 0) fail("audio", rule + " is not a whole number of bytes");
  const uint64_t bytes = bits / 1000;
  // Changing one field alone usually ends here: sample_rate 16000 with the default 20 ms needs 640
  // bytes, not the default 320.
  if (bytes != a.block_bytes)
    fail("audio.block_bytes", std::to_string(a.block_bytes) + " does not fit the line: " + rule + " = " +
                                  std::to_string(bytes));
}

// Starts from the struct's defaults and overwrites what the object names, so an empty object is a
// valid far end that answers after 1000 ms.
far_end parse_far_end(const json& j, const std::string& where) {
  only_keys(j, where,
            {"outcome", "ring_ms", "wav", "tone_hz", "dtmf", "hangup_after_ms", "give_up_after_ms", "check_echo"});
  far_end f;
  const std::string result = get_or<std::string>(j, "outcome", "answer", where);
  if (result == "answer")
    f.result = outcome::answer;
  else if (result == "busy")
    f.result = outcome::busy;
  else if (result == "no_answer")
    f.result = outcome::no_answer;
  else
    fail(where + ".outcome", "\"" + result + "\" is not answer, busy or no_answer");
  f.ring_ms = get_u32(j, "ring_ms", f.ring_ms, where);
  f.wav = get_or<std::string>(j, "wav", "", where);
  f.tone_hz = get_u32(j, "tone_hz", 0, where);
  // An empty wav and a tone of 0 count as not given, so writing either beside the other is
  // accepted.
  if (!f.wav.empty() && f.tone_hz != 0) fail(where, "\"wav\" and \"tone_hz\" exclude each other");
  if (const auto it = j.find("dtmf"); it != j.end()) {
    if (!it->is_array()) fail(where + ".dtmf", "must be an array");
    for (std::size_t i = 0; i < it->size(); ++i) {
      const std::string at = where + ".dtmf[" + std::to_string(i) + "]";
      only_keys((*it)[i], at, {"at_ms", "digits"});
      dtmf_press press;
      press.at_ms = get_u32((*it)[i], "at_ms", 0, at);
      press.digits = get_or<std::string>((*it)[i], "digits", "", at);
      // Letters must be upper case: "a" is refused. The presses are kept in the order of the text,
      // not sorted by at_ms.
      for (const char c : press.digits) {
        if (std::string("0123456789*#ABCD").find(c) == std::string::npos)
          fail(at + ".digits", std::string("'") + c + "' is not a DTMF digit");
      }
      f.dtmf.push_back(press);
    }
  }
  // Absent and null both leave -1, no hang-up by time, while 0 is a real delay. The signed 64-bit
  // field holds the whole uint32_t range beside -1.
  if (const auto it = j.find("hangup_after_ms"); it != j.end() && !it->is_null())
    f.hangup_after_ms = get_u32(j, "hangup_after_ms", 0, where);
  // Unlike hangup_after_ms, absent and null differ here: absent keeps the default of 30000, and
  // only an explicit null gives -1.
  if (const auto it = j.find("give_up_after_ms"); it != j.end())
    f.give_up_after_ms = it->is_null() ? int64_t{-1} : int64_t{get_u32(j, "give_up_after_ms", 0, where)};
  f.check_echo = get_or<bool>(j, "check_echo", false, where);
  return f;
}

// An empty file is not an error at this point; it yields "", which parse_scenario then refuses as
// not JSON.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("DSSDK_SCENARIO: cannot read the scenario file \"" + path + "\"");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

far_end default_voice() {
  far_end f;
  f.ring_ms = 1000;
  f.hangup_after_ms = 30000;
  return f;
}

}  // namespace

// One pass keeps the best prefix and the "*" rule apart, so their order in the list does not
// matter. With "03", "0302" and "*", 03021234 takes "0302" and 0441 takes "*". The pointer refers
// into dialled and is valid only while that vector is unchanged.
const dial_rule* scenario::rule_for_number(const std::string& number) const {
  const dial_rule* longest = nullptr;
  const dial_rule* any = nullptr;
  for (const dial_rule& rule : dialled) {
    if (rule.number == "*") {
      if (any == nullptr) any = &rule;
    } else if (number.compare(0, rule.number.size(), rule.number) == 0 &&
               (longest == nullptr || rule.number.size() > longest->number.size())) {
      longest = &rule;
    }
  }
  return longest != nullptr ? longest : any;
}

const far_end* scenario::far_end_for_number(const std::string& number) const {
  const dial_rule* rule = rule_for_number(number);
  // at() throws for a name that is not in far_ends; parse_scenario keeps that from happening by
  // checking each rule's name as it reads it.
  return rule != nullptr ? &far_ends.at(rule->far_end) : nullptr;
}

scenario default_scenario() {
  scenario s;
  s.devices.assign(2, line_device{30, 1, 0});
  s.far_ends["voice"] = default_voice();
  // An offered series that names no far end uses "caller", so this entry must exist for that
  // default to resolve.
  s.far_ends["caller"] = default_voice();
  s.dialled.push_back({"*", "voice"});
  return s;
}

scenario parse_scenario(const std::string& json_text) {
  json j;
  try {
    j = parse_unique_keys(json_text);
  } catch (const json::parse_error& e) {
    throw std::runtime_error(std::string("scenario: not JSON: ") + e.what());
  } catch (const duplicate_key& e) {
    // The exception's own text lacks the path, so fail adds it, as in: scenario: audio: duplicate
    // key "period_ms".
    fail(e.where, e.what());
  }
  only_keys(j, "",
            {"clock", "start_delay_ms", "answer_delay_ms", "dtmf_gap_ms", "audio", "line_devices",
             "far_ends", "offered", "dialled", "record", "report", "report_calls", "faults"});
  // Settings the text leaves out keep these defaults. Given far_ends are added to the default
  // ones, whereas line_devices and dialled replace theirs.
  scenario s = default_scenario();
  const std::string clock = get_or<std::string>(j, "clock", "real", "");
  if (clock == "real")
    s.clock = clock_kind::real;
  else if (clock == "virtual")
    s.clock = clock_kind::virtual_time;
  else if (clock == "stepped")
    s.clock = clock_kind::stepped;
  else
    fail("clock", "\"" + clock + "\" is not real, virtual or stepped");
  s.start_delay_ms = get_u32(j, "start_delay_ms", s.start_delay_ms, "");
  s.answer_delay_ms = get_u32(j, "answer_delay_ms", s.answer_delay_ms, "");
  s.dtmf_gap_ms = get_u32(j, "dtmf_gap_ms", s.dtmf_gap_ms, "");
  s.report_calls = get_u32(j, "report_calls", s.report_calls, "");

  // Read before far_ends, whose tones are checked against the sample rate set here.
  if (const auto it = j.find("audio"); it != j.end()) {
    only_keys(*it, "audio", {"sample_rate", "block_bytes", "period_ms"});
    s.audio.sample_rate = get_u32(*it, "sample_rate", s.audio.sample_rate, "audio", 1, max_sample_rate);
    s.audio.block_bytes = get_u32(*it, "block_bytes", s.audio.block_bytes, "audio", 2, max_block_bytes);
    s.audio.period_ms = get_u32(*it, "period_ms", s.audio.period_ms, "audio", 1, max_period_ms);
    if (s.audio.block_bytes % 2 != 0) fail("audio.block_bytes", "must be even (16-bit samples)");
    check_format(s.audio);
  }

  if (const auto it = j.find("line_devices"); it != j.end()) {
    if (!it->is_array()) fail("line_devices", "must be an array");
    // The given list replaces both default devices, so an empty array leaves the board none; an
    // entry with count 3 adds three equal devices, one with count 0 adds none.
    s.devices.clear();
    for (std::size_t i = 0; i < it->size(); ++i) {
      const std::string where = "line_devices[" + std::to_string(i) + "]";
      only_keys((*it)[i], where, {"channels", "usable", "count"});
      line_device device;
      device.channels = get_u32((*it)[i], "channels", 30, where);
      device.usable = get_or<bool>((*it)[i], "usable", true, where) ? 1 : 0;
      const uint32_t count = get_u32((*it)[i], "count", 1, where);
      s.devices.insert(s.devices.end(), count, device);
    }
  }

  if (const auto it = j.find("far_ends"); it != j.end()) {
    if (!it->is_object()) fail("far_ends", "must be an object");
    for (const auto& item : it->items()) {
      const std::string where = "far_ends." + item.key();
      const far_end f = parse_far_end(item.value(), where);
      // At 8000 Hz, 3999 passes and 4000 is refused. Doubling in 64 bits keeps a huge tone from
      // wrapping round to a small one.
      if (f.tone_hz != 0 && uint64_t{f.tone_hz} * 2 >= s.audio.sample_rate)
        fail(where + ".tone_hz", std::to_string(f.tone_hz) + " Hz is not below half the sample rate (" +
                                     std::to_string(s.audio.sample_rate) + " Hz)");
      // Redefining "voice" or "caller" replaces it whole: the new entry does not inherit the 30 s
      // hang-up and waits for our side unless it sets hangup_after_ms.
      s.far_ends[item.key()] = f;
    }
  }

  // Used only after far_ends has been read, so offered and dialled may name a far end wherever it
  // stands in the text.
  auto known_far_end = [&s](const std::string& name, const std::string& where) {
    if (s.far_ends.find(name) == s.far_ends.end()) fail(where, "no far end named \"" + name + "\"");
  };

  if (const auto it = j.find("offered"); it != j.end()) {
    if (!it->is_array()) fail("offered", "must be an array");
    for (std::size_t i = 0; i < it->size(); ++i) {
      const std::string where = "offered[" + std::to_string(i) + "]";
      only_keys((*it)[i], where, {"at_ms", "every_ms", "count", "caller", "far_end"});
      offer_series series;
      series.at_ms = get_u32((*it)[i], "at_ms", 0, where);
      series.every_ms = get_u32((*it)[i], "every_ms", series.every_ms, where);
      series.count = get_u32((*it)[i], "count", 1, where);
      series.caller = get_or<std::string>((*it)[i], "caller", series.caller, where);
      series.far_end = get_or<std::string>((*it)[i], "far_end", series.far_end, where);
      known_far_end(series.far_end, where + ".far_end");
      s.offers.push_back(series);
    }
  }

  if (const auto it = j.find("dialled"); it != j.end()) {
    if (!it->is_object()) fail("dialled", "must be an object of number: far end");
    // This drops the default "*" rule too: unless the object has its own "*", a number that
    // matches no prefix has no far end.
    s.dialled.clear();
    for (const auto& item : it->items()) {
      // An empty number would be a prefix of every number and so win over "*".
      if (item.key().empty()) fail("dialled", "an empty number (\"*\" matches any)");
      if (!item.value().is_string()) fail("dialled." + item.key(), "must name a far end");
      dial_rule rule{item.key(), item.value().get<std::string>()};
      known_far_end(rule.far_end, "dialled." + item.key());
      s.dialled.push_back(rule);
    }
  }
  s.record_dir = get_or<std::string>(j, "record", "", "");
  s.report_file = get_or<std::string>(j, "report", "", "");
  // Read by the board when it starts (sim/live_faults.h), which checks it.
  if (const auto it = j.find("faults"); it != j.end()) {
    if (!it->is_object()) fail("faults", "must be an object");
    // Kept as text, so an empty object becomes "{}", which differs from the "" of a scenario
    // without faults.
    s.faults = it->dump();
  }
  return s;
}

scenario scenario_from_environment() {
  scenario s;
  const char* named = std::getenv("DSSDK_SCENARIO");
  if (named == nullptr || *named == '\0')
    s = default_scenario();
  else if (*named == '{')
    s = parse_scenario(named);
  else
    s = parse_scenario(read_file(named));
  // Applied last so that it wins over the scenario's own clock; an empty variable counts as unset.
  if (const char* clock = std::getenv("DSSDK_CLOCK"); clock != nullptr && *clock != '\0') {
    const std::string value = clock;
    if (value == "real")
      s.clock = clock_kind::real;
    else if (value == "virtual")
      s.clock = clock_kind::virtual_time;
    else if (value == "stepped")
      s.clock = clock_kind::stepped;
    else
      throw std::runtime_error("DSSDK_CLOCK: \"" + value + "\" is not real, virtual or stepped");
  }
  // An empty value leaves the scenario's folder in place, so this variable can redirect recording
  // but not turn it off; DSSDK_REPORT works the same way.
  if (const char* dir = std::getenv("DSSDK_RECORD"); dir != nullptr && *dir != '\0') s.record_dir = dir;
  if (const char* file = std::getenv("DSSDK_REPORT"); file != nullptr && *file != '\0') s.report_file = file;
  return s;
}

}  // namespace live
}  // namespace dssdk_sim
