// The live board's stepped clock (live_stepped.h): the event thread's
// steps, the far ends a test scripts, and what the test reads back.
#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "sim/live_board.h"

namespace dssdk_sim {
namespace live {

namespace {

using nlohmann::json;

// Lets a test drive the live board by hand. step_to sets a limit and waits, while the event
// thread, through step_due, makes the waiting offers, runs the agenda up to that limit and then
// moves the clock to it. Between steps the test's thread scripts far ends and actions or reads
// calls and audio back; what it schedules waits for a step that reaches its time. Both sides share
// stepped_, the agenda, the clock and the calls under mutex_, and wake each other through wake_.
constexpr micros us_per_ms = 1000;
constexpr int32_t event_offered = 0;

// These names reach the test, in the JSON of step_calls and in the errors of step_act. The switch
// has no default, so a compiler that warns of unhandled enumerators points here when phase grows.
const char* state_name(phase p) {
  switch (p) {
    case phase::created:
      return "created";
    case phase::ringing:
      return "ringing";
    case phase::offered:
      return "offered";
    case phase::answering:
      return "answering";
    case phase::connected:
      return "connected";
    case phase::ended:
      return "ended";
  }
  return "?";
}

// Returns how many samples there are, not how many were copied, so a caller can ask with a null
// out first and then fetch them. An odd last byte is left out: 5 bytes are 2 samples.
std::size_t copy_samples(const std::vector<uint8_t>& bytes, int16_t* out, std::size_t max) {
  const std::size_t count = bytes.size() / 2;
  const std::size_t n = std::min(count, max);
  // The low byte comes first whatever the host's byte order: 0x34 0x12 becomes 0x1234, and 0xFF
  // 0xFF becomes -1.
  for (std::size_t i = 0; out != nullptr && i < n; ++i)
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  return count;
}

// With false as its third argument parse returns a discarded value instead of throwing. That is no
// object either, so broken text and valid JSON such as [1] end in the same error.
json parse_object(const std::string& text, const char* what) {
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) throw std::runtime_error(std::string(what) + ": not a JSON object");
  return j;
}

}  // namespace

// --- the event thread ----------------------------------------------------------

bool board::step_due(std::unique_lock<std::mutex>& lock) {
  // Does one piece of work per call. True means that the entry at the front of the agenda is due
  // and the clock stands at its time; the entry is not taken off here. False means that there is
  // nothing to run yet and the state has to be looked at again.
  if (stepped_.stepping) {
    if (!stepped_.offers_waiting.empty()) {
      // Taken off the queue before step_make_offer releases mutex_, during which step_offer may
      // add more.
      const stepped_offer o = std::move(stepped_.offers_waiting.front());
      stepped_.offers_waiting.pop_front();
      step_make_offer(o, lock);
      return false;
    }
    // The agenda is asked afresh each time, so entries added by the step's own events count too.
    // With a limit of 50000 and entries at 20000 and 60000, the clock goes to 20000 for the first,
    // and a later call finds 60000 beyond the limit and ends the step at 50000.
    if (!agenda_.empty() && agenda_.next().at <= stepped_.limit) {
      clock_.advance_to(agenda_.next().at);
      return true;
    }
    clock_.advance_to(stepped_.limit);
    stepped_.stepping = false;
    // Takes over the latest ticket, so one finished step releases every step_to still waiting.
    stepped_.steps_done = stepped_.steps_asked;
    wake_.notify_all();
  }
  // mutex_ is held from the checks above until the wait releases it, so a step asked for meanwhile
  // cannot be missed. A spurious wake-up only leads to another look.
  wake_.wait(lock);
  return false;
}

// Event thread, mutex_ held (released while the handle is made and the
// offer delivered): as board::offer, for one call the test offered.
void board::step_make_offer(const stepped_offer& o, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  void* handle = handles_.make();  // takes the state mutex: never under mutex_
  lock.lock();
  // Looked at again because the board may have been stopped, or the application unregistered,
  // while mutex_ was free. The handle is then withdrawn, again without mutex_, which is retaken
  // because the caller expects it held.
  if (stopping_ || callback_ == nullptr) {
    stepped_.offer_calls[o.serial] = 0;
    lock.unlock();
    handles_.withdraw(handle);
    lock.lock();
    return;
  }
  live_call& call = add_call(handle);
  call.incoming = true;
  call.state = phase::offered;
  call.number = o.caller;
  call.far_end_name = o.far_end_name;
  call.behaviour = o.behaviour;
  call.speech = o.speech;
  // A negative time means that the caller never gives up. Zero falls due at the present board
  // time, so still within this step.
  if (call.behaviour->give_up_after_ms >= 0)
    agenda_.add(clock_.now() + call.behaviour->give_up_after_ms * us_per_ms, task_kind::give_up, call.id);
  ++stats_.offered;
  // Stored before the delivery, which releases mutex_: the test can then look the call up while
  // the callback runs. The call is not used after deliver, as it may be gone by then.
  stepped_.offer_calls[o.serial] = call.id;
  deliver(lock, event_offered, handle, 0);
}

// Fills up with zero bytes what the call heard in this period, so that a position in heard keeps
// matching board time. With blocks of 320 bytes and 640 heard before, 700 bytes grow to 960, while
// 960 stay as they are.
void board::stepped_heard(live_call& call, std::size_t heard_before) {
  const std::size_t period = config_.audio.block_bytes;
  if (call.keep_audio && call.heard.size() < heard_before + period) call.heard.resize(heard_before + period, 0);
}

void board::stepped_notified(int32_t event, void* object, std::chrono::steady_clock::duration took) {
  const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
  // Taking exactly the bound is not slow yet.
  if (us <= stepped_.notification_bound_us) return;
  // Counted before the list's limit is checked, so the count goes on rising when the list is full.
  ++stepped_.slow_count;
  if (stepped_.slow.size() >= stepper::max_slow) return;
  uint64_t id = 0;
  // An offer is notified with the call's handle; for other events object is compared with the
  // context kept for each call. The id stays 0 when nothing matches, and the last match counts if
  // calls share a context.
  if (event == event_offered) {
    if (const live_call* call = find(object)) id = call->id;
  } else {
    for (const auto& entry : calls_) {
      if (entry.second.context == object) id = entry.second.id;
    }
  }
  stepped_.slow.push_back(slow_notification{clock_.now(), event, id, us});
}

// --- the operations' side ----------------------------------------------------

bool board::dial_scripted(live_call& call, micros now) {
  // The longest prefix wins, "*" least; of equals, the one the test gave last.
  const stepped_rule* best = nullptr;
  // "*" ranks 1 and a prefix its length plus one, so even a single digit beats "*". For the number
  // 089123, the rules "*", "089" and "0891" rank 1, 4 and 5.
  std::size_t best_rank = 0;
  for (const stepped_rule& rule : stepped_.rules) {
    std::size_t rank = 1;
    if (rule.prefix != "*") {
      if (call.number.compare(0, rule.prefix.size(), rule.prefix) != 0) continue;
      rank = rule.prefix.size() + 1;
    }
    // With >= and not >, a later rule with the same prefix replaces the earlier one.
    if (rank >= best_rank) {
      best = &rule;
      best_rank = rank;
    }
  }
  // No rule of the test's fits: the call is left unchanged.
  if (best == nullptr) return false;
  call.behaviour = best->behaviour;
  call.far_end_name = best->far_end_name;
  call.speech = best->speech;
  // Without an entry here, the passing of time neither connects nor refuses the call. Otherwise a
  // ring_ms of 3000 puts the outcome 3000000 us after now.
  if (!best->rings_for_ever) {
    const task_kind next = best->behaviour->result == outcome::answer ? task_kind::connect : task_kind::refuse;
    agenda_.add(now + best->behaviour->ring_ms * us_per_ms, next, call.id);
  }
  return true;
}

void board::stepped_closed(const live_call& call) {
  // Also guards the pop_front below: with a limit of 0, the empty deque would already count as
  // full.
  if (config_.report_calls == 0) return;
  stepped_record r;
  r.id = call.id;
  r.incoming = call.incoming;
  r.number = call.number;
  r.far_end_name = call.far_end_name;
  r.end = call.end;
  r.cause = call.cause;
  r.connected_at = call.connected_at;
  r.closed_at = clock_.now();
  r.digits_pressed = call.digits_pressed;
  r.digits_reported = call.digits_reported;
  r.digits_received = call.digits_received;
  r.heard = call.heard;
  r.said = call.said;
  // The oldest record makes room first, which bounds the audio kept, as each record holds a full
  // copy of its call's.
  if (stepped_.closed.size() == config_.report_calls) stepped_.closed.pop_front();
  stepped_.closed.push_back(std::move(r));
}

// --- the test's thread ---------------------------------------------------------

int board::step_to(micros until) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The event thread is turned away, for instance in a callback, because it would wait for a step
  // that only it can run.
  if (!clock_.is_stepped() || stopping_ || std::this_thread::get_id() == event_thread_) return 1;
  // Board time never runs backwards. A time already past still makes the waiting offers and runs
  // what is due now.
  stepped_.limit = std::max(until, clock_.now());
  stepped_.stepping = true;
  const uint64_t ticket = ++stepped_.steps_asked;
  wake_.notify_all();
  // Waits for its own ticket, not for stepping to clear, which another thread's step could set
  // again. A stop ends the wait too, and then gives 1 because the step may be incomplete.
  wake_.wait(lock, [&] { return stepped_.steps_done >= ticket || stopping_; });
  return stopping_ ? 1 : 0;
}

micros board::step_now() {
  std::lock_guard<std::mutex> lock(mutex_);
  return clock_.is_stepped() ? clock_.now() : -1;
}

// The time to pass to step_to to reach the next thing that happens. Waiting offers are made as
// soon as a step starts, so they count as now; -1 means that nothing is scheduled or the clock is
// not stepped.
micros board::step_next() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!clock_.is_stepped()) return -1;
  if (!stepped_.offers_waiting.empty()) return clock_.now();
  return agenda_.empty() ? -1 : std::max(agenda_.next().at, clock_.now());
}

// mutex_ held: a far end of the test's, from its JSON text (the keys of a
// scenario's far end, and "name" and "rings_for_ever"), its WAV loaded.
// Throws std::runtime_error naming what is wrong.
const far_end* board::stepped_far_end(const std::string& far_end_json, std::string& name, bool& rings_for_ever,
                                      samples_ptr& speech) {
  json j = parse_object(far_end_json, "far end");
  name = "test";
  if (const auto it = j.find("name"); it != j.end()) {
    if (!it->is_string() || it->get<std::string>().empty()) throw std::runtime_error("far end: name: not a name");
    name = it->get<std::string>();
    // Removed because the scenario's reader gets the rest of the object and this key is not one of
    // a scenario's. The value is read first, since erase invalidates the iterator.
    j.erase("name");
  }
  rings_for_ever = false;
  if (const auto it = j.find("rings_for_ever"); it != j.end()) {
    if (!it->is_boolean()) throw std::runtime_error("far end: rings_for_ever: not true or false");
    rings_for_ever = it->get<bool>();
    j.erase("rings_for_ever");
  }
  // The scenario's own reader checks the rest, against this board's format.
  json wrapper = {{"audio",
                   {{"sample_rate", config_.audio.sample_rate},
                    {"block_bytes", config_.audio.block_bytes},
                    {"period_ms", config_.audio.period_ms}}},
                  {"far_ends", {{name, j}}}};
  scenario parsed = parse_scenario(wrapper.dump());
  // Kept in a map whose nodes stay put, because calls, offers and rules hold plain pointers to it.
  // Nothing is stored when the reader refuses the text.
  const far_end& made = stepped_.far_ends[stepped_.next_far_end++] = parsed.far_ends.at(name);
  speech = made.wav.empty() ? nullptr : load_samples(made.wav);
  return &made;
}

// Only queues the offer; the call comes into being in the next step. The serial returned, from 1
// upwards, leads to its id through step_offer_call, and 0 means that error says why not.
uint64_t board::step_offer(const std::string& caller, const std::string& far_end_json, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!clock_.is_stepped() || stopping_) {
    error = "no stepped board runs";
    return 0;
  }
  stepped_offer o;
  bool rings_for_ever = false;
  try {
    o.behaviour = stepped_far_end(far_end_json, o.far_end_name, rings_for_ever, o.speech);
  } catch (const std::exception& e) {
    error = e.what();
    return 0;
  }
  o.caller = caller;
  o.serial = stepped_.next_offer++;
  stepped_.offers_waiting.push_back(o);
  return o.serial;
}

// Gives 0 as long as the offer has not been made, and also when nobody was registered to take it,
// so ask after a step.
uint64_t board::step_offer_call(uint64_t serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = stepped_.offer_calls.find(serial);
  return it == stepped_.offer_calls.end() ? 0 : it->second;
}

int board::step_dial_rule(const std::string& prefix, const std::string& far_end_json, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!clock_.is_stepped() || stopping_) {
    error = "no stepped board runs";
    return 1;
  }
  // An empty prefix would match every number in dial_scripted, which is the part of "*".
  if (prefix.empty()) {
    error = "an empty prefix (\"*\" takes any number)";
    return 1;
  }
  stepped_rule rule;
  rule.prefix = prefix;
  try {
    rule.behaviour = stepped_far_end(far_end_json, rule.far_end_name, rule.rings_for_ever, rule.speech);
  } catch (const std::exception& e) {
    error = e.what();
    return 1;
  }
  stepped_.rules.push_back(std::move(rule));
  return 0;
}

int board::step_act(uint64_t id, const std::string& action_json, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!clock_.is_stepped() || stopping_) {
    error = "no stepped board runs";
    return 1;
  }
  live_call* call = find_id(id);
  if (call == nullptr) {
    error = "call " + std::to_string(id) + " is not open at the board";
    return 1;
  }
  try {
    const json j = parse_object(action_json, "action");
    // Only press and hang_up use the delay; a tone, a WAV file or silence replaces the speech at
    // once.
    const micros after = j.value("after_ms", uint32_t{0}) * us_per_ms;
    const micros now = clock_.now();
    const bool wants_connected = j.contains("press") || j.contains("hang_up");
    if (wants_connected && call->state != phase::connected)
      throw std::runtime_error("call " + std::to_string(id) + " is " + state_name(call->state) + ", not connected");
    // One action per text: if several keys are given, the first in the order of these branches is
    // taken and the others are ignored.
    if (const auto it = j.find("press"); it != j.end()) {
      const std::string digits = it->get<std::string>();
      // The whole string is checked before anything is scheduled, so a bad digit leaves no half of
      // it behind.
      if (digits.empty() || digits.find_first_not_of("0123456789*#ABCD") != std::string::npos)
        throw std::runtime_error("press: \"" + digits + "\" is not DTMF digits");
      const micros gap = j.value("gap_ms", config_.dtmf_gap_ms) * us_per_ms;
      // Digits are appended and each entry carries its index in the plan, so presses scheduled
      // earlier keep theirs. After "12", pressing "34" with after_ms 100 and gap_ms 200 at 1000000
      // us schedules index 2 at 1100000 and index 3 at 1300000.
      auto index = static_cast<uint32_t>(call->dtmf_plan.size());
      call->dtmf_plan += digits;
      for (std::size_t k = 0; k < digits.size(); ++k, ++index)
        agenda_.add(now + after + static_cast<micros>(k) * gap, task_kind::dtmf, call->id, index);
    } else if (j.contains("hang_up")) {
      agenda_.add(now + after, task_kind::far_hangup, call->id);
    } else if (const auto tone = j.find("tone_hz"); tone != j.end()) {
      const uint32_t hz = tone->get<uint32_t>();
      // At 8000 samples a second, 3999 Hz is taken and 4000 Hz refused.
      if (hz == 0 || 2 * hz >= config_.audio.sample_rate)
        throw std::runtime_error("tone_hz: " + std::to_string(hz) + " Hz is not between 0 and half the sample rate");
      // Changed in a copy, since other calls may point to the same far end.
      far_end changed = call->behaviour != nullptr ? *call->behaviour : far_end();
      changed.tone_hz = hz;
      changed.wav.clear();
      call->behaviour = &(stepped_.far_ends[stepped_.next_far_end++] = changed);
      call->speech.reset();
    } else if (const auto wav = j.find("wav"); wav != j.end()) {
      call->speech = load_samples(wav->get<std::string>());
      call->speech_pos = 0;
    } else if (j.contains("silence")) {
      // Silence is an empty list of samples, not the null pointer that a tone leaves.
      call->speech = std::make_shared<const std::vector<int16_t>>();
      call->speech_pos = 0;
    } else {
      throw std::runtime_error("action: none of press, hang_up, tone_hz, wav, silence");
    }
  } catch (const std::exception& e) {
    error = e.what();
    return 1;
  }
  return 0;
}

int board::step_speak(uint64_t id, const int16_t* samples, std::size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  live_call* call = find_id(id);
  // A null pointer is accepted with a count of 0, which makes the far end silent.
  if (!clock_.is_stepped() || stopping_ || call == nullptr || (samples == nullptr && count != 0)) return 1;
  // Copied, so the caller may reuse its buffer after the return.
  call->speech = std::make_shared<const std::vector<int16_t>>(samples, samples + count);
  call->speech_pos = 0;
  return 0;
}

std::string board::step_calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keyed by id, so closed and open calls come out in one list in the order of their ids.
  std::map<uint64_t, json> all;
  // A negative time stands for a call that never connected and is shown as null.
  auto connected_at = [](micros at) { return at < 0 ? json(nullptr) : json(at); };
  for (const stepped_record& r : stepped_.closed) {
    all[r.id] = {{"id", r.id},
                 {"incoming", r.incoming},
                 {"number", r.number},
                 {"far_end", r.far_end_name},
                 {"state", "closed"},
                 {"end", r.end},
                 {"cause", r.cause},
                 {"connected_at_us", connected_at(r.connected_at)},
                 {"digits_pressed", r.digits_pressed},
                 {"digits_reported", r.digits_reported},
                 {"digits_received", r.digits_received},
                 {"heard_samples", r.heard.size() / 2},
                 {"said_samples", r.said.size() / 2}};
  }
  for (const auto& entry : calls_) {
    const live_call& c = entry.second;
    all[c.id] = {{"id", c.id},
                 {"incoming", c.incoming},
                 {"number", c.number},
                 {"far_end", c.far_end_name},
                 {"state", state_name(c.state)},
                 {"end", c.end},
                 {"cause", c.cause},
                 {"connected_at_us", connected_at(c.connected_at)},
                 {"digits_pressed", c.digits_pressed},
                 {"digits_reported", c.digits_reported},
                 {"digits_received", c.digits_received},
                 {"heard_samples", c.heard.size() / 2},
                 {"said_samples", c.said.size() / 2}};
  }
  json list = json::array();
  for (auto& entry : all) list.push_back(std::move(entry.second));
  return list.dump();
}

// Looks among the open calls first, then in the records of closed ones. An unknown id gives 0, as
// does a call with no audio kept.
std::size_t board::step_audio(uint64_t id, bool heard, int16_t* out, std::size_t max) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const live_call* call = find_id(id)) return copy_samples(heard ? call->heard : call->said, out, max);
  for (const stepped_record& r : stepped_.closed) {
    if (r.id == id) return copy_samples(heard ? r.heard : r.said, out, max);
  }
  return 0;
}

int board::step_watch(int64_t bound_us) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A bound of 0 is allowed and lists every notification that takes at least 1 us. Those already
  // listed stay when the bound changes.
  if (!clock_.is_stepped() || bound_us < 0) return 1;
  stepped_.notification_bound_us = bound_us;
  return 0;
}

std::string board::step_slow_notifications() {
  std::lock_guard<std::mutex> lock(mutex_);
  json first = json::array();
  for (const slow_notification& s : stepped_.slow)
    first.push_back({{"at_us", s.at}, {"event", s.event}, {"call", s.call}, {"took_us", s.took_us}});
  // count may exceed the length of first, which stops growing at max_slow.
  return json{{"bound_us", stepped_.notification_bound_us}, {"count", stepped_.slow_count}, {"first", first}}.dump();
}

}  // namespace live
}  // namespace dssdk_sim
