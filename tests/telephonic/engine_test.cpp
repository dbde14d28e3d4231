// The engine's life: the singleton, initialize and its failures, the channel
// table built from the line devices, and terminate.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "board_fixture.h"

namespace vx_test {
namespace {


// Drives the engine through its exported create and erase functions and its own methods, and
// judges it by the calls a simulated board records. A test sets the line devices before
// initialize, since that is when the channel table is built from them, then compares the log with
// an exact, ordered list of calls. The engine and the simulator's log, hooks and results are
// shared by the whole process, so tests clear the log before the step they measure.
class engine_test : public board_test {};

TEST_F(engine_test, create_returns_one_engine_until_it_is_erased) {
  engine* first = vx_telephonic_engine_create();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(vx_telephonic_engine_create(), first);

  vx_telephonic_engine_erase(first);
  // Not compared with first: a new engine may land at the erased one's address, so only its state
  // can tell that it is new.
  engine* second = vx_telephonic_engine_create();
  ASSERT_NE(second, nullptr);
  // A new engine starts in its initial state.
  EXPECT_EQ(second->get_info(), nullptr);
  EXPECT_EQ(second->get_channel(0), nullptr);
}

TEST_F(engine_test, concurrent_first_creates_agree_on_one_engine) {
  std::vector<engine*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start, so each thread writes a separate
  // element that does not move.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = vx_telephonic_engine_create(); });
  for (auto& t : threads) t.join();
  for (engine* e : seen) EXPECT_EQ(e, seen.front());
}

// Waits for done to be set, for at most a fifth of a second: long enough for
// a thread that is not blocked to get there.
bool becomes_true(const std::atomic<bool>& done) {
  for (int i = 0; i < 200 && !done.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Loads once more so that a flag set during the last sleep still counts.
  return done.load();
}

TEST_F(engine_test, a_create_during_an_erase_waits_and_gets_a_new_engine) {
  engine* old = start_channels(1);
  std::atomic<bool> created{false};
  bool created_during_erase = false;
  engine* got = nullptr;
  std::thread other;
  // Inside the erase, once the engine is being destroyed: a create on another
  // thread must not hand out the engine going away.
  dssdk_sim::set_hook("DivaTerminate", [&](const dssdk_sim::board_call&) {
    // Unhooks itself first, because a later DivaTerminate would run this again with references to
    // locals that are gone after the test.
    dssdk_sim::set_hook("DivaTerminate", nullptr);
    other = std::thread([&] {
      got = vx_telephonic_engine_create();
      created = true;
    });
    // Holds the erase open while the other thread tries. The wait has to give up: joining here
    // would deadlock, with create waiting for the erase and the erase for this hook.
    created_during_erase = becomes_true(created);
  });
  vx_telephonic_engine_erase(old);
  // Joined only once the erase has returned and create can go on. The join also makes reading got
  // below free of a race.
  other.join();
  EXPECT_FALSE(created_during_erase) << "create waits for the erase";
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got, vx_telephonic_engine_create()) << "the engine made after the erase";
  EXPECT_EQ(got->get_info(), nullptr) << "a new engine, not started";
}

TEST_F(engine_test, erase_ignores_null_and_foreign_pointers) {
  engine* e = vx_telephonic_engine_create();
  vx_telephonic_engine_erase(nullptr);
  int not_an_engine = 0;
  vx_telephonic_engine_erase(reinterpret_cast<engine*>(&not_an_engine));
  EXPECT_EQ(vx_telephonic_engine_create(), e);
  // An accepted erase sends DivaTerminate even for an engine never started, so an empty log shows
  // that both pointers were turned down.
  EXPECT_THAT(dssdk_sim::ops(), IsEmpty());
}

TEST_F(engine_test, erasing_an_engine_never_started_only_terminates_the_board) {
  vx_telephonic_engine_erase(vx_telephonic_engine_create());
  EXPECT_THAT(dssdk_sim::ops(), ElementsAre("DivaTerminate()"));
}

TEST_F(engine_test, initialize_starts_the_board_in_order) {
  dssdk_sim::set_line_devices({{2, 1, 0}});
  engine* e = vx_telephonic_engine_create();
  ASSERT_EQ(e->initialize(), 0);
  // The log shows what the board wrote back: app1 and the 1 are outputs, which read null and 0 in
  // the failing rows further down.
  EXPECT_THAT(dssdk_sim::ops(),
              ElementsAre("DivaInitialize()", "DivaRegister(app1, 4, 0, 0, 640)",
                          "DivaGetNumLineDevices(1)", "DivaGetLineDeviceInfo(1, 64)",
                          "DivaListen(app1, 4294967295, 0, 0)"));
  // Index 1 is the second call, DivaRegister.
  EXPECT_EQ(dssdk_sim::log()[1].context, e) << "the engine is the callback's context";

  const virelo::telephonic::engine_info* info = e->get_info();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->line_device_count, 1u);
  EXPECT_EQ(info->channel_count, 2u);
  EXPECT_EQ(info->kind, 1u);
  EXPECT_STREQ(info->name, "diva");
}

TEST_F(engine_test, initialize_on_a_running_engine_calls_nothing) {
  engine* e = start_channels(1);
  EXPECT_EQ(e->initialize(), 0);
  // The fixture's start-up calls are already cleared from the log, so anything here would come
  // from the second initialize.
  EXPECT_THAT(dssdk_sim::ops(), IsEmpty());
}

TEST_F(engine_test, channels_come_from_usable_devices_in_order) {
  // 2 channels, a device whose information call fails, an unusable device,
  // a device with none, then 3 channels.
  engine* e = start({{2, 1, 0}, {7, 1, 5}, {4, 0, 0}, {0, 1, 0}, {3, 1, 0}});
  const virelo::telephonic::engine_info* info = e->get_info();
  // Counts all five rows, usable or not.
  EXPECT_EQ(info->line_device_count, 5u);
  // Only the first and last rows give channels: 2 + 3 = 5. The 7 and the 4 are left out.
  EXPECT_EQ(info->channel_count, 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    channel* c = e->get_channel(i);
    ASSERT_NE(c, nullptr) << i;
    EXPECT_EQ(c->get_state(), virelo::telephonic::state_idle);
  }
  EXPECT_NE(e->get_channel(0), e->get_channel(4));
  EXPECT_EQ(e->get_channel(5), nullptr);
  // The largest index: a bounds check that added one to it would wrap to 0 and let it through.
  EXPECT_EQ(e->get_channel(0xFFFFFFFFu), nullptr);
}

TEST_F(engine_test, a_board_without_line_devices_still_listens) {
  engine* e = vx_telephonic_engine_create();
  ASSERT_EQ(e->initialize(), 0);
  EXPECT_EQ(e->get_info()->channel_count, 0u);
  EXPECT_EQ(e->get_channel(0), nullptr);
  EXPECT_EQ(dssdk_sim::ops().back(), "DivaListen(app1, 4294967295, 0, 0)");
}

struct failing_step {
  const char* op;
  std::vector<std::string> expected;
  // GoogleTest finds this by argument-dependent lookup and prints the call's name instead of the
  // raw bytes.
  friend void PrintTo(const failing_step& c, std::ostream* os) { *os << c.op; }
};

class initialize_failure : public engine_test,
                           public ::testing::WithParamInterface<failing_step> {};

TEST_P(initialize_failure, stops_the_engine_and_reports_1) {
  dssdk_sim::set_line_devices({{2, 1, 0}});
  // The 9 serves one call only: the second initialize below succeeds without resetting it.
  dssdk_sim::set_results(GetParam().op, {9});
  engine* e = vx_telephonic_engine_create();
  // The board's 9 is not passed on; whichever step fails, the caller gets 1.
  EXPECT_EQ(e->initialize(), 1);
  EXPECT_EQ(dssdk_sim::ops(), GetParam().expected);
  EXPECT_EQ(e->get_info(), nullptr);
  EXPECT_EQ(e->get_channel(0), nullptr);
  EXPECT_STREQ(vx_telephonic_get_error_string(), "");

  // A stopped engine starts again from scratch.
  dssdk_sim::clear_log();
  EXPECT_EQ(e->initialize(), 0);
  EXPECT_EQ(dssdk_sim::ops().front(), "DivaInitialize()");
  // Still 2, not 4: in the DivaListen case channels had already been made, and they must not pile
  // up on the next start.
  EXPECT_EQ(e->get_info()->channel_count, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    each_step, initialize_failure,
    ::testing::Values(
        failing_step{"DivaInitialize", {"DivaInitialize()", "DivaTerminate()"}},
        failing_step{"DivaRegister",
                     {"DivaInitialize()", "DivaRegister(null, 4, 0, 0, 640)", "DivaTerminate()"}},
        failing_step{"DivaGetNumLineDevices",
                     {"DivaInitialize()", "DivaRegister(app1, 4, 0, 0, 640)",
                      "DivaGetNumLineDevices(0)", "DivaUnregister(app1)", "DivaTerminate()"}},
        // The channels made were hung up (idle: no board call) and released
        // before the application handle goes.
        failing_step{"DivaListen",
                     {"DivaInitialize()", "DivaRegister(app1, 4, 0, 0, 640)",
                      "DivaGetNumLineDevices(1)", "DivaGetLineDeviceInfo(1, 64)",
                      "DivaListen(app1, 4294967295, 0, 0)", "DivaUnregister(app1)",
                      "DivaTerminate()"}}),
    [](const ::testing::TestParamInfo<failing_step>& test_info) { return std::string(test_info.param.op); });

TEST_F(engine_test, terminate_hangs_up_releases_and_stops_in_order) {
  engine* e = start_channels(2);
  ASSERT_EQ(e->get_channel(1)->dial("42"), 0u);
  void* call = last_created_call();
  dssdk_sim::clear_log();

  e->terminate();
  // The first three calls hang up channel 1. Channel 0 is idle and adds none. The call is closed
  // before the application handle it belongs to is given up.
  EXPECT_THAT(dssdk_sim::ops(),
              ElementsAre("DivaReportDTMF(" + dssdk_sim::name(call) + ", 0)",
                          "DivaStopSendingVoiceFile(" + dssdk_sim::name(call) + ")",
                          "DivaCloseCall(" + dssdk_sim::name(call) + ")", "DivaUnregister(app1)",
                          "DivaTerminate()"));
  EXPECT_EQ(e->get_info(), nullptr);
  EXPECT_EQ(e->get_channel(0), nullptr);

  // A second terminate finds nothing but stops the board again.
  dssdk_sim::clear_log();
  e->terminate();
  // No DivaUnregister this time, as the first terminate already gave the handle back.
  EXPECT_THAT(dssdk_sim::ops(), ElementsAre("DivaTerminate()"));
}

TEST_F(engine_test, information_stays_after_terminate_until_the_next_start) {
  engine* e = start_channels(3);
  // Taken while the engine runs, because get_info returns null once it has stopped.
  const virelo::telephonic::engine_info* info = e->get_info();
  e->terminate();
  EXPECT_EQ(e->get_info(), nullptr);
  // Not cleared: the record keeps its values for the next start.
  EXPECT_EQ(info->channel_count, 3u);
  EXPECT_STREQ(info->name, "diva");
}

TEST_F(engine_test, erase_of_a_running_engine_terminates_it) {
  start_channels(1);
  // Create returns the engine already running, so this erases the one started above.
  vx_telephonic_engine_erase(vx_telephonic_engine_create());
  EXPECT_THAT(dssdk_sim::ops(), ElementsAre("DivaUnregister(app1)", "DivaTerminate()"));
}

TEST_F(engine_test, error_string_is_always_empty) {
  const char* text = vx_telephonic_get_error_string();
  EXPECT_STREQ(text, "");
  start_channels(1);
  // Compares addresses, not text: starting the engine must not change which string is returned.
  EXPECT_EQ(vx_telephonic_get_error_string(), text);
}

}  // namespace
}  // namespace vx_test
