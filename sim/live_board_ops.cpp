// The live board's side of the board operations, and its shut-down. The
// operations run on the caller's thread with the simulator's state mutex
// held and take the board's mutex inside it (live_board.h).
#include <cstring>

#include "sim/live_board.h"
#include "sim/live_wav.h"

namespace dssdk_sim {
namespace live {

namespace {

// Scenario delays are in milliseconds and board time is in microseconds, so each delay is
// multiplied by this before it reaches the agenda: 100 ms becomes 100000.
constexpr micros us_per_ms = 1000;
constexpr micros unknown_number_ms = 100;  // until an unknown number is refused
constexpr DivaResult result_refused = 1;   // the call is not in a state for this
constexpr DivaResult result_no_file = 2;   // the voice file cannot be played

}  // namespace

// Callback and context change under one lock, so a delivery holding mutex_ can't pair a new
// callback with an old context.
void board::registered(DivaEventCallback callback, void* context) {
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = callback;
  callback_context_ = context;
}

void board::listen() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call must not get past here: it would restart the clock and schedule every offer
    // series twice.
    if (listening_) return;
    listening_ = true;
    clock_.start();
    // Taken from the steady clock, not from board time, so the start delay is real time even when
    // the board's clock is virtual.
    hold_until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.start_delay_ms);
    for (uint32_t i = 0; i < config_.offers.size(); ++i) {
      // A series with count 0 gets no entry. No call exists yet, so the call id is 0 and the index
      // tells which series is due.
      if (config_.offers[i].count != 0) agenda_.add(config_.offers[i].at_ms * us_per_ms, task_kind::offer, 0, i);
    }
  }
  wake_.notify_all();
}

void board::call_created(void* handle, void* context) {
  std::lock_guard<std::mutex> lock(mutex_);
  add_call(handle).context = context;
}

DivaResult board::dial(void* handle, const char* number) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    live_call* call = find(handle);
    // Dialling moves the call out of the created phase, so a second dial of the same call is
    // refused, as is dialling an incoming one.
    if (call == nullptr || call->incoming || call->state != phase::created || number == nullptr)
      return result_refused;
    call->number = number;
    call->state = phase::ringing;
    ++stats_.dialled;
    const micros now = clock_.now();
    // On a stepped clock dial_scripted gets the call first. If it returns true, nothing is
    // scheduled here; otherwise the number rules below decide.
    if (clock_.is_stepped() && dial_scripted(*call, now)) return 0;
    const dial_rule* rule = config_.rule_for_number(call->number);
    // The call keeps a pointer into config_, so the far ends must stay in place while calls are
    // open. Null means no rule matched: dialled at 2000000, such a call is refused at 2100000.
    call->behaviour = rule != nullptr ? &config_.far_ends.at(rule->far_end) : nullptr;
    if (call->behaviour == nullptr) {
      agenda_.add(now + unknown_number_ms * us_per_ms, task_kind::refuse, call->id);
    } else {
      call->far_end_name = rule->far_end;
      // Without a WAV, speech stays null, and far_end_says falls back to the tone or the generated
      // voice.
      if (!call->behaviour->wav.empty()) call->speech = load_samples(call->behaviour->wav);
      // The ring time comes before either outcome: a busy far end also rings for ring_ms before
      // its refusal.
      const task_kind next = call->behaviour->result == outcome::answer ? task_kind::connect : task_kind::refuse;
      agenda_.add(now + call->behaviour->ring_ms * us_per_ms, next, call->id);
    }
  }
  wake_.notify_all();
  return 0;
}

DivaResult board::answer(void* handle, void* context) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    live_call* call = find(handle);
    // Only an offered call can be answered. The phase changes at once, so a second answer is
    // refused, but the call is not connected until the task added below runs.
    if (call == nullptr || call->state != phase::offered) return result_refused;
    call->state = phase::answering;
    call->answered = true;
    call->context = context;
    ++stats_.answered;
    agenda_.add(clock_.now() + config_.answer_delay_ms * us_per_ms, task_kind::connect, call->id);
  }
  wake_.notify_all();
  return 0;
}

// The board may read a block given to DivaSendData until it is sent or its
// call is closed: blocks still waiting are read (and checked) one last time
// here, then dropped unsent.
void board::call_closed(void* handle) {
  std::unique_lock<std::mutex> lock(mutex_);
  live_call* found = find(handle);
  if (found == nullptr) return;
  live_call& call = *found;
  // This needs the call's context, so it comes before the erase. The events are held with call id
  // 0, which keeps deliver_held from dropping them because their call is gone.
  after_close(call);
  for (const in_flight& block : call.transmit) {
    const std::size_t length = block.snapshot.size();
    // An empty block may have a null pointer, so its length is tested first. A changed block
    // counts once, however many of its bytes differ.
    if (length != 0 && std::memcmp(block.data, block.snapshot.data(), length) != 0) {
      ++call.blocks_corrupted;
      ++stats_.blocks_corrupted;
    }
  }
  call.transmit.clear();
  // A call already ended keeps the ending it was given. Otherwise the phase decides: offered gives
  // "rejected", connected "our side hung up", and answering or ringing "our side gave up".
  if (call.state == phase::offered)
    call.end = "rejected";
  else if (call.state != phase::ended)
    call.end = call.state == phase::connected ? "our side hung up" : "our side gave up";
  if (call.end == "rejected") ++stats_.rejected;
  if (!call.digits_pressed.empty()) ++stats_.digit_strings[call.digits_pressed];
  ++stats_.endings[call.end];
  if (call.behaviour != nullptr && call.behaviour->check_echo && call.was_connected) {
    // One block is the least echo accepted: with block_bytes at 320, at least 160 samples must
    // match up to the end of what was heard.
    call.echo = echo_verdict(call, config_.audio.block_bytes);
    ++stats_.echo_checked;
    if (call.echo != "ok") ++stats_.echo_failed;
  }

  call_summary summary;
  summary.name = "call" + std::to_string(call.id);
  summary.incoming = call.incoming;
  summary.number = call.number;
  summary.far_end = call.far_end_name;
  summary.end = call.end;
  summary.cause = call.cause;
  summary.blocks_in = call.blocks_in;
  summary.blocks_out = call.blocks_out;
  summary.blocks_corrupted = call.blocks_corrupted;
  summary.blocks_late = call.blocks_late;
  summary.blocks_dropped = call.blocks_dropped;
  summary.digits_pressed = call.digits_pressed;
  summary.digits_reported = call.digits_reported;
  summary.digits_received = call.digits_received;
  summary.voice_file = call.voice_file_name;
  summary.echo_canceller = call.echo_canceller;
  summary.echo = call.echo;
  ++calls_closed_;
  if (config_.report_calls != 0) {
    // Keeps only the latest summaries: with report_calls at 3, the fourth closed call pushes out
    // the first. calls_closed_ still counts them all.
    if (finished_.size() == config_.report_calls) finished_.pop_front();
    finished_.push_back(std::move(summary));
  }

  if (clock_.is_stepped()) stepped_closed(call);
  keep_recording(call, false);
  // The id is read from the table entry, so this goes before calls_.erase, which destroys the call
  // and leaves the reference dangling.
  handle_of_.erase(call.id);
  calls_.erase(handle);
  lock.unlock();
  wake_.notify_all();  // recordings to write; events after close may be due before anything else
}

void board::echo_canceller(void* handle, uint32_t on) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (live_call* call = find(handle)) call->echo_canceller = on != 0;
}

uint32_t board::cause_of(void* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  const live_call* call = find(handle);
  return call == nullptr ? cause_none : call->cause;
}

bool board::connected(void* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  const live_call* call = find(handle);
  return call != nullptr && call->state == phase::connected;
}

// Returns 0 for an unknown call, a null buffer or an empty queue. The phase is not tested, so
// blocks still queued can be read after the far end has hung up.
uint32_t board::receive(void* handle, void* buffer, uint32_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  live_call* call = find(handle);
  if (call == nullptr || call->receive.empty() || buffer == nullptr) return 0;
  const std::vector<uint8_t>& block = call->receive.front();
  // A block is handed over once, whole or cut: a 320-byte block read with size 200 returns 200,
  // and the other 120 bytes go with the pop.
  const auto stored = static_cast<uint32_t>(block.size() < size ? block.size() : size);
  std::memcpy(buffer, block.data(), stored);
  call->receive.pop_front();
  ++call->blocks_in;
  ++stats_.blocks_in;
  return stored;
}

// Nothing is sent here. The pointer is queued with a copy of the bytes, and comparing the two
// later shows whether the module changed the block while it waited.
void board::send(void* handle, const void* data, uint32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  live_call* call = find(handle);
  if (call == nullptr || (data == nullptr && length != 0)) return;
  in_flight block;
  block.data = static_cast<const uint8_t*>(data);
  if (length != 0) block.snapshot.assign(block.data, block.data + length);
  call->transmit.push_back(std::move(block));
  ++call->blocks_out;
  ++stats_.blocks_out;
}

DivaResult board::send_dtmf(void* handle, const char* digits) {
  std::lock_guard<std::mutex> lock(mutex_);
  live_call* call = find(handle);
  if (call == nullptr || call->state != phase::connected || digits == nullptr) return result_refused;
  call->digits_received += digits;
  stats_.digits_received += std::strlen(digits);
  return 0;
}

DivaResult board::send_voice_file(void* handle, const char* file_name, uint32_t continuous) {
  std::lock_guard<std::mutex> lock(mutex_);
  live_call* call = find(handle);
  if (call == nullptr || call->state == phase::ended || file_name == nullptr) return result_refused;
  try {
    // Assigned only once loading succeeds, so a file that fails to load leaves one already
    // playing, and its position, untouched.
    call->voice_file = load_samples(file_name);
  } catch (const std::exception&) {
    return result_no_file;
  }
  call->voice_file_name = file_name;
  // A new file replaces the one playing and starts from its first sample.
  call->voice_file_pos = 0;
  call->voice_file_continuous = continuous != 0;
  ++stats_.voice_files;
  return 0;
}

DivaResult board::stop_voice_file(void* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  live_call* call = find(handle);
  if (call == nullptr) return result_refused;
  // The null pointer is what stops the mixing in far_end_hears. The name stays, so the call's
  // summary still tells which file was played; with none playing this also succeeds.
  call->voice_file.reset();
  return 0;
}

DivaResult board::report_dtmf(void* handle, uint32_t on) {
  std::lock_guard<std::mutex> lock(mutex_);
  live_call* call = find(handle);
  if (call == nullptr) return result_refused;
  call->dtmf_reporting = on != 0;
  return 0;
}

void board::unregistered() {
  std::unique_lock<std::mutex> lock(mutex_);
  callback_ = nullptr;
  callback_context_ = nullptr;
  // Inside a callback the event thread would wait here for its own return, which could never come.
  if (std::this_thread::get_id() == event_thread_) return;
  // mutex_ is released during a delivery, so one may still be running with the old context.
  // Waiting for it lets the caller give up the context once this returns.
  wake_.wait(lock, [this] { return !in_callback_; });
}

std::string board::report(const board_contract& contract) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Done means no offers left and no open calls. Idle, worked out below, also needs an empty
  // agenda and no callback running, so a board can be done while held events are still due.
  const bool done = offers_left_ == 0 && calls_.empty();
  std::size_t at_board = 0;
  for (const auto& entry : calls_) at_board += entry.second.transmit.size();
  stats_.faults = faults_.counts();
  return report_json(stats_, calls_closed_, finished_, contract, !stopping_, done, calls_.size(), at_board,
                     static_cast<double>(clock_.now()) / 1e6, agenda_.empty() && offers_left_ == 0 && !in_callback_);
}

// Everything is read under one lock, so the counts belong to the same moment. Done and idle follow
// the same rules as in report.
void board::status(dssdk_live_status& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out.running = stopping_ ? 0 : 1;
  out.done = offers_left_ == 0 && calls_.empty() ? 1 : 0;
  out.idle = agenda_.empty() && offers_left_ == 0 && !in_callback_ ? 1 : 0;
  out.board_seconds = static_cast<double>(clock_.now()) / 1e6;
  out.calls_active = calls_.size();
  out.calls_closed = calls_closed_;
  out.blocks_at_board = 0;
  for (const auto& entry : calls_) out.blocks_at_board += entry.second.transmit.size();
  const statistics& s = stats_;
  out.offered = s.offered;
  out.answered = s.answered;
  out.rejected = s.rejected;
  out.dialled = s.dialled;
  out.connected = s.connected;
  out.blocks_in = s.blocks_in;
  out.blocks_out = s.blocks_out;
  out.blocks_sent = s.blocks_sent;
  out.blocks_corrupted = s.blocks_corrupted;
  out.blocks_late = s.blocks_late;
  out.blocks_dropped = s.blocks_dropped;
  out.ticks_late = s.ticks_late;
  out.longest_lag_ms = static_cast<double>(s.longest_lag_us) / 1000.0;
  out.digits_pressed = s.digits_pressed;
  out.digits_reported = s.digits_reported;
  out.digits_received = s.digits_received;
  out.voice_files = s.voice_files;
  out.echo_checked = s.echo_checked;
  out.echo_failed = s.echo_failed;
}

// State mutex free: joins the event thread (unless called on it, from a
// listener), then writes what is left: the recordings of calls closed since
// the event thread last wrote and of calls still open, and the report.
void board::stop(const std::function<board_contract()>& contract_after) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    callback_ = nullptr;
    sim_clock::withdraw();
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    // A thread can't join itself, so a stop from a listener detaches it instead.
    if (std::this_thread::get_id() == thread_.get_id())
      thread_.detach();  // it ends as soon as the listener returns
    else
      thread_.join();
  }
  {
    // This lock must end with the block: report, called further down, takes mutex_ again, and a
    // std::mutex can't be locked twice by one thread.
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto& entry : calls_) keep_recording(entry.second, true);  // a late DivaCloseCall still checks the echo
    write_recordings(lock);
    if (recordings_failed_ > 1) {
      const std::string message = std::to_string(recordings_failed_) + " recordings could not be written to \"" +
                                  config_.record_dir + "\" (the first is said above)";
      lock.unlock();
      speak_up(message);
    }
  }
  // Called with mutex_ free, so it may take the state mutex without reversing the lock order of
  // the operations, which hold that one first.
  const board_contract contract = contract_after();
  if (!config_.report_file.empty()) {
    const std::string problem = write_report_file(config_.report_file, report(contract));
    if (!problem.empty()) speak_up(problem);
  }
}

}  // namespace live
}  // namespace dssdk_sim
