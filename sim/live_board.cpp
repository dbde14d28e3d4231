// The live board's event thread: runs the agenda on the clock and delivers
// the events that follow to the module.
#include "sim/live_board.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "sim/live_wav.h"

namespace dssdk_sim {
namespace live {

namespace {

constexpr micros us_per_ms = 1000;
// Blocks the far end's side of the board holds for DivaReceiveData: about a
// second at the default format; older ones are dropped.
constexpr std::size_t max_waiting_blocks = 50;

constexpr int32_t event_offered = 0;
constexpr int32_t event_connected = 4;
constexpr int32_t event_disconnected = 5;
constexpr int32_t event_data_available = 11;
constexpr int32_t event_data_sent = 12;
constexpr int32_t event_dtmf = 13;

std::string numbered(std::string pattern, uint32_t n) {
  const std::string mark = "{n}";
  const auto at = pattern.find(mark);
  if (at != std::string::npos) pattern.replace(at, mark.size(), std::to_string(n));
  return pattern;
}

}  // namespace

board::board(scenario config, handle_table handles)
    : config_(std::move(config)),
      handles_(handles),
      clock_(config_.clock),
      faults_(config_.faults.empty() ? fault_plan() : parse_faults(config_.faults)) {
  for (const auto& item : config_.far_ends) {
    if (item.second.wav.empty()) continue;
    try {
      load_samples(item.second.wav);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error("scenario: far_ends." + item.first + ".wav: " + e.what());
    }
  }
  offers_made_.assign(config_.offers.size(), 0);
  for (const offer_series& series : config_.offers) offers_left_ += series.count;
}

// DivaInitialize's thread, state mutex held.
std::shared_ptr<board> board::start(scenario config, handle_table handles) {
  const std::vector<std::string> problems = check_outputs(config);
  auto made = std::make_shared<board>(std::move(config), handles);
  std::lock_guard<std::mutex> lock(made->mutex_);
  for (const std::string& p : problems) made->stats_.diagnostic_failed(p);
  made->thread_ = std::thread([self = made] { self->run(); });
  return made;
}

// The event thread's share keeps the board until the thread ends, so this
// runs either after stop() joined it or on the event thread itself, as its
// last act.
board::~board() {
  if (thread_.joinable()) {
    if (std::this_thread::get_id() == thread_.get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

samples_ptr board::load_samples(const std::string& path) {
  const auto cached = wav_cache_.find(path);
  if (cached != wav_cache_.end()) return cached->second;
  auto samples = std::make_shared<std::vector<int16_t>>();
  std::string error;
  if (!read_wav(path, config_.audio.sample_rate, *samples, error)) throw std::runtime_error(error);
  wav_cache_[path] = samples;
  return samples;
}

live_call* board::find(void* handle) {
  const auto it = calls_.find(handle);
  return it == calls_.end() ? nullptr : &it->second;
}

live_call* board::find_id(uint64_t id) {
  const auto it = handle_of_.find(id);
  return it == handle_of_.end() ? nullptr : find(it->second);
}

live_call& board::add_call(void* handle) {
  live_call& call = calls_[handle];
  call.id = next_call_id_++;
  call.handle = handle;
  call.voice_seed = 0x9E3779B97F4A7C15ULL * call.id;
  handle_of_[call.id] = handle;
  return call;
}

void board::end_call(live_call& call, const char* how, uint32_t cause) {
  call.state = phase::ended;
  call.end = how;
  call.cause = cause;
}

void board::keep_recording(live_call& call, bool copy) {
  if (config_.record_dir.empty() || !call.was_connected || call.recorded) return;
  call.recorded = true;
  recording r;
  r.id = call.id;
  if (copy) {
    r.heard = call.heard;
    r.said = call.said;
  } else {
    r.heard = std::move(call.heard);
    r.said = std::move(call.said);
  }
  to_write_.push_back(std::move(r));
}

void board::write_recordings(std::unique_lock<std::mutex>& lock) {
  std::vector<recording> batch;
  std::swap(batch, to_write_);
  lock.unlock();
  std::vector<std::string> failed;
  for (const recording& r : batch) {
    for (std::string& problem : write_recording(config_.record_dir, config_.audio.sample_rate, r))
      failed.push_back(std::move(problem));
  }
  lock.lock();
  if (failed.empty()) return;
  // The first failure is said; the rest are counted, and stop() says how
  // many there were in all.
  const bool first = recordings_failed_ == 0;
  recordings_failed_ += failed.size();
  for (const std::string& problem : failed) stats_.diagnostic_failed(problem);
  if (!first) return;
  lock.unlock();
  speak_up(failed.front());
  lock.lock();
}

// Event thread. Runs nothing of the module with mutex_ held, and writes
// the recordings of ended calls between its tasks with mutex_ released.
void board::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  event_thread_ = std::this_thread::get_id();
  while (!stopping_) {
    if (!to_write_.empty()) {
      write_recordings(lock);
      continue;
    }
    if (clock_.is_stepped() && !step_due(lock)) continue;  // runs only inside the test's steps
    if (agenda_.empty()) {
      wake_.wait(lock);
      continue;
    }
    if (clock_.is_virtual()) {
      // The application gets a moment of real time to attach its listeners
      // before virtual time starts to run.
      if (std::chrono::steady_clock::now() < hold_until_) {
        wake_.wait_until(lock, hold_until_);
        continue;
      }
      clock_.advance_to(agenda_.next().at);
    } else if (clock_.now() < agenda_.next().at) {
      // Woken early by a new entry or stop: look again.
      wake_.wait_until(lock, clock_.when(agenda_.next().at));
      continue;
    }
    const task t = agenda_.next();
    agenda_.pop();
    run_task(t, lock);
  }
}

// Event thread, mutex_ held (released while an event is delivered).
void board::run_task(const task& t, std::unique_lock<std::mutex>& lock) {
  if (t.kind == task_kind::offer) {
    offer(t, lock);
    return;
  }
  if (t.kind == task_kind::late_event) {
    deliver_held(lock, t.call);
    return;
  }
  live_call* call = find_id(t.call);
  if (call == nullptr) return;  // closed meanwhile
  switch (t.kind) {
    case task_kind::connect:
      if (call->state != phase::ringing && call->state != phase::answering) return;
      connect(*call);
      deliver(lock, event_connected, call->context, 0, call->id);
      return;
    case task_kind::tick: {
      if (call->state != phase::connected) return;
      const micros at = catch_up(*call, t.at, lock);
      call = find_id(t.call);  // catch_up may have let go of the lock to say it fell behind
      if (call != nullptr && call->state == phase::connected) tick(*call, at, lock);
      return;
    }
    case task_kind::dtmf: {
      if (call->state != phase::connected) return;
      const char digit = call->dtmf_plan[t.index];
      call->digits_pressed += digit;
      ++stats_.digits_pressed;
      if (!call->dtmf_reporting) return;
      call->digits_reported += digit;
      ++stats_.digits_reported;
      deliver(lock, event_dtmf, call->context, static_cast<uint8_t>(digit), call->id);
      return;
    }
    case task_kind::far_hangup:
      if (call->state != phase::connected) return;
      end_call(*call, "far end hung up", cause_none);
      keep_recording(*call, true);
      deliver(lock, event_disconnected, call->context, 0, call->id);
      return;
    case task_kind::refuse: {
      if (call->state != phase::ringing) return;
      if (call->behaviour == nullptr)
        end_call(*call, "unknown number", cause_unallocated_number);
      else if (call->behaviour->result == outcome::busy)
        end_call(*call, "busy", cause_user_busy);
      else
        end_call(*call, "no answer", cause_no_answer);
      deliver(lock, event_disconnected, call->context, 0, call->id);
      return;
    }
    case task_kind::give_up:
      // Nobody answered: the caller hangs up, and the network says so with
      // the handle it offered the call with (no context was given yet).
      if (call->state != phase::offered) return;
      end_call(*call, "caller gave up", cause_normal_clearing);
      deliver(lock, event_disconnected, call->handle, 0, call->id);
      return;
    case task_kind::offer:
    case task_kind::late_event:
      return;
  }
}

// Event thread: the next call of an offer series rings at the board.
void board::offer(const task& t, std::unique_lock<std::mutex>& lock) {
  const offer_series& series = config_.offers[t.index];
  const uint32_t n = ++offers_made_[t.index];
  if (n < series.count) agenda_.add(t.at + series.every_ms * us_per_ms, task_kind::offer, 0, t.index);

  lock.unlock();
  void* handle = handles_.make();  // takes the state mutex: never under mutex_
  lock.lock();
  if (stopping_ || callback_ == nullptr) {
    // Nobody to offer it to (unregistered meanwhile): the caller gives up.
    --offers_left_;
    lock.unlock();
    handles_.withdraw(handle);
    lock.lock();
    return;
  }
  live_call& call = add_call(handle);
  // Only now, with the call in the table: the report's "done" never shows
  // between the two.
  --offers_left_;
  call.incoming = true;
  call.state = phase::offered;
  call.number = numbered(series.caller, n);
  call.far_end_name = series.far_end;
  call.behaviour = &config_.far_ends.at(series.far_end);
  if (!call.behaviour->wav.empty()) call.speech = load_samples(call.behaviour->wav);
  if (call.behaviour->give_up_after_ms >= 0)
    agenda_.add(t.at + call.behaviour->give_up_after_ms * us_per_ms, task_kind::give_up, call.id);
  ++stats_.offered;
  deliver(lock, event_offered, handle, 0);
}

// mutex_ held: the call is connected; its audio, digits and hangup start.
void board::connect(live_call& call) {
  const micros now = clock_.now();
  call.state = phase::connected;
  call.was_connected = true;
  call.connected_at = now;
  // Long calls with neither an echo check nor a recording keep no audio
  // (a stepped board keeps all of it, for the test to read).
  call.keep_audio = call.behaviour->check_echo || !config_.record_dir.empty() || clock_.is_stepped();
  call.never_confirms = faults_.never_confirms();
  ++stats_.connected;
  agenda_.add(now + config_.audio.period_ms * us_per_ms, task_kind::tick, call.id);
  const far_end& f = *call.behaviour;
  uint32_t index = 0;
  call.dtmf_plan.clear();
  for (const dtmf_press& press : f.dtmf) {
    call.dtmf_plan += press.digits;
    for (std::size_t k = 0; k < press.digits.size(); ++k, ++index)
      agenda_.add(now + (press.at_ms + k * config_.dtmf_gap_ms) * us_per_ms, task_kind::dtmf, call.id, index);
  }
  if (f.hangup_after_ms >= 0) agenda_.add(now + f.hangup_after_ms * us_per_ms, task_kind::far_hangup, call.id);
}

// Event thread, mutex_ held (released to say so): a real line does not
// wait for the application. A tick of board time `at` that runs more than
// one period late has missed the periods in between: the far end said
// their blocks, and they are dropped as a line drops them. The tick runs
// as the latest of them; returns its board time.
micros board::catch_up(live_call& call, micros at, std::unique_lock<std::mutex>& lock) {
  if (clock_.is_virtual()) return at;  // virtual time waits for the application by design
  const micros period = config_.audio.period_ms * us_per_ms;
  const micros lag = clock_.now() - at;
  if (lag <= period) return at;
  const micros missed = lag / period;
  for (micros i = 0; i < missed; ++i) {
    (void)far_end_says(call, config_.audio);
    ++call.blocks_dropped;
    ++stats_.blocks_dropped;
  }
  ++stats_.ticks_late;
  if (lag > stats_.longest_lag_us) stats_.longest_lag_us = lag;
  if (!said_behind_) {
    said_behind_ = true;
    const std::string message = "the board fell behind real time: a block period ran " + std::to_string(lag / 1000) +
                                " ms late (the application held the board's event thread); the blocks of missed "
                                "periods are dropped, as a line drops them, and counted (blocks_dropped, ticks_late)";
    lock.unlock();
    speak_up(message);
    lock.lock();
  }
  return at + missed * period;
}

// Event thread, mutex_ held: one block period of a connected call. The
// oldest block given to DivaSendData is read now, at its transmit time, and
// confirmed; the far end says its next block, and the module is told.
void board::tick(live_call& call, micros at, std::unique_lock<std::mutex>& lock) {
  const uint64_t id = call.id;
  void* context = call.context;
  const bool confirms = !call.never_confirms;
  bool sent = false;
  const std::size_t heard_before = call.heard.size();
  if (!call.transmit.empty()) {
    in_flight& block = call.transmit.front();
    const std::size_t length = block.snapshot.size();
    if (length != 0 && std::memcmp(block.data, block.snapshot.data(), length) != 0) {
      ++call.blocks_corrupted;
      ++stats_.blocks_corrupted;
    }
    far_end_hears(call, block.data, length, config_.audio);
    call.transmit.pop_front();
    ++call.blocks_sent;
    ++stats_.blocks_sent;
    sent = true;
    if (!call.transmit.empty()) {
      ++call.blocks_late;
      ++stats_.blocks_late;
    }
  } else {
    far_end_hears(call, nullptr, 0, config_.audio);
  }
  if (clock_.is_stepped()) stepped_heard(call, heard_before);
  call.receive.push_back(far_end_says(call, config_.audio));
  if (call.receive.size() > max_waiting_blocks) {
    call.receive.pop_front();
    ++call.blocks_dropped;
    ++stats_.blocks_dropped;
  }
  agenda_.add(at + config_.audio.period_ms * us_per_ms, task_kind::tick, id);

  if (sent && confirms) {
    deliver(lock, event_data_sent, context, 0, id);
    const live_call* still = find_id(id);
    if (still == nullptr || still->state != phase::connected) return;
  }
  deliver(lock, event_data_available, context, 0, id);
}

bool board::deliver_now(std::unique_lock<std::mutex>& lock, int32_t event, void* object, uint32_t parameter) {
  const DivaEventCallback callback = callback_;
  void* const context = callback_context_;
  if (callback == nullptr) return false;
  in_callback_ = true;
  lock.unlock();
  const auto began = std::chrono::steady_clock::now();
  callback(context, event, object, parameter);
  const auto took = std::chrono::steady_clock::now() - began;
  lock.lock();
  in_callback_ = false;
  if (clock_.is_stepped()) stepped_notified(event, object, took);
  wake_.notify_all();
  return true;
}

}  // namespace live
}  // namespace dssdk_sim
