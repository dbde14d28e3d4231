// The whole system at once: three application threads work on eight
// channels (dialling, hanging up, writing audio, swapping listeners and
// freeing the old ones) while the board's event thread
// delivers every kind of event and offered call, and a fourth thread
// restarts the engine over and over (terminate and initialize, erase and
// create). Listeners act from inside notifications, sometimes throw, and
// now and then terminate or start the engine themselves.
//
// The application's rule for its channel pointers: a thread starts an
// operation only while no restart runs (a shared lock), but lets the lock go
// as soon as its operation is inside a board call (the board's hooks do
// that), so restarts and a listener's terminate really meet operations in
// progress on the channels they let go of.
//
// Here the board thread is our own, driving the scripted board: it queues
// received blocks before each data-available event and confirms the oldest
// block it holds before each data-sent event, and the board holds every
// block it was sent, checking its bytes as it lets go of it.
//
// Checked: no sanitizer report; no listener called after the application
// freed it; at the end every call closed exactly once, every registration
// undone before DivaTerminate, every block at the board unchanged, every
// pooled buffer back in the pool, no idle channel marked incoming. A
// watchdog fails the run, printing every thread's stack, when no thread has
// made progress for a minute (a deadlock).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "exports/vx_telephonic.h"
#include "pool/buffer_cache.h"
#include "telephonic/send_queue.h"
#include "pool/pool_factory.h"
#include "sim/dssdk_sim.h"
#include "support/random_bits.h"
#include "support/watchdog.h"
#include "telephonic/channel_imp.h"

namespace {

using vx_test::random_bits;

using virelo::telephonic::channel;
using virelo::telephonic::channel_imp;
using virelo::telephonic::channel_listener;
using virelo::telephonic::engine;

constexpr uint32_t channel_count = 8;

std::atomic<uint64_t> progress{0};         // every operation and event done
std::atomic<uint64_t> freed_calls{0};      // notifications of freed listeners
std::atomic<uint64_t> notifications{0};
std::atomic<uint64_t> listener_restarts{0};

// The restart lock: application threads start operations under it shared;
// restarts hold it exclusively.
std::shared_mutex running;
engine* e = nullptr;  // under running

// An application thread's shared hold of running while it starts an
// operation; let go of inside the operation's first board call.
thread_local std::shared_lock<std::shared_mutex>* entering = nullptr;
void let_go_of_entry() {
  if (entering != nullptr && entering->owns_lock()) entering->unlock();
}

struct listener_exception {};

// Event thread only (one board thread): acts on its own channel, which the
// dispatcher keeps alive for the length of the event.
class stress_listener : public channel_listener {
 public:
  stress_listener(channel* own, uint64_t seed) : own_(own), random_(seed) {}
  void free_it() { freed_.store(true); }

  void on_connected() override { act(); }
  void on_incoming_connected(const char*) override { act(); }
  void on_disconnected(int32_t) override {
    if (heard() && random_.next(6) == 0) own_->dial("again");  // ended by the hangup after it
  }
  void on_audio(const void* data, uint32_t length) override {
    if (!heard()) return;
    own_->write_audio(data, static_cast<uint16_t>(length > 640 ? 640 : length));
    act();
  }
  void on_dtmf(char digit) override {
    if (!heard()) return;
    const char digits[2] = {digit, 0};
    own_->send_dtmf(digits);
  }
  void on_event23() override { heard(); }

 private:
  bool heard() {
    ++notifications;
    if (freed_.load()) {
      ++freed_calls;
      return false;
    }
    return true;
  }
  void act() {
    if (!heard()) return;
    const uint32_t roll = random_.next(400);
    if (roll < 10) own_->hangup();
    if (roll == 10) throw listener_exception();
    if (roll >= 11 && roll < 19) {
      // Only while no application thread is about to start an operation:
      // terminate lets go of the channels, and the application's pointers
      // are the application's to keep valid. try_lock: an application
      // thread holding the lock may wait for this very event.
      std::unique_lock<std::shared_mutex> restart(running, std::try_to_lock);
      if (!restart.owns_lock()) return;
      if (roll < 15) {
        e->terminate();
      } else {
        (void)e->initialize();
      }
      ++listener_restarts;
    }
    // own_ may be gone from here on (terminate let go of the table, and the
    // event was its last user); nothing more is done with it.
  }

  channel* const own_;
  random_bits random_;
  std::atomic<bool> freed_{false};
};

class system_stress_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dssdk_sim::reset();
    dssdk_sim::set_logging(false);
    dssdk_sim::set_hold_sent(true);
    dssdk_sim::set_line_devices({{4, 1, 0}, {4, 1, 0}});
    auto note = [this](const dssdk_sim::board_call& call) {
      let_go_of_entry();
      if (call.handle == nullptr || call.context == nullptr) return;
      if (call.op == "DivaCreateCall" && call.result != 0) return;
      std::lock_guard<std::mutex> lock(calls_mutex);
      calls[call.context] = call.handle;
      recent.push_back(call.context);
      if (recent.size() > 2 * channel_count) recent.pop_front();
    };
    dssdk_sim::set_hook("DivaCreateCall", note);
    dssdk_sim::set_hook("DivaAnswer", note);
    // The first board call of every other operation: the operation is
    // inside its channel from here, and restarts may go on beside it.
    for (const char* op : {"DivaSetCallProperties", "DivaReportDTMF", "DivaSendDTMF"}) {
      dssdk_sim::set_hook(op, [](const dssdk_sim::board_call&) {
        if (entering == nullptr || !entering->owns_lock()) return;
        let_go_of_entry();
        std::this_thread::yield();
      });
    }
    lent_before = lent();
  }

  void TearDown() override { dssdk_sim::reset(); }

  // Buffers really in use: those idle in the per-thread buffer cache count
  // as lent by the pool, not as in use.
  static std::size_t lent() {
    virelo::pool<virelo::telephonic::audio_buffer>* pool = virelo::pool_factory::instance()->get_pool<virelo::telephonic::audio_buffer>();
    return pool->lent() - virelo::cache_of(pool)->cached();
  }

  // Exclusive holder of `running`: a fresh listener on every channel of the
  // new table (those of the old one are no longer called: freed).
  void attach_all(uint64_t seed) {
    std::lock_guard<std::mutex> keep(retired_mutex);
    for (auto& each : slots) {
      if (each.listener) each.listener->free_it();
      retired.push_back(std::move(each.listener));
    }
    for (uint32_t i = 0; i < channel_count; ++i) {
      channel* c = e->get_channel(i);
      ASSERT_NE(c, nullptr);
      slots[i].listener.reset(new stress_listener(c, seed * 131 + i));
      c->set_listener(slots[i].listener.get());
    }
  }

  // An application thread: one operation on a random channel.
  void application_step(random_bits& random) {
    std::shared_lock<std::shared_mutex> lock(running);
    entering = &lock;
    struct entered {
      ~entered() { entering = nullptr; }
    } done;
    const uint32_t index = random.next(channel_count);
    channel* c = e->get_channel(index);
    ++progress;
    if (c == nullptr) return;  // a listener terminated the engine
    char block[160];
    switch (random.next(10)) {
      // Dials, answers and hangups of the same channels on several threads
      // at once, against the module's own answers of offered calls: each
      // call keeps its own blocks at the board.
      case 0: c->dial("0301"); break;
      case 1: c->hangup(); break;
      case 2: c->answer(); break;
      case 3: c->enable_streaming(); break;
      case 4: {
        // Detach and free: the old listener must never be called again.
        std::lock_guard<std::mutex> swap(slots[index].mutex);
        if (!slots[index].listener) break;
        std::unique_ptr<stress_listener> next(new stress_listener(c, random.next(1000)));
        c->set_listener(next.get());
        slots[index].listener->free_it();
        {
          std::lock_guard<std::mutex> keep(retired_mutex);
          retired.push_back(std::move(slots[index].listener));
        }
        slots[index].listener = std::move(next);
        break;
      }
      case 5: c->send_dtmf("5"); break;
      default:
        std::memset(block, 'a' + static_cast<int>(random.next(26)), sizeof block);
        c->write_audio(block, sizeof block);
        break;
    }
  }

  // The board's event thread.
  void board_step(random_bits& random) {
    const uint32_t roll = random.next(100);
    if (roll < 10) {
      void* call = dssdk_sim::offer_call();
      if (!dssdk_sim::fire(0, call)) DivaCloseCall(call);  // nobody registered
    } else if (roll < 12) {
      dssdk_sim::fire(0, nullptr);
    } else {
      void* object = nullptr;
      void* call = nullptr;
      {
        std::lock_guard<std::mutex> lock(calls_mutex);
        // Mostly a call of the latest ones (likely still going on), now
        // and then any call there was: a late event of a closed call.
        if (!recent.empty() && random.next(5) != 0) {
          object = recent[random.next(static_cast<uint32_t>(recent.size()))];
          call = calls[object];
        } else if (!calls.empty()) {
          auto it = calls.begin();
          std::advance(it, random.next(static_cast<uint32_t>(calls.size())));
          object = it->first;
          call = it->second;
        }
      }
      static const int32_t kinds[] = {4, 5, 11, 11, 11, 12, 12, 13, 23, 24, 7, 30, -1};
      int32_t event = kinds[random.next(sizeof kinds / sizeof kinds[0])];
      if (event == 11 && call != nullptr) {
        const char bytes[160] = {};
        dssdk_sim::queue_receive(call, bytes, sizeof bytes, 1 + random.next(3));
      }
      // A data-sent only for a block the board had confirmed: the board
      // holds every block it was sent and checks its bytes until then.
      if (event == 12 && call != nullptr && !dssdk_sim::confirm_sent(call)) event = 11;
      dssdk_sim::fire(event, object, '0' + random.next(10));
    }
    ++progress;
  }

  // Exclusive, though operations already inside their channels go on: a
  // restart of one kind or the other.
  void restart(random_bits& random, uint64_t cycle) {
    std::unique_lock<std::shared_mutex> lock(running);
    if (random.next(2) == 0) {
      e->terminate();
    } else {
      vx_telephonic_engine_erase(e);
      e = vx_telephonic_engine_create();
    }
    ASSERT_EQ(e->initialize(), 0);
    attach_all(cycle);
    ++progress;
  }

  struct slot {
    std::mutex mutex;
    std::unique_ptr<stress_listener> listener;
  };

  std::array<slot, channel_count> slots;
  std::mutex retired_mutex;
  std::vector<std::unique_ptr<stress_listener>> retired;  // retired_mutex; freed, kept to count late calls
  std::mutex calls_mutex;
  std::map<void*, void*> calls;  // context -> its call, as the board saw it
  std::deque<void*> recent;       // the latest contexts
  std::size_t lent_before = 0;
};

TEST_F(system_stress_test, applications_board_and_restarts_at_once) {
  constexpr int app_steps = 20000;
  constexpr int board_steps = 60000;
  constexpr int restarts = 100;

  e = vx_telephonic_engine_create();
  ASSERT_EQ(e->initialize(), 0);
  attach_all(0);

  std::atomic<int> running_threads{5};
  std::vector<std::thread> threads;
  for (uint64_t t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      random_bits random(100 + t);
      for (int n = 0; n < app_steps; ++n) application_step(random);
      --running_threads;
    });
  }
  threads.emplace_back([&] {
    random_bits random(7);
    for (int n = 0; n < board_steps; ++n) board_step(random);
    --running_threads;
  });
  threads.emplace_back([&] {
    random_bits random(9);
    for (int n = 0; n < restarts; ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      restart(random, n + 1);
    }
    --running_threads;
  });

  // The watchdog: re-armed while anything moves; a minute without progress
  // aborts the run with every thread's stack.
  vx_test::watchdog::watch_progress(progress, running_threads, 60,
                                    "the system stress run (no thread made progress)");
  for (std::thread& t : threads) t.join();

  for (uint32_t i = 0; i < channel_count; ++i) {
    auto* c = static_cast<channel_imp*>(e->get_channel(i));
    if (c == nullptr) break;  // a listener terminated the engine last
    EXPECT_FALSE(c->get_state() == virelo::telephonic::state_idle && c->is_incoming()) << "channel " << i;
  }
  dssdk_sim::check_in_flight();
  vx_telephonic_engine_erase(e);

  EXPECT_THAT(dssdk_sim::violations(), ::testing::IsEmpty());
  EXPECT_EQ(dssdk_sim::open_calls(), 0u);
  EXPECT_FALSE(dssdk_sim::registered());
  EXPECT_EQ(dssdk_sim::registrations(), dssdk_sim::unregistrations());
  EXPECT_EQ(lent(), lent_before) << "every pooled buffer is back";
  EXPECT_EQ(freed_calls.load(), 0u) << "listeners called after they were freed";
  EXPECT_GT(notifications.load(), 200u) << "events reached the listeners";
  std::printf("stress: %d application steps, %d board events, %d restarts, %llu by listeners, "
              "%llu notifications\n",
              3 * app_steps, board_steps, restarts,
              static_cast<unsigned long long>(listener_restarts.load()),
              static_cast<unsigned long long>(notifications.load()));
}

}  // namespace
