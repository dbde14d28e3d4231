// Stress: application threads and a board thread on the same channels at
// once, bounded in iterations. Meant for the sanitizer builds, where a data
// race, a use after free or a leak fails the test; the board contract is
// checked at the end (every call closed exactly once, registrations undone).
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <thread>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include "board_fixture.h"
#include "support/buffers_in_use.h"
#include "pool/pool_factory.h"
#include "support/random_bits.h"

namespace vx_test {
namespace {

#if defined(_WIN32)
// mingw-w64's std::shared_mutex (winpthreads' rwlock) now and then lets a
// reader in beside the writer, or never wakes anyone (seen under Wine with
// Debian 12's toolchain); the Windows build takes the system's slim
// reader/writer lock for the application's lock instead.
class app_lock {
 public:
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  void lock_shared() { AcquireSRWLockShared(&lock_); }
  void unlock_shared() { ReleaseSRWLockShared(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};
#else
using app_lock = std::shared_mutex;
#endif


// The contexts the module gave the board for its calls, as the board would
// remember them; channels of earlier engine runs stay in (stale objects).
class known_contexts {
 public:
  void watch() {
    auto note = [this](const dssdk_sim::board_call& call) { add(call.context); };
    dssdk_sim::set_hook("DivaCreateCall", note);
    dssdk_sim::set_hook("DivaAnswer", note);
  }
  void add(void* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (context != nullptr && seen_.insert(context).second) list_.push_back(context);
  }
  // Mostly one of the latest contexts (likely a call still going on), now
  // and then any: a late event of a call long closed.
  void* pick(random_bits& random) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (list_.empty()) return nullptr;
    const uint32_t size = static_cast<uint32_t>(list_.size());
    const uint32_t latest = size < 16 ? size : 16;
    if (random.next(4) != 0) return list_[size - 1 - random.next(latest)];
    return list_[random.next(size)];
  }

 private:
  std::mutex mutex_;
  std::set<void*> seen_;
  std::vector<void*> list_;
};

// A listener that works on its channel from inside notifications, as
// applications do: hangs up, redials, writes audio, sends digits; and now and
// then throws, which must change nothing the module does with the board.
class busy_listener : public channel_listener {
 public:
  explicit busy_listener(channel* c, uint64_t seed) : channel_(c), random_(seed) {}

  // Notifications heard by all listeners: the run is worth something only
  // when events really reached channels.
  static std::atomic<uint64_t> heard;

  void on_connected() override { maybe_hang_up(); }
  void on_incoming_connected(const char*) override { maybe_hang_up(); }
  void on_disconnected(int32_t) override {
    ++heard;
    if (random_.next(4) == 0) channel_->dial("again");  // ended by the hangup that follows
  }
  void on_audio(const void* data, uint32_t length) override {
    ++heard;
    channel_->write_audio(data, static_cast<uint16_t>(length > 640 ? 640 : length));
    const uint32_t roll = random_.next(64);
    if (roll == 0) channel_->hangup();
    if (roll == 1) channel_->dial("over");  // while the board holds sent blocks
  }
  void on_dtmf(char digit) override {
    ++heard;
    const char digits[2] = {digit, 0};
    channel_->send_dtmf(digits);
    if (random_.next(16) == 0) throw std::runtime_error("listener failed");
  }

 private:
  void maybe_hang_up() {
    ++heard;
    const uint32_t roll = random_.next(8);
    if (roll < 3) channel_->hangup();
    if (roll == 3) throw std::runtime_error("listener failed");
  }
  channel* channel_;
  random_bits random_;  // only the event thread uses it
};

std::atomic<uint64_t> busy_listener::heard{0};

class stress_test : public board_test {
 protected:
  static constexpr uint32_t channel_count = 6;

  void SetUp() override {
    board_test::SetUp();
    lent_before = buffers_in_use();
    contexts.watch();
    dssdk_sim::set_logging(false);
    dssdk_sim::set_receive_auto(160);
    dssdk_sim::set_line_devices({{channel_count, 1, 0}});
    e = vx_telephonic_engine_create();
  }

  void TearDown() override {
    vx_telephonic_engine_erase(e);
    listeners.clear();
    EXPECT_EQ(buffers_in_use(), lent_before) << "every buffer is back in the pool";
    board_test::TearDown();
  }

  // Starts the engine and gives every channel two listeners of its own.
  void start_run(uint64_t seed) {
    ASSERT_EQ(e->initialize(), 0);
    listeners.clear();
    for (uint32_t i = 0; i < channel_count; ++i) {
      channel* c = e->get_channel(i);
      listeners.emplace_back(new busy_listener(c, seed * 31 + i));
      listeners.emplace_back(new busy_listener(c, seed * 37 + i));
      c->set_listener(listeners[2 * i].get());
    }
  }

  // The board's event thread: offered calls and every kind of event, for
  // the module's channels, stale channels and objects that are none.
  // At least `events` events, and on until `until` is set (at most ten
  // times as many).
  void board_thread(uint32_t events, const std::vector<int32_t>& kinds,
                    const std::atomic<bool>* until = nullptr) {
    random_bits random(7);
    int foreign = 0;
    for (uint32_t n = 0; n < 10 * events && (n < events || (until && !*until)); ++n) {
      const uint32_t roll = random.next(100);
      if (roll < 15) {
        void* call = dssdk_sim::offer_call();
        if (!dssdk_sim::fire(0, call)) DivaCloseCall(call);  // nobody registered
        continue;
      }
      if (roll == 15) {
        dssdk_sim::fire(0, nullptr);  // an offer without a handle
        continue;
      }
      void* object = roll < 18 ? static_cast<void*>(&foreign) : contexts.pick(random);
      dssdk_sim::fire(kinds[random.next(static_cast<uint32_t>(kinds.size()))], object,
                      '0' + random.next(10));
    }
  }

  // The channels of the current engine: none idle and marked incoming.
  void expect_no_idle_channel_marked_incoming() {
    for (uint32_t i = 0; i < channel_count; ++i) {
      channel_imp* c = imp(e->get_channel(i));
      if (c != nullptr && c->get_state() == state_idle) {
        EXPECT_FALSE(c->is_incoming()) << i;
      }
    }
  }

  std::size_t lent_before = 0;
  known_contexts contexts;
  engine* e = nullptr;
  std::vector<std::unique_ptr<busy_listener>> listeners;
};

TEST_F(stress_test, calls_hangups_listeners_and_restarts_against_board_events) {
  app_lock running;  // the application's own rule: no channel use across a restart
  start_run(1);

  std::atomic<bool> restarts_done{false};
  std::thread board([&] { board_thread(20000, {4, 5, 11, 12, 13, 23, 24, 7, 30, -2}, &restarts_done); });

  std::vector<std::thread> apps;
  for (uint64_t t = 0; t < 3; ++t) {
    apps.emplace_back([&, t] {
      random_bits random(100 + t);
      for (int n = 0; n < 4000; ++n) {
        std::shared_lock<app_lock> lock(running);
        const uint32_t index = random.next(channel_count);
        channel* c = e->get_channel(index);
        if (c == nullptr) continue;
        switch (random.next(8)) {
          case 0: c->dial("123"); break;
          case 1: c->hangup(); break;
          case 2: {
            const uint32_t which = random.next(3);
            c->set_listener(which == 2 ? nullptr : listeners[2 * index + which].get());
            break;
          }
          case 3: c->write_audio("abcdefgh", 8); break;
          case 4: c->enable_streaming(); break;
          case 5: c->send_dtmf("1"); break;
          case 6: c->answer(); break;
          case 7: {
            // A listener of the application's own, detached and freed while
            // the board may be calling it.
            std::unique_ptr<busy_listener> own(new busy_listener(c, random.next(1000)));
            c->set_listener(own.get());
            for (int i = 0; i < 20; ++i) std::this_thread::yield();
            c->set_listener(listeners[2 * index].get());
            break;
          }
        }
      }
    });
  }

  // Restarts while everything else goes on.
  for (uint64_t cycle = 2; cycle < 30; ++cycle) {
    for (int i = 0; i < 200; ++i) std::this_thread::yield();
    std::unique_lock<app_lock> lock(running);
    if (cycle % 2 == 0) {
      e->terminate();
    } else {
      // A whole new engine, while the board keeps delivering events.
      vx_telephonic_engine_erase(e);
      e = vx_telephonic_engine_create();
    }
    start_run(cycle);
  }
  restarts_done = true;
  for (std::thread& t : apps) t.join();
  board.join();
  EXPECT_GT(busy_listener::heard.load(), 100u);
  expect_no_idle_channel_marked_incoming();
}

TEST_F(stress_test, audio_writers_and_redials_against_data_events) {
  start_run(5);
  std::thread board([&] { board_thread(30000, {11, 12, 12, 11, 12, 4, 23}); });


  std::vector<std::thread> writers;
  for (uint64_t t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      random_bits random(200 + t);
      char block[640];
      for (int n = 0; n < 6000; ++n) {
        channel* c = e->get_channel(random.next(channel_count));
        const uint32_t roll = random.next(100);
        if (roll < 3) {
          c->dial("55");
        } else if (roll < 5) {
          c->hangup();
        } else if (roll < 7) {
          c->enable_streaming();
        } else {
          const uint16_t length = static_cast<uint16_t>(random.next(641));
          std::memset(block, 'a' + static_cast<int>(t), length);
          EXPECT_EQ(c->write_audio(block, length), 0);
        }
      }
    });
  }
  for (std::thread& t : writers) t.join();
  board.join();
  EXPECT_GT(busy_listener::heard.load(), 100u);
  expect_no_idle_channel_marked_incoming();
}

TEST_F(stress_test, redials_while_the_board_holds_sent_blocks) {
  // The board holds every block it was sent until the call is closed (it
  // never reports one sent) and checks that its bytes stayed unchanged; the
  // writers and redials recycle buffers as fast as they can meanwhile.
  dssdk_sim::set_hold_sent(true);
  start_run(9);
  std::thread board([&] { board_thread(20000, {11, 11, 11, 4, 23}); });
  std::vector<std::thread> writers;
  for (uint64_t t = 0; t < 3; ++t) {
    writers.emplace_back([&, t] {
      random_bits random(300 + t);
      char block[64];
      for (int n = 0; n < 6000; ++n) {
        channel* c = e->get_channel(random.next(channel_count));
        const uint32_t roll = random.next(100);
        if (roll < 4) {
          c->dial("66");
        } else if (roll < 6) {
          c->hangup();
        } else if (roll < 8) {
          c->answer();
        } else {
          std::memset(block, 'A' + static_cast<int>(n % 26), sizeof block);
          c->write_audio(block, sizeof block);
        }
      }
    });
  }
  for (std::thread& t : writers) t.join();
  board.join();
  EXPECT_GT(busy_listener::heard.load(), 100u);
}

TEST_F(stress_test, several_writers_on_one_channel_against_confirms_redials_and_flushes) {
  // Three application threads and the listener (from on_audio) write on
  // one channel while the board takes and confirms its blocks and a fourth
  // thread redials, hangs up and flushes. The board holds each block until
  // it confirms it and checks its bytes then, so a block whose memory was
  // written again too early is seen; the sanitizers see a block's memory
  // shared by two writers, and the fixture every buffer back.
  dssdk_sim::set_hold_sent(true);
  std::mutex handles_mutex;
  std::map<void*, void*> handle_of;  // the board's handle of each context
  auto note = [&](const dssdk_sim::board_call& call) {
    std::lock_guard<std::mutex> lock(handles_mutex);
    handle_of[call.context] = call.handle;
  };
  dssdk_sim::set_hook("DivaCreateCall", note);
  start_run(11);
  channel* const c = e->get_channel(0);
  ASSERT_EQ(c->dial("1"), 0u);
  c->enable_streaming();

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> confirmed{0};
  std::thread board([&] {
    // Data-available events on the channel's calls until 2,000 blocks have
    // been confirmed (the listener and the fourth thread end calls all the
    // time, each with its blocks at the board), within a bound of events
    // and of tries while the channel is between calls.
    for (uint32_t n = 0, tries = 0; confirmed < 2000 && n < 200000 && tries < 4000000; ++tries) {
      void* const context = imp(c)->call_context();
      if (context == nullptr) {
        std::this_thread::yield();
        continue;
      }
      ++n;
      dssdk_sim::fire(11, context);
      void* handle = nullptr;
      {
        std::lock_guard<std::mutex> lock(handles_mutex);
        handle = handle_of[context];
      }
      // The board confirms what it holds, now all and now one block.
      const uint32_t confirms = n % 7 == 0 ? 1 : 64;
      for (uint32_t i = 0; i < confirms && handle != nullptr && dssdk_sim::confirm_sent(handle); ++i) {
        dssdk_sim::fire(12, context);
        ++confirmed;
      }
    }
    stop = true;
  });
  std::vector<std::thread> apps;
  for (uint32_t t = 0; t < 3; ++t) {
    apps.emplace_back([&, t] {
      char block[640];
      for (uint32_t n = 0; !stop; ++n) {
        const uint16_t length = static_cast<uint16_t>(2 * (1 + (n * 7 + t) % 320));
        std::memset(block, 'a' + static_cast<int>(t), length);
        EXPECT_EQ(c->write_audio(block, length), 0);
        if (c->get_queued_audio() > 64) std::this_thread::yield();
      }
    });
  }
  apps.emplace_back([&] {
    random_bits random(77);
    while (!stop) {
      switch (random.next(8)) {
        case 0: c->hangup(); break;
        case 1: c->dial("2"); break;
        case 2: c->flush_audio(); break;
        default: break;
      }
      // The listener hangs up too: the channel is mostly in a call.
      if (c->get_state() == state_idle) c->dial("3");
      c->enable_streaming();
      for (int i = 0; i < 200 && !stop; ++i) std::this_thread::yield();
    }
  });
  board.join();
  for (std::thread& t : apps) t.join();
  dssdk_sim::set_hook("DivaCreateCall", nullptr);
  EXPECT_GT(busy_listener::heard.load(), 100u);
  EXPECT_GE(confirmed.load(), 2000u) << "blocks went round";
}

}  // namespace
}  // namespace vx_test
