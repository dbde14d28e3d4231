// What the fuzzed application and board do for one record, on the thread
// that plays it (main, helper, or a listener inside a notification).
#include <cstring>
#include <string>

#include "exports/vx_telephonic.h"
#include "harness/board_ops.h"
#include "harness/player.h"

namespace vx_fuzz {
namespace {

// An object that is no channel: events for it must be ignored.
int unrelated_object;

// create is left out: application handles it first, without begin_lifecycle, so it can run while
// an erase is in progress.
bool is_lifecycle(kind k) { return k == kind::initialize || k == kind::terminate || k == kind::erase; }

}  // namespace

void player::perform(const record& r, actor who) {
  switch (r.what) {
    case kind::event:
    case kind::offer:
    case kind::receive:
    case kind::data_sent:
      board(r);
      break;
    case kind::fail:
    case kind::call_info_cause:
    case kind::receive_all:
      if (who == actor::main) programme(r);
      break;
    case kind::program_listener:
      if (who == actor::main) programme(r);
      break;
    case kind::interleave:
    case kind::count:
      break;
    default:
      application(r, who);
      break;
  }
}

// --- the application ---------------------------------------------------------

bool player::begin_channel_op() {
  std::lock_guard<std::mutex> lock(mutex);
  // Channel operations may overlap one another but not a lifecycle operation. One that comes at
  // the wrong time is skipped, not delayed, because a listener that waited here could block the
  // very terminate or erase it was waiting for.
  if (lifecycle_ops_ != 0) return false;
  ++channel_ops_;
  return true;
}

// Pairs with each begin_channel_op that returned true, on early returns too. A missed call would
// leave channel_ops_ above zero, and every later lifecycle operation would be skipped.
void player::end_channel_op() {
  std::lock_guard<std::mutex> lock(mutex);
  --channel_ops_;
}

bool player::begin_lifecycle(kind what, actor who) {
  const bool is_erase = what == kind::erase;
  std::lock_guard<std::mutex> lock(mutex);
  // A helper may terminate or erase while the main thread's channel
  // operation waits inside one of its board calls: that operation is inside
  // its channel already, and must finish on a live one. (Not initialize: a
  // start waits for the board's stop, which that operation holds up.)
  const bool beside_main_op = what != kind::initialize && who == actor::helper &&
                              channel_ops_ == 1 && main_in_channel_op_.load() &&
                              main_waiting_.load();
  if (channel_ops_ != 0 && !beside_main_op) return false;
  if (lifecycle_ops_ != 0 && !(is_erase && erases_ == lifecycle_ops_)) return false;
  ++lifecycle_ops_;
  if (is_erase) ++erases_;
  return true;
}

void player::end_lifecycle(bool is_erase) {
  std::lock_guard<std::mutex> lock(mutex);
  --lifecycle_ops_;
  if (is_erase) --erases_;
}

void player::application(const record& r, actor who) {
  if (r.what == kind::create) {
    engine* const made = vx_telephonic_engine_create();
    if (made == nullptr) fault("vx_telephonic_engine_create returned null");
    // The main thread sits inside a board operation of its erase: the erase
    // has not finished, so no create may have returned yet.
    if (who == actor::helper && main_erasing_.load() && main_waiting_.load())
      fault("vx_telephonic_engine_create returned while an erase was still running");
    if (who == actor::main) {
      std::lock_guard<std::mutex> lock(mutex);
      engine_ = made;
    }
    return;
  }
  if (is_lifecycle(r.what)) {
    lifecycle(r.what, who);
    return;
  }
  if (r.what == kind::get_info || r.what == kind::get_channel) {
    if (!begin_channel_op()) return;
    engine* e;
    std::size_t size;
    channel* expected = nullptr;
    // 255 asks for the largest index and other values for 0 to 7, so 13 asks for 5. An index past
    // the table leaves expected null, which get_channel must then return.
    const uint32_t index = r.a == 255 ? 0xFFFFFFFFu : r.a % 8u;
    {
      std::lock_guard<std::mutex> lock(mutex);
      e = engine_;
      size = table_.size();
      if (index < size) expected = table_[index];
    }
    if (e != nullptr && r.what == kind::get_info) {
      const virelo::telephonic::engine_info* info = e->get_info();
      if (info != nullptr && info->kind == 1 && std::strcmp(info->name, "diva") != 0)
        fault("get_info: name is not \"diva\"");
    } else if (e != nullptr && e->get_channel(index) != expected) {
      fault("get_channel(" + std::to_string(index) + ") is not the table's channel");
    }
    end_channel_op();
    return;
  }
  channel_operation(r, who);
}

void player::lifecycle(kind what, actor who) {
  const bool is_erase = what == kind::erase;
  if (!begin_lifecycle(what, who)) return;
  engine* e;
  {
    std::lock_guard<std::mutex> lock(mutex);
    e = engine_;
    if (what != kind::initialize) {
      // The channels go now: nothing of the application uses them again.
      stale_.insert(stale_.end(), table_.begin(), table_.end());
      table_.clear();
      attached_.fill(nullptr);
      if (is_erase) engine_ = nullptr;
    }
  }
  if (what == kind::initialize && e != nullptr) {
    const int32_t result = e->initialize();
    if (result != 0 && result != 1) fault("initialize returned " + std::to_string(result));
    std::vector<channel*> table;
    for (uint32_t i = 0; result == 0 && i < 8; ++i) {
      channel* c = e->get_channel(i);
      if (c == nullptr) break;
      table.push_back(c);
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (table != table_) {
      stale_.insert(stale_.end(), table_.begin(), table_.end());
      table_ = table;
      attached_.fill(nullptr);
    }
  } else if (what == kind::terminate && e != nullptr) {
    e->terminate();
  } else if (is_erase) {
    if (who == actor::main) main_erasing_.store(true);
    vx_telephonic_engine_erase(e);
    if (who == actor::main) main_erasing_.store(false);
    erased_this_step_.store(true);
  }
  end_lifecycle(is_erase);
}

fuzz_listener* player::new_listener(uint32_t index) {
  std::lock_guard<std::mutex> lock(mutex);
  // free() only sets a flag, so a replaced listener stays allocated in listeners_ and a late
  // notification reaches a live object that reports the fault.
  listeners_.emplace_back(new fuzz_listener(*this, index));
  return listeners_.back().get();
}

// set_listener on channel index, recording what is attached. An application
// thread frees the listener it replaced once set_listener has returned.
void player::attach(uint32_t index, channel* c, fuzz_listener* next, actor who) {
  std::unique_lock<std::mutex> lock(attach_mutex[index], std::defer_lock);
  // An event thread must not block here: the holder may be inside set_listener, waiting for this
  // same notification to return.
  if (who == actor::listener) {
    if (!lock.try_lock()) return;  // an application thread is attaching: let it
  } else {
    lock.lock();
  }
  fuzz_listener* const old = attached_[index];
  c->set_listener(next);
  attached_[index] = next;
  lock.unlock();
  // A listener does not free what it replaced, since that may be the object whose notification is
  // still running.
  if (who != actor::listener && old != nullptr) old->free();
}

void player::channel_operation(const record& r, actor who) {
  if (!begin_channel_op()) return;
  channel* c = nullptr;
  uint32_t index = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!table_.empty()) {
      index = r.a % static_cast<uint32_t>(table_.size());
      c = table_[index];
    }
  }
  if (c == nullptr) {
    end_channel_op();
    return;
  }
  if (who == actor::main) main_in_channel_op_.store(true);
  switch (r.what) {
    case kind::dial: {
      const char* number = (r.b & 1) ? nullptr : (r.b & 2) ? "" : "0301234567";
      (void)c->dial(number);
      break;
    }
    case kind::hangup: c->hangup(); break;
    case kind::answer: (void)c->answer(); break;
    case kind::write_audio: {
      const uint16_t length = static_cast<uint16_t>(r.b * 3u);
      const bool null_data = (r.c & 1) != 0;
      unsigned char bytes[768];
      std::memset(bytes, static_cast<int>(fresh_pattern() & 0xFF), sizeof bytes);
      const int32_t result = c->write_audio(null_data ? nullptr : bytes, length);
      const bool refused = length > 640 || (null_data && length != 0);
      if (refused ? result != 1 : (result != 0 && result != 1))
        fault("write_audio of " + std::to_string(length) + " bytes" + (null_data ? " (null)" : "") +
              " returned " + std::to_string(result));
      break;
    }
    case kind::attach_listener: {
      fuzz_listener* next = new_listener(index);
      if (who != actor::listener) next->program(decode_program(r.b, r.c));
      attach(index, c, next, who);
      break;
    }
    case kind::detach_listener: attach(index, c, nullptr, who); break;
    case kind::enable_streaming: c->enable_streaming(); break;
    case kind::pass_through:
      switch (r.b % 5u) {
        case 0: (void)c->send_dtmf((r.c & 1) ? nullptr : "12#"); break;
        case 1: (void)c->send_voice_file("prompt.wav", (r.c & 1) != 0, r.c); break;
        case 2: (void)c->stop_voice_file(); break;
        case 3: (void)c->enable_dtmf_report(); break;
        default: (void)c->disable_dtmf_report(); break;
      }
      break;
    case kind::simple: {
      c->set_tag(r.c);
      const int32_t state = c->get_state();
      if (state != 1 && state != 2) fault("get_state returned " + std::to_string(state));
      if (c->get_flag() || c->get_kind() != 2) fault("get_flag or get_kind changed");
      break;
    }
    default: break;
  }
  if (who == actor::main) main_in_channel_op_.store(false);
  end_channel_op();
}

// A listener's reaction, on the event thread, from inside a notification.
void player::react(uint32_t own_index, const program_entry& entry) {
  // The sum wraps at 256 and channel_operation takes it modulo the table size: index 3 with offset
  // 2 and four channels reaches channel 1, and offset 0 the listener's own.
  const uint8_t target = static_cast<uint8_t>(own_index + entry.target_offset);
  // Reactions pass through the same begin checks as the application's operations, so those to a
  // notification delivered during a terminate are skipped, except create.
  switch (entry.what) {
    case reaction::none: break;
    case reaction::hangup: channel_operation({kind::hangup, target, 0, 0}, actor::listener); break;
    case reaction::dial: channel_operation({kind::dial, target, 0, 0}, actor::listener); break;
    case reaction::write_audio: channel_operation({kind::write_audio, target, 53, 0}, actor::listener); break;
    case reaction::write_null: channel_operation({kind::write_audio, target, 4, 1}, actor::listener); break;
    case reaction::detach: channel_operation({kind::detach_listener, target, 0, 0}, actor::listener); break;
    case reaction::replace: channel_operation({kind::attach_listener, target, 0, 0}, actor::listener); break;
    case reaction::enable_streaming:
      channel_operation({kind::enable_streaming, target, 0, 0}, actor::listener);
      break;
    case reaction::answer: channel_operation({kind::answer, target, 0, 0}, actor::listener); break;
    case reaction::send_dtmf: channel_operation({kind::pass_through, target, 0, 0}, actor::listener); break;
    case reaction::terminate: lifecycle(kind::terminate, actor::listener); break;
    case reaction::erase: lifecycle(kind::erase, actor::listener); break;
    case reaction::create: application({kind::create, 0, 0, 0}, actor::listener); break;
    case reaction::count: break;
  }
}

// --- the board ---------------------------------------------------------------

// Mostly the context of one of the latest calls (likely still going on);
// else the context of any call there was (a late event of a closed call,
// also of an earlier engine), a channel's own address (no context), an
// unrelated object or none.
void* player::event_object(uint8_t b) {
  std::lock_guard<std::mutex> lock(mutex);
  const std::size_t known = contexts_.size();
  if (b < 128 && known != 0) {
    // b counts back from the newest context and wraps within the window: with three contexts, all
    // inside it, b = 0 gives the newest and b = 4 the middle one.
    const std::size_t latest = known < 2 * max_channels ? known : 2 * max_channels;
    return contexts_[known - 1 - b % latest];
  }
  if (b < 160 && known != 0) return contexts_[b % known];
  // An empty list passes b on to the next range, so 130 with no contexts falls here and, with no
  // channels either, current or stale, ends at unrelated_object.
  if (b < 176 && !table_.empty()) return table_[b % table_.size()];
  if (b < 192 && !stale_.empty()) return stale_[b % stale_.size()];
  if (b < 240) return &unrelated_object;
  return nullptr;
}

void* player::call_of(void* context) {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = calls_.find(context);
  return found == calls_.end() ? nullptr : found->second;
}

void player::board(const record& r) {
  switch (r.what) {
    case kind::event: {
      const int32_t event = static_cast<int32_t>(r.a % 33u) - 2;
      if (event == 0) {
        board({kind::offer, r.c, 0, 0});
        return;
      }
      void* object = event_object(r.b);
      if (event == 12) {
        board({kind::data_sent, 0, r.b, 0});
        return;
      }
      (void)dssdk_sim::fire(event, object, (uint32_t(r.a) << 8) | r.c);
      return;
    }
    case kind::offer: {
      if ((r.a & 3u) == 2u) {
        offer_held(r.b);
        return;
      }
      void* call = (r.a & 1) ? nullptr : dssdk_sim::offer_call();
      // Nobody registered: the board takes its offer back.
      if (!dssdk_sim::fire(0, call) && call != nullptr) (void)DivaCloseCall(call);
      return;
    }
    case kind::receive: {
      void* call = call_of(event_object(static_cast<uint8_t>(r.a & 127)));
      if (call == nullptr) return;
      unsigned char bytes[640];
      std::memset(bytes, static_cast<int>(fresh_pattern() & 0xFF), sizeof bytes);
      const uint32_t written = (r.c * 3u) % 641u;
      if ((r.a & 128u) != 0) {
        // A board that reports more than the block holds.
        static const uint32_t reported[] = {641, 1280, 100000, 0x80000000u, 0xFFFFFFFFu};
        dssdk_sim::queue_receive_misreported(call, bytes, written, reported[(r.b >> 3) % 5u],
                                             r.b % 8u + 1);
      } else {
        dssdk_sim::queue_receive(call, bytes, written, r.b % 8u + 1);
      }
      return;
    }
    case kind::data_sent: {
      // A board reports a block sent only when it had one: for a call it
      // knows, only after confirming that call's oldest block (the board
      // holds every block and checks its bytes until then).
      void* object = event_object(r.b != 0 ? r.b : static_cast<uint8_t>(r.a & 127));
      void* call = call_of(object);
      if (call != nullptr && !confirm_block(call)) return;
      (void)dssdk_sim::fire(12, object, 0);
      return;
    }
    default: return;
  }
}

// A hostile board offers a handle the module holds: the registration
// handle, or the call of a channel. Only as a step of the main thread, when
// the module is at rest and every open call handle is a channel's (a helper
// could offer a handle a dial has just made and not yet put in: the module
// cannot tell that from a new call). Nothing when the chosen handle is not
// open.
void player::offer_held(uint8_t b) {
  if (std::this_thread::get_id() != main_thread_) return;
  void* held = nullptr;
  const bool registration = b < 32;
  if (registration) {
    std::lock_guard<std::mutex> lock(mutex);
    held = app_;
  } else {
    held = call_of(event_object(b));
  }
  if (held == nullptr) return;
  if (registration ? !dssdk_sim::registered() : dssdk_sim::close_count(held) != 0) return;
  (void)dssdk_sim::fire(0, held);
}

void player::programme(const record& r) {
  switch (r.what) {
    case kind::fail: {
      // Not the releases: a board whose DivaUnregister, DivaTerminate or
      // DivaCloseCall fails keeps what it was asked to let go of, and no
      // caller could do anything about it (the board refuses a failed
      // operation's effect, so the contract checks would blame the module).
      const std::string op = board_op_names[r.a % board_op_count];
      if (op == "DivaUnregister" || op == "DivaTerminate" || op == "DivaCloseCall") break;
      dssdk_sim::set_results(op, std::vector<DivaResult>(r.c % 4u + 1, DivaResult(r.b) + 1));
      break;
    }
    case kind::call_info_cause: dssdk_sim::set_call_info_cause(r.a); break;
    case kind::receive_all: {
      // Never the board's automatic blocks: a board that always has more
      // keeps a listener that writes from on_audio in the loop for ever.
      std::vector<void*> calls;
      {
        std::lock_guard<std::mutex> lock(mutex);
        const std::size_t known = contexts_.size();
        const std::size_t latest = known < 2 * max_channels ? known : 2 * max_channels;
        for (std::size_t i = known - latest; i < known; ++i) calls.push_back(calls_[contexts_[i]]);
      }
      unsigned char bytes[640];
      std::memset(bytes, static_cast<int>(fresh_pattern() & 0xFF), sizeof bytes);
      for (void* call : calls) dssdk_sim::queue_receive(call, bytes, (r.a * 3u) % 641u, 1);
      break;
    }
    case kind::program_listener: {
      const uint32_t index = r.a % max_channels;
      std::lock_guard<std::mutex> lock(attach_mutex[index]);
      if (attached_[index] != nullptr) attached_[index]->program(decode_program(r.b, r.c));
      break;
    }
    default: break;
  }
}

}  // namespace vx_fuzz
