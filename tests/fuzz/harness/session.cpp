// The player's main loop: steps, helper threads, and the checks after each
// step and after the input.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <string>

#include "exports/vx_telephonic.h"
#include "harness/board_ops.h"
#include "harness/player.h"
#include "support/watchdog.h"
#include "pool/buffer_cache.h"
#include "telephonic/send_queue.h"
#include "pool/pool_factory.h"
#include "telephonic/engine_singleton.h"

namespace vx_fuzz {
namespace {

// Long enough for a helper that does not block to finish, short enough that
// inputs whose helper rightly waits for the main thread stay fast.
constexpr auto helper_wait = std::chrono::milliseconds(20);
// A step that takes this long is taken for a deadlock.
constexpr double step_deadline_seconds = 30;
// Longer inputs are cut: the fuzzer's coverage comes from variety, not length.
constexpr std::size_t max_records = 192;

bool is_board_kind(kind k) {
  return k == kind::event || k == kind::offer || k == kind::receive || k == kind::data_sent;
}

bool is_programming_kind(kind k) {
  return k == kind::fail || k == kind::call_info_cause || k == kind::receive_all;
}

// Buffers really in use: those idle in the per-thread buffer cache in front
// of the pool count as lent by the pool, not as in use.
std::size_t lent_buffers() {
  virelo::pool<virelo::telephonic::audio_buffer>* pool = virelo::pool_factory::instance()->get_pool<virelo::telephonic::audio_buffer>();
  return pool->lent() - virelo::cache_of(pool)->cached();
}

}  // namespace

player::player(const options& how) : how_(how), main_thread_(std::this_thread::get_id()) {}

player::~player() {
  join_helpers();
  // The hooks capture this player.
  dssdk_sim::reset();
}

void player::fault(const std::string& what) {
  std::lock_guard<std::mutex> lock(mutex);
  if (faults_.size() < 16 && std::find(faults_.begin(), faults_.end(), what) == faults_.end())
    faults_.push_back(what);
}

outcome player::play(const std::vector<record>& records) {
  // Every input starts from nothing: no engine left by the one before.
  while (engine* left = virelo::telephonic::engine_singleton.load()) vx_telephonic_engine_erase(left);
  dssdk_sim::reset();
  dssdk_sim::set_line_devices({{2, 1, 0}, {1, 0, 0}, {1, 1, 0}});
  for (const char* op : board_op_names) {
    dssdk_sim::set_hook(op, [this](const dssdk_sim::board_call& call) { on_board_call(call); });
  }
  hold_blocks_at_board();

  const std::size_t count = std::min(records.size(), max_records);
  for (std::size_t i = 0; i < count; ++i) {
    const record& r = records[i];
    if (r.what == kind::interleave) {
      if (i + 1 < count) {
        next_.armed = true;
        next_.op = board_op_names[r.a % board_op_count];
        next_.occurrence = r.b % 8u;
        next_.helper = records[++i];
      }
      continue;
    }
    vx_test::watchdog::arm(step_deadline_seconds, "step " + std::to_string(i) + " (kind " +
                                             std::to_string(static_cast<int>(r.what)) + ") of an input");
    main_is_board_ = is_board_kind(r.what);
    erased_this_step_ = false;
    perform(r, actor::main);
    main_is_board_ = false;
    next_.armed = false;
    join_helpers();
    check_step();
  }
  vx_test::watchdog::arm(step_deadline_seconds, "the final erase of an input");
  final_erase();
  vx_test::watchdog::disarm();

  outcome result;
  {
    std::lock_guard<std::mutex> lock(mutex);
    result.faults = faults_;
  }
  result.board_log = dssdk_sim::ops();
  result.threw = threw_.load();
  result.deterministic = !left_waiting_.load();
  return result;
}

// Main thread, inside a board operation: the helper runs r; the main thread
// goes on when it is done, or when it has waited helper_wait for it.
void player::run_helper(const record& r) {
  if (is_programming_kind(r.what)) {
    programme(r);  // a board failure from this moment on
    return;
  }
  if (main_is_board_ && is_board_kind(r.what)) return;  // one board thread at a time
  struct finished {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
  };
  auto flag = std::make_shared<finished>();
  std::thread helper([this, r, flag] {
    perform(r, actor::helper);
    std::lock_guard<std::mutex> lock(flag->mutex);
    flag->done = true;
    flag->done_changed.notify_all();
  });
  main_waiting_.store(true);
  {
    std::unique_lock<std::mutex> lock(flag->mutex);
    if (!flag->done_changed.wait_for(lock, helper_wait, [&] { return flag->done; }))
      left_waiting_.store(true);
  }
  main_waiting_.store(false);
  std::lock_guard<std::mutex> lock(mutex);
  helpers_.push_back(std::move(helper));
}

void player::join_helpers() {
  std::vector<std::thread> helpers;
  {
    std::lock_guard<std::mutex> lock(mutex);
    helpers.swap(helpers_);
  }
  for (std::thread& helper : helpers) helper.join();
}

// Any thread, inside a board operation, with the board's lock free.
void player::on_board_call(const dssdk_sim::board_call& call) {
  // The board knows a call by the context it was given for it.
  if (call.op == "DivaRegister" && call.result == 0) {
    std::lock_guard<std::mutex> lock(mutex);
    app_ = call.handle;
  }
  if (call.handle != nullptr && call.context != nullptr &&
      ((call.op == "DivaCreateCall" && call.result == 0) || call.op == "DivaAnswer")) {
    std::lock_guard<std::mutex> lock(mutex);
    if (calls_.emplace(call.context, call.handle).second) contexts_.push_back(call.context);
  }
  if (std::this_thread::get_id() != main_thread_ || !next_.armed || call.op != next_.op) return;
  if (next_.occurrence-- != 0) return;
  next_.armed = false;
  run_helper(next_.helper);
}

// Main thread, all helpers joined: the module is at rest.
void player::check_step() {
  engine* const singleton = virelo::telephonic::engine_singleton.load();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // A helper or a listener may have made the engine the application now
    // finds with vx_telephonic_engine_create.
    if (engine_ == nullptr) engine_ = singleton;
  }
  if (engine_ != singleton) fault("the engine the application holds is not the module's engine");

  const std::vector<std::string> breaches = dssdk_sim::violations();
  for (std::size_t i = violations_seen_; i < breaches.size(); ++i) {
    // The application's own misuse, which the module hands the board as it
    // is (a null or empty number, null digits): the board refuses it, and
    // that is the board's business, not a fault of the module's.
    static const char* const passed_through[] = {"DivaDial: null pointer", "DivaDial: empty number",
                                                 "DivaSendDTMF: null pointer"};
    bool applications = false;
    for (const char* own : passed_through) applications = applications || breaches[i] == own;
    if (!applications) fault("board: " + breaches[i]);
  }
  violations_seen_ = breaches.size();
  check_blocks_at_board();

  std::vector<channel*> table;
  {
    std::lock_guard<std::mutex> lock(mutex);
    table = table_;
  }
  for (channel* c : table) {
    auto* imp = static_cast<channel_imp*>(c);
    if (imp->get_state() == virelo::telephonic::state_idle && imp->is_incoming())
      fault("an idle channel carries the incoming mark");
  }
  if (erased_this_step_) check_after_erase("after an erase");
}

void player::check_after_erase(const char* when) {
  if (virelo::telephonic::engine_singleton.load() != nullptr) return;  // made again meanwhile
  const std::string at = std::string(" ") + when;
  if (dssdk_sim::open_calls() != 0)
    fault(std::to_string(dssdk_sim::open_calls()) + " call handles left open" + at);
  if (dssdk_sim::registered()) fault("still registered with the board" + at);
  if (dssdk_sim::registrations() != dssdk_sim::unregistrations())
    fault("DivaRegister and DivaUnregister calls differ" + at);
  if (lent_buffers() != 0) fault(std::to_string(lent_buffers()) + " pooled buffers still in use" + at);
}

void player::final_erase() {
  {
    engine* const e = vx_telephonic_engine_create();
    std::lock_guard<std::mutex> lock(mutex);
    engine_ = e;
  }
  erased_this_step_ = false;
  lifecycle(kind::erase, actor::main);
  join_helpers();
  // A helper's create during that erase may have made a new engine once the
  // erase was done: it goes too, so that the next input starts without one.
  next_.armed = false;
  while (engine* left = virelo::telephonic::engine_singleton.load()) {
    vx_telephonic_engine_erase(left);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    engine_ = nullptr;
  }
  erased_this_step_ = true;
  check_step();
}

outcome play(const std::vector<record>& records, const options& how) {
  player p(how);
  return p.play(records);
}

std::vector<std::string> check_input(const uint8_t* data, std::size_t size) {
  const std::vector<record> records = decode(data, size);
  const outcome first = play(records, options{true});
  if (!first.faults.empty() || !first.threw || !first.deterministic) return first.faults;
  const outcome second = play(records, options{false});
  if (!second.faults.empty() || !second.deterministic) return second.faults;
  const std::vector<std::string>& a = first.board_log;
  const std::vector<std::string>& b = second.board_log;
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string with = i < a.size() ? a[i] : "(nothing)";
    const std::string without = i < b.size() ? b[i] : "(nothing)";
    if (with != without) {
      return {"a listener's exception changed what the module did with the board: board call " +
              std::to_string(i) + " was " + with + " instead of " + without};
    }
  }
  return {};
}

}  // namespace vx_fuzz
