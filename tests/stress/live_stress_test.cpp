// The whole system on the live board in real time: three application
// threads work on sixteen channels (dialling, hanging up, writing audio,
// sending digits, enabling streaming, swapping listeners and freeing the old
// ones) against the board's own event thread, which offers calls, connects
// them, paces audio both ways, presses the callers' digits and hangs up;
// meanwhile a fourth thread restarts the engine (terminate and initialize,
// erase and create). Listeners act from inside notifications: they stream,
// echo, ask for digit reports and hang up on '#'; now and then one
// terminates the engine instead, which the restart thread starts again.
//
// Its own program: the live board is chosen only in a process that never
// programs the scripted one, so nothing here calls the simulator's control
// functions (its queries are fine).
//
// Checked: no sanitizer report; no listener called after the application
// freed it; no block changed at the board before it was sent or its call
// closed; at the end every call closed exactly once (no contract violation,
// no handle open), every registration undone, every pooled buffer back in
// the pool. A watchdog fails the run, printing every thread's stack, when no
// thread has made progress for a minute (a deadlock).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "exports/vx_telephonic.h"
#include "pool/buffer_cache.h"
#include "telephonic/send_queue.h"
#include "pool/pool_factory.h"
#include "sim/dssdk_live.h"
#include "sim/dssdk_sim.h"
#include "support/random_bits.h"
#include "support/watchdog.h"

namespace {

using vx_test::random_bits;

using virelo::telephonic::channel;
using virelo::telephonic::channel_listener;
using virelo::telephonic::engine;

constexpr uint32_t channel_count = 16;

std::atomic<uint64_t> progress{0};     // every application step, restart and notification
std::atomic<uint64_t> freed_calls{0};  // notifications of freed listeners
std::atomic<uint64_t> notifications{0};
std::atomic<uint64_t> hash_digits{0};
std::atomic<uint64_t> listener_terminates{0};

// The application's rule for its channel pointers: used under running
// shared; restarts hold it exclusively, and a listener that terminates only
// tries for it (an application thread holding it may wait for its event).
std::shared_mutex running;
engine* e = nullptr;  // under running

// Every notification runs on the board's event thread and calls only its
// own channel, which the dispatcher keeps alive for the length of the event.
class live_listener : public channel_listener {
 public:
  explicit live_listener(channel* own) : own_(own) {}
  void free_it() { freed_.store(true); }

  void on_connected() override { start(); }
  void on_incoming_connected(const char*) override { start(); }
  void on_disconnected(int32_t) override { heard(); }
  void on_audio(const void* data, uint32_t length) override {
    if (heard()) own_->write_audio(data, static_cast<uint16_t>(length > 640 ? 640 : length));
  }
  void on_dtmf(char digit) override {
    if (!heard() || digit != '#') return;
    if (hash_digits.fetch_add(1) % 10 != 9) {
      own_->hangup();
      return;
    }
    std::unique_lock<std::shared_mutex> restart(running, std::try_to_lock);
    if (!restart.owns_lock()) return;
    e->terminate();  // own_ stays whole until this event ends
    ++listener_terminates;
  }

 private:
  bool heard() {
    notifications.fetch_add(1, std::memory_order_relaxed);
    progress.fetch_add(1, std::memory_order_release);
    if (freed_.load()) {
      ++freed_calls;
      return false;
    }
    return true;
  }
  void start() {
    if (!heard()) return;
    own_->enable_streaming();
    own_->enable_dtmf_report();
    const char greeting[320] = {1, 2, 3};
    own_->write_audio(greeting, sizeof greeting);
  }

  channel* const own_;
  std::atomic<bool> freed_{false};
};

// Real time, short: a call offered every 4 ms, each caller pressing "12#"
// 60 ms after connecting and hanging up itself after 150 ms; every dialled
// number answers after 20 ms and hangs up after 120 ms.
std::string scenario() {
  using nlohmann::json;
  json s;
  s["clock"] = "real";
  s["answer_delay_ms"] = 5;
  s["dtmf_gap_ms"] = 10;
  s["report_calls"] = 0;
  s["line_devices"] = json::array({{{"channels", channel_count / 2}, {"count", 2}}});
  s["far_ends"] = {{"caller", {{"dtmf", json::array({{{"at_ms", 60}, {"digits", "12#"}}})}, {"hangup_after_ms", 150}}},
                   {"quick", {{"ring_ms", 20}, {"hangup_after_ms", 120}}}};
  s["offered"] = json::array({{{"at_ms", 0}, {"every_ms", 4}, {"count", 400}, {"far_end", "caller"}}});
  s["dialled"] = {{"*", "quick"}};
  return s.dump();
}

nlohmann::json board_report() {
  std::string text(1 << 14, '\0');
  for (;;) {
    const size_t n = dssdk_live_report(&text[0], text.size());
    if (n < text.size()) {
      text.resize(n);
      return nlohmann::json::parse(text);
    }
    text.assign(n + 4096, '\0');
  }
}

// Buffers really in use: those idle in the per-thread buffer cache count as
// lent by the pool, not as in use.
std::size_t lent() {
  virelo::pool<virelo::telephonic::audio_buffer>* pool = virelo::pool_factory::instance()->get_pool<virelo::telephonic::audio_buffer>();
  virelo::buffer_cache<virelo::telephonic::audio_buffer>* cache = virelo::cache_of(pool);
  return pool->lent() - (cache != nullptr ? cache->cached() : 0);
}

class live_stress_test : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("DSSDK_SCENARIO", scenario().c_str(), 1);
    unsetenv("DSSDK_CLOCK");
    lent_before = lent();
  }
  void TearDown() override { unsetenv("DSSDK_SCENARIO"); }

  // Exclusive holder of `running`: a fresh listener on every channel of the
  // new table (those of the old one are no longer called: freed).
  void attach_all() {
    for (uint32_t i = 0; i < channel_count; ++i) {
      if (slots[i].listener) slots[i].listener->free_it();
      retired.push_back(std::move(slots[i].listener));
      channel* c = e->get_channel(i);
      ASSERT_NE(c, nullptr);
      slots[i].listener.reset(new live_listener(c));
      c->set_listener(slots[i].listener.get());
    }
  }

  // An application thread: one operation on a random channel.
  void application_step(random_bits& random) {
    std::shared_lock<std::shared_mutex> lock(running);
    const uint32_t index = random.next(channel_count);
    channel* c = e->get_channel(index);
    if (c == nullptr) {  // a listener terminated the engine
      progress.fetch_add(1, std::memory_order_release);
      return;
    }
    char block[320];
    // Mostly audio; hangups rare enough that calls get to stream.
    switch (random.next(40)) {
      // Several threads dial the same channels at once, and race the
      // module's own answers of offered calls.
      case 0: c->dial("0302"); break;
      case 1: c->answer(); break;
      case 2: c->hangup(); break;
      case 3: c->enable_streaming(); break;
      case 4: c->enable_dtmf_report(); break;
      case 5: c->send_dtmf("5#"); break;
      case 6: {
        // Detach and free: the old listener must never be called again.
        std::lock_guard<std::mutex> swap(slots[index].mutex);
        std::unique_ptr<live_listener> next(new live_listener(c));
        c->set_listener(next.get());
        slots[index].listener->free_it();
        {
          std::lock_guard<std::mutex> keep(retired_mutex);
          retired.push_back(std::move(slots[index].listener));
        }
        slots[index].listener = std::move(next);
        break;
      }
      default:
        std::memset(block, 'a' + static_cast<int>(random.next(26)), sizeof block);
        c->write_audio(block, static_cast<uint16_t>(2 + 2 * random.next(sizeof block / 2)));  // whole samples
        break;
    }
    progress.fetch_add(1, std::memory_order_release);
  }

  // Exclusive: a restart of one kind or the other. The stopped board's
  // report stays readable until the next initialize.
  void restart(random_bits& random) {
    std::unique_lock<std::shared_mutex> lock(running);
    if (random.next(2) == 0) {
      e->terminate();
    } else {
      vx_telephonic_engine_erase(e);
      e = vx_telephonic_engine_create();
    }
    note_board(board_report());
    ASSERT_EQ(e->initialize(), 0);
    std::lock_guard<std::mutex> keep(retired_mutex);
    attach_all();
    progress.fetch_add(1, std::memory_order_release);
  }

  void note_board(const nlohmann::json& r) {
    corrupted += r.value("blocks_corrupted", uint64_t{0});
    offered += r.value("offered", uint64_t{0});
    audio += r.value("blocks_in", uint64_t{0});
    boards += 1;
  }

  struct slot {
    std::mutex mutex;
    std::unique_ptr<live_listener> listener;
  };

  std::array<slot, channel_count> slots;
  std::mutex retired_mutex;
  std::vector<std::unique_ptr<live_listener>> retired;  // retired_mutex; freed, kept to count late calls
  std::size_t lent_before = 0;
  uint64_t corrupted = 0, offered = 0, audio = 0, boards = 0;  // over every board; restart thread, then main
};

TEST_F(live_stress_test, applications_against_the_live_board_with_restarts) {
  constexpr int app_steps = 3000;
  constexpr int restarts = 6;

  e = vx_telephonic_engine_create();
  ASSERT_EQ(e->initialize(), 0);
  {
    std::lock_guard<std::mutex> keep(retired_mutex);
    attach_all();
  }

  std::atomic<int> running_threads{4};
  std::vector<std::thread> threads;
  for (uint64_t t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      random_bits random(100 + t);
      for (int n = 0; n < app_steps; ++n) {
        application_step(random);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      running_threads.fetch_sub(1, std::memory_order_release);
    });
  }
  threads.emplace_back([&] {
    random_bits random(9);
    for (int n = 0; n < restarts; ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      restart(random);
    }
    running_threads.fetch_sub(1, std::memory_order_release);
  });

  vx_test::watchdog::watch_progress(progress, running_threads, 60,
                                    "the live stress run (no thread made progress)");
  for (std::thread& t : threads) t.join();

  vx_telephonic_engine_erase(e);
  e = nullptr;
  note_board(board_report());

  EXPECT_THAT(dssdk_sim::violations(), ::testing::IsEmpty());
  EXPECT_EQ(dssdk_sim::open_calls(), 0u) << "every call closed";
  EXPECT_FALSE(dssdk_sim::registered());
  EXPECT_EQ(dssdk_sim::registrations(), dssdk_sim::unregistrations());
  // Every start stopped; a terminate after a listener's own tells the
  // board once more.
  EXPECT_GE(dssdk_sim::terminations(), dssdk_sim::initializations());
  EXPECT_EQ(corrupted, 0u) << "a block changed at the board before it was sent";
  EXPECT_EQ(lent(), lent_before) << "every pooled buffer is back";
  EXPECT_EQ(freed_calls.load(), 0u) << "listeners called after they were freed";
  EXPECT_GT(offered, 0u) << "the boards offered calls";
  EXPECT_GT(notifications.load(), 100u) << "events reached the listeners";
  std::printf("live stress: %d application steps, %d restarts, %llu terminates by listeners, %llu boards, "
              "%llu offered calls, %llu audio blocks in, %llu notifications\n",
              3 * app_steps, restarts, static_cast<unsigned long long>(listener_terminates.load()),
              static_cast<unsigned long long>(boards),
              static_cast<unsigned long long>(offered), static_cast<unsigned long long>(audio),
              static_cast<unsigned long long>(notifications.load()));
}

}  // namespace
