// Lifetimes across threads: a terminate (from an application thread or from
// inside a listener) while another application thread is inside a board
// call on one of the channels. The channel stays whole for that operation,
// and the board sees every DivaCloseCall, then DivaUnregister, then
// DivaTerminate, whichever thread lets go last.
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "board_fixture.h"
#include "support/heap_counter.h"

namespace vx_test {
namespace {

class lifetime_test : public board_test {
 protected:
  void SetUp() override {
    board_test::SetUp();
    e = start_channels(2);
    for (uint32_t i = 0; i < 2; ++i) {
      ch[i] = e->get_channel(i);
      ch[i]->set_listener(&heard[i]);
    }
  }

  // The board call op on an application thread holds there until let_go.
  void hold_inside(const std::string& op) {
    dssdk_sim::set_hook(op, [this, op](const dssdk_sim::board_call&) {
      if (std::this_thread::get_id() != app_thread_id) return;
      inside = true;
      while (!let_go) std::this_thread::yield();
    });
  }

  void run_on_app_thread(std::function<void()> operation) {
    app = std::thread([this, operation] {
      app_thread_id = std::this_thread::get_id();
      started = true;
      operation();
    });
    while (!started) std::this_thread::yield();
    while (!inside) std::this_thread::yield();
  }

  // The position of the first log line that starts with prefix.
  static std::ptrdiff_t first(const std::vector<std::string>& ops, const std::string& prefix) {
    return std::find_if(ops.begin(), ops.end(),
                        [&](const std::string& op) { return op.rfind(prefix, 0) == 0; }) -
           ops.begin();
  }
  static std::ptrdiff_t last(const std::vector<std::string>& ops, const std::string& prefix) {
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(ops.size()) - 1; i >= 0; --i)
      if (ops[i].rfind(prefix, 0) == 0) return i;
    return -1;
  }

  // Every call closed before the registration goes, and that before the
  // board stops, exactly once each.
  static void expect_board_order() {
    const std::vector<std::string> ops = dssdk_sim::ops();
    const std::ptrdiff_t unregister = first(ops, "DivaUnregister(");
    const std::ptrdiff_t terminate = first(ops, "DivaTerminate(");
    ASSERT_LT(unregister, static_cast<std::ptrdiff_t>(ops.size()));
    ASSERT_LT(terminate, static_cast<std::ptrdiff_t>(ops.size()));
    EXPECT_LT(last(ops, "DivaCloseCall("), unregister);
    EXPECT_LT(unregister, terminate);
    EXPECT_EQ(dssdk_sim::unregistrations(), 1u);
    EXPECT_EQ(dssdk_sim::terminations(), 1u);
  }

  engine* e = nullptr;
  channel* ch[2] = {};
  recording_listener heard[2];
  std::thread app;
  std::thread::id app_thread_id;
  std::atomic<bool> started{false}, inside{false}, let_go{false};
};

// A listener terminates while another thread's dial is still with the
// board, which then refuses it: that dial ends its failed call on a channel
// the terminate already let go of.
TEST_F(lifetime_test, a_listener_terminating_during_another_threads_dial_leaves_it_a_live_channel) {
  ASSERT_EQ(ch[0]->dial("1"), 0u);
  dssdk_sim::set_results("DivaDial", {9});
  hold_inside("DivaDial");
  uint32_t dialled = 0;
  run_on_app_thread([&] { dialled = ch[1]->dial("2"); });

  heard[0].on_dtmf_do = [this] { e->terminate(); };
  ASSERT_TRUE(dssdk_sim::fire(13, ctx(ch[0]), '5'));
  EXPECT_EQ(dssdk_sim::terminations(), 0u) << "the dial still holds its call";
  let_go = true;
  app.join();
  EXPECT_EQ(dialled, 9u);
  expect_board_order();
}

// A terminate while another application thread is inside a board call on a
// channel's call: the board stops only once that call is closed.
struct held_operation {
  const char* name;
  const char* op;
  std::function<void(channel*)> run;
  bool terminate_inside_listener;
  friend void PrintTo(const held_operation& h, std::ostream* os) { *os << h.name; }
};

class terminate_during : public lifetime_test,
                         public ::testing::WithParamInterface<held_operation> {};

TEST_P(terminate_during, stops_the_board_after_the_last_call_closes) {
  const held_operation& h = GetParam();
  ASSERT_EQ(ch[0]->dial("1"), 0u);
  ASSERT_EQ(ch[1]->dial("2"), 0u);
  hold_inside(h.op);
  run_on_app_thread([&] { h.run(ch[1]); });

  if (h.terminate_inside_listener) {
    heard[0].on_dtmf_do = [this] { e->terminate(); };
    ASSERT_TRUE(dssdk_sim::fire(13, ctx(ch[0]), '5'));
  } else {
    e->terminate();
  }
  EXPECT_EQ(e->get_channel(0), nullptr);
  EXPECT_EQ(dssdk_sim::terminations(), 0u) << "a call is still with the board";
  EXPECT_TRUE(dssdk_sim::registered());
  let_go = true;
  app.join();
  expect_board_order();

  // And the engine starts afresh.
  EXPECT_EQ(e->initialize(), 0);
  EXPECT_EQ(e->get_info()->channel_count, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    each_operation, terminate_during,
    ::testing::Values(
        held_operation{"send_dtmf", "DivaSendDTMF", [](channel* c) { c->send_dtmf("1"); }, false},
        held_operation{"send_dtmf_listener", "DivaSendDTMF", [](channel* c) { c->send_dtmf("1"); },
                       true},
        held_operation{"voice_file_listener", "DivaSendVoiceFile",
                       [](channel* c) { c->send_voice_file("a.wav", false, 0); }, true},
        held_operation{"hangup", "DivaStopSendingVoiceFile", [](channel* c) { c->hangup(); },
                       false}),
    [](const ::testing::TestParamInfo<held_operation>& test_info) { return test_info.param.name; });

// A write_audio under way on another thread when terminate lets go of the
// channels: it holds there inside the buffer pool's allocation (the queue
// keeps every block, so the pool runs out of free memory and asks the heap)
// while terminate runs; the channel goes only once the write has finished.
std::atomic<bool> write_held{false}, write_may_go{false};

TEST_F(lifetime_test, a_write_under_way_when_terminate_lets_go_of_the_channel_finishes_first) {
  write_held = false;
  write_may_go = false;
  std::thread writer([this] {
    heap_counter::pause_in_next_new([] {
      write_held = true;
      while (!write_may_go) std::this_thread::yield();
    });
    const char block[160] = {7};
    while (!write_held) {
      if (ch[1]->write_audio(block, sizeof block) != 0) break;
    }
  });
  while (!write_held) std::this_thread::yield();
  std::atomic<bool> terminated{false};
  std::thread stopper([&] {
    e->terminate();
    terminated = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(terminated) << "terminate waits for the write under way";
  write_may_go = true;
  writer.join();
  stopper.join();
  EXPECT_EQ(dssdk_sim::terminations(), 1u);
}

// A restart on an application thread waits for the stop that another
// thread's operation still holds up; a listener's restart is refused then.
TEST_F(lifetime_test, a_restart_waits_for_the_stop_an_operation_holds_up) {
  ASSERT_EQ(ch[1]->dial("2"), 0u);
  hold_inside("DivaSendDTMF");
  run_on_app_thread([&] { ch[1]->send_dtmf("1"); });
  e->terminate();

  std::atomic<bool> restarted{false};
  std::thread restart([&] {
    EXPECT_EQ(e->initialize(), 0);
    restarted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(restarted) << "the board has not stopped yet";
  let_go = true;
  app.join();
  restart.join();
  const std::vector<std::string> ops = dssdk_sim::ops();
  EXPECT_LT(first(ops, "DivaTerminate("), last(ops, "DivaInitialize("));
  EXPECT_EQ(dssdk_sim::initializations(), 2u);
}

}  // namespace
}  // namespace vx_test
