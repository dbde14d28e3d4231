// The live board's fault plan, read with nlohmann::json, and its generator.
#include "sim/live_faults.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace dssdk_sim {
namespace live {

namespace {

using nlohmann::json;

// Checked by may_fail both when a plan is parsed and when an operation runs, so "*" reaches these
// names and no others.
const char* const failing_operations[] = {
    "DivaRegister",        "DivaGetNumLineDevices", "DivaGetLineDeviceInfo", "DivaListen",
    "DivaCreateCall",      "DivaSetCallProperties", "DivaDial",              "DivaAnswer",
    "DivaEnableEchoCanceller", "DivaGetCallInfo",   "DivaReceiveData",       "DivaSendData",
    "DivaClearDTMFBuffer", "DivaSendDTMF",          "DivaSendVoiceFile",     "DivaStopSendingVoiceFile",
    "DivaReportDTMF"};

// Bounds the event lists a plan may give and also fate_of: an event outside this list, such as 0,
// is delivered whatever the plan says.
const int32_t call_events[] = {4, 5, 11, 12, 13};

// An empty where stands for the "faults" object itself. With "events.drop" the message starts
// "scenario: faults.events.drop: ", with "" it starts "scenario: faults: ".
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw std::runtime_error("scenario: faults" + (where.empty() ? "" : "." + where) + ": " + what);
}

// Runs before an object's members are read: a misspelt key would otherwise look like a missing one
// and silently leave its default in force.
void only_keys(const json& object, const std::string& where, std::initializer_list<const char*> known) {
  if (!object.is_object()) fail(where, "must be an object");
  for (const auto& item : object.items()) {
    if (std::none_of(known.begin(), known.end(), [&](const char* k) { return item.key() == k; }))
      fail(where, "unknown key \"" + item.key() + "\"");
  }
}

// A missing key gives 0, which chance() answers with no and without a draw.
double probability(const json& object, const char* key, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) return 0;
  if (!it->is_number() || it->get<double>() < 0 || it->get<double>() > 1)
    fail(where.empty() ? key : where + "." + key, "must be a probability from 0 to 1");
  return it->get<double>();
}

uint64_t whole(const json& object, const char* key, uint64_t fallback, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  // The parser marks only non-negative integer literals as unsigned, so -1, 2.5 and even 2.0 are
  // refused.
  if (!it->is_number_unsigned()) fail(where.empty() ? key : where + "." + key, "must be a number of at least 0");
  return it->get<uint64_t>();
}

// The fallback applies only when the key is missing; an empty array is accepted and replaces it.
std::vector<int32_t> call_event_list(const json& object, const char* key, std::vector<int32_t> fallback,
                                     const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  const std::string at = where.empty() ? key : where + "." + key;
  if (!it->is_array()) fail(at, "must be an array of events");
  std::vector<int32_t> events;
  for (const json& e : *it) {
    // The type is tested first because get<int32_t>() throws the library's own error on a string,
    // without the entry's path.
    if (!e.is_number_integer() ||
        std::find(std::begin(call_events), std::end(call_events), e.get<int32_t>()) == std::end(call_events))
      fail(at, "events are 4, 5, 11, 12 or 13");
    events.push_back(e.get<int32_t>());
  }
  return events;
}

}  // namespace

bool may_fail(const std::string& operation) {
  return std::find(std::begin(failing_operations), std::end(failing_operations), operation) !=
         std::end(failing_operations);
}

fault_plan parse_faults(const std::string& json_text) {
  const json j = json::parse(json_text);
  only_keys(j, "", {"seed", "operations", "events", "after_close", "unconfirmed"});
  fault_plan plan;
  plan.seed = whole(j, "seed", plan.seed, "");
  if (const auto it = j.find("operations"); it != j.end()) {
    if (!it->is_object()) fail("operations", "must be an object");
    for (const auto& item : it->items()) {
      const std::string where = "operations." + item.key();
      // "*" needs its own test, since may_fail knows only real operation names.
      if (item.key() != "*" && !may_fail(item.key())) fail(where, "not an operation that may fail");
      only_keys(item.value(), where, {"probability", "result"});
      operation_fault f;
      f.probability = probability(item.value(), "probability", where);
      f.result = static_cast<DivaResult>(whole(item.value(), "result", 1, where));
      if (f.result == 0 || f.result > 0xFFFFFFFFu) fail(where + ".result", "must be a code from 1");
      plan.operations[item.key()] = f;
    }
  }
  if (const auto it = j.find("events"); it != j.end()) {
    only_keys(*it, "events", {"drop", "duplicate", "reorder", "late", "late_ms", "only"});
    plan.drop = probability(*it, "drop", "events");
    plan.duplicate = probability(*it, "duplicate", "events");
    plan.reorder = probability(*it, "reorder", "events");
    plan.late = probability(*it, "late", "events");
    plan.late_ms = static_cast<uint32_t>(whole(*it, "late_ms", plan.late_ms, "events"));
    // An empty list, given or by default, means no filter: fate_of then considers all of
    // call_events.
    plan.event_kinds = call_event_list(*it, "only", {}, "events");
  }
  if (const auto it = j.find("after_close"); it != j.end()) {
    only_keys(*it, "after_close", {"probability", "events", "after_ms"});
    plan.after_close = probability(*it, "probability", "after_close");
    plan.after_close_events = call_event_list(*it, "events", plan.after_close_events, "after_close");
    plan.after_close_ms = static_cast<uint32_t>(whole(*it, "after_ms", plan.after_close_ms, "after_close"));
  }
  plan.unconfirmed = probability(j, "unconfirmed", "");
  return plan;
}

// The later initializers read plan_, not the parameter, which has been moved from; plan_ must
// therefore stay declared before active_ and state_. A listed operation makes the injector active
// even at probability 0.
fault_injector::fault_injector(fault_plan plan)
    : plan_(std::move(plan)),
      active_(!plan_.operations.empty() || plan_.drop + plan_.duplicate + plan_.reorder + plan_.late > 0 ||
              plan_.after_close > 0 || plan_.unconfirmed > 0),
      state_(plan_.seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL) {}

// splitmix64: a fresh 64-bit draw per question, the same sequence per seed.
bool fault_injector::chance(double p) {
  // No draw is used up here, so a fault left at 0 does not shift the sequence the other faults
  // see.
  if (p <= 0) return false;
  state_ += 0x9E3779B97F4A7C15ULL;
  uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  // The top 53 bits become a fraction from 0 to just under 1, so p = 1 always succeeds; p = 0.25
  // succeeds when z >> 11 is below 2^51.
  return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0) < p;
}

// result is written only when the answer is true; otherwise the caller's value stays.
bool fault_injector::operation_fails(const std::string& operation, DivaResult& result) {
  if (plan_.operations.empty() || !may_fail(operation)) return false;
  auto it = plan_.operations.find(operation);
  // An operation's own entry replaces "*" rather than adding to it: with "*" at 0.5 and "DivaDial"
  // at 0, DivaDial never fails.
  if (it == plan_.operations.end()) it = plan_.operations.find("*");
  if (it == plan_.operations.end() || !chance(it->second.probability)) return false;
  result = it->second.result;
  count("failed " + operation);
  return true;
}

// Each question is asked only if the ones before it said no, so later chances apply to what is
// left: drop 0.5 and duplicate 0.5 duplicate about a quarter of the events. Changing the order
// changes the faults a seed produces.
event_fate fault_injector::fate_of(int32_t event) {
  if (std::find(std::begin(call_events), std::end(call_events), event) == std::end(call_events))
    return event_fate::deliver;
  if (!plan_.event_kinds.empty() &&
      std::find(plan_.event_kinds.begin(), plan_.event_kinds.end(), event) == plan_.event_kinds.end())
    return event_fate::deliver;
  const std::string n = std::to_string(event);
  if (chance(plan_.drop)) return count("dropped " + n), event_fate::drop;
  if (chance(plan_.duplicate)) return count("duplicated " + n), event_fate::duplicate;
  if (chance(plan_.reorder)) return count("reordered " + n), event_fate::reorder;
  if (chance(plan_.late)) return count("late " + n), event_fate::late;
  return event_fate::deliver;
}

// Counts nothing itself, unlike the other decisions.
bool fault_injector::stale_events_after_close() { return chance(plan_.after_close); }

// Each call makes a new draw, so asking twice about one call may give different answers; live_call
// has a field to keep the first.
bool fault_injector::never_confirms() {
  if (!chance(plan_.unconfirmed)) return false;
  count("unconfirmed calls");
  return true;
}

}  // namespace live
}  // namespace dssdk_sim
