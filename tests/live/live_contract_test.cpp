// The board contract checks of the scripted mode hold on the live board too:
// board operations called straight, as a faulty module would call them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

#include "board/dssdk.h"
#include "live_fixture.h"
#include "sim/dssdk_sim.h"

namespace live_test {
namespace {

void ignore_events(void*, int32_t, void*, uint32_t) {}

TEST(live_board_contract, closed_twice_used_after_close_and_terminate_while_registered) {
  live_board_test::set_scenario(R"({"clock": "virtual"})");
  ASSERT_EQ(DivaInitialize(), 0u);
  DivaAppHandle app = nullptr;
  ASSERT_EQ(DivaRegister(&app, 4, &ignore_events, nullptr, 0, 0, 640), 0u);
  DivaCallHandle call = nullptr;
  ASSERT_EQ(DivaCreateCall(app, nullptr, &call), 0u);
  EXPECT_EQ(DivaCloseCall(call), 0u);
  DivaCloseCall(call);
  const char block[4] = {1, 2, 3, 4};
  DivaSendData(call, block, sizeof block, 0);
  DivaTerminate();
  const std::string a = dssdk_sim::name(app), c = dssdk_sim::name(call);
  EXPECT_THAT(live_board_test::report()["violations"],
              ::testing::ElementsAre("DivaCloseCall: " + c + " already closed", "DivaSendData: " + c + " used after close",
                                     "DivaTerminate: " + a + " still registered"));
  DivaUnregister(app);
  live_board_test::set_scenario("");
}

// A live board runs for millions of calls, so the handle table keeps only a
// window of the latest handles: the app handle and a call left open from
// before the window stay known; an old closed call is forgotten, and using it
// again still counts as a violation.
TEST(live_board_contract, handles_from_before_the_window_still_checked) {
  live_board_test::set_scenario(R"({"clock": "virtual"})");
  ASSERT_EQ(DivaInitialize(), 0u);
  DivaAppHandle app = nullptr;
  ASSERT_EQ(DivaRegister(&app, 4, &ignore_events, nullptr, 0, 0, 640), 0u);
  DivaCallHandle first_closed = nullptr, held = nullptr;
  ASSERT_EQ(DivaCreateCall(app, nullptr, &first_closed), 0u);
  ASSERT_EQ(DivaCloseCall(first_closed), 0u);
  ASSERT_EQ(DivaCreateCall(app, nullptr, &held), 0u);
  for (int i = 0; i < 70000; ++i) {
    DivaCallHandle call = nullptr;
    ASSERT_EQ(DivaCreateCall(app, nullptr, &call), 0u);
    ASSERT_EQ(DivaCloseCall(call), 0u);
  }
  const std::string h = dssdk_sim::name(held);
  EXPECT_EQ(DivaCloseCall(held), 0u);
  DivaCloseCall(held);
  DivaCloseCall(first_closed);
  EXPECT_EQ(DivaUnregister(app), 0u);
  DivaTerminate();
  const json r = live_board_test::report();
  EXPECT_THAT(r["violations"], ::testing::ElementsAre("DivaCloseCall: " + h + " already closed",
                                                      "DivaCloseCall: unknown handle"));
  EXPECT_EQ(r["open_calls"], 0);
  EXPECT_EQ(r["registered"], false);
  live_board_test::set_scenario("");
}

// What an application that never answers its offered calls hears: events 0
// and 5 with the handle offered, on the board's event thread.
struct offer_log {
  std::mutex mutex;
  std::vector<std::pair<int32_t, void*>> events;
  std::vector<std::pair<int32_t, void*>> seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
};

// Event thread: records the event.
void record_offer_events(void* context, int32_t event, void* object, uint32_t) {
  auto* log = static_cast<offer_log*>(context);
  std::lock_guard<std::mutex> lock(log->mutex);
  log->events.emplace_back(event, object);
}

// A caller nobody answers hangs up: after its far end's give_up_after_ms,
// by default 30 s, never with null. The disconnect comes with the handle
// offered and cause 16 (normal clearing) in the call information.
TEST(live_board_caller, gives_up_when_nobody_answers) {
  struct row {
    const char* far_end;  // the caller's keys
    bool gives_up;
    double after_seconds;
  };
  const row rows[] = {{R"({"give_up_after_ms": 500})", true, 0.5}, {"{}", true, 30.0},
                      {R"({"give_up_after_ms": null})", false, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.far_end);
    live_board_test::set_scenario(std::string(R"({"clock": "virtual", "start_delay_ms": 0, "far_ends": {"c": )") +
                                  r.far_end + R"(}, "offered": [{"at_ms": 0, "far_end": "c"}]})");
    offer_log log;
    ASSERT_EQ(DivaInitialize(), 0u);
    DivaAppHandle app = nullptr;
    ASSERT_EQ(DivaRegister(&app, 4, &record_offer_events, &log, 0, 0, 640), 0u);
    ASSERT_EQ(DivaListen(app, 0xFFFFFFFFu, 0, 0), 0u);
    ASSERT_TRUE(live_board_test::eventually([&] {
      const json status = live_board_test::report();
      return status["offered"] == 1 && status["idle"] == true;
    }));
    const auto events = log.seen();
    ASSERT_GE(events.size(), 1u);
    void* const call = events[0].second;
    EXPECT_EQ(events[0].first, 0);
    if (r.gives_up) {
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[1], std::make_pair(int32_t{5}, call));
      EXPECT_DOUBLE_EQ(live_board_test::report()["board_seconds"].get<double>(), r.after_seconds);
      std::vector<uint32_t> info(213, 0);
      info[0] = 852;
      EXPECT_EQ(DivaGetCallInfo(call, info.data()), 0u);
      EXPECT_EQ(info[580 / 4], 16u);
      EXPECT_NE(DivaAnswer(call, nullptr, 0), 0u) << "too late to answer";
    } else {
      EXPECT_EQ(events.size(), 1u) << "rings for ever";
    }
    EXPECT_EQ(DivaCloseCall(call), 0u);
    EXPECT_EQ(DivaUnregister(app), 0u);
    DivaTerminate();
    const json r_final = live_board_test::report();
    EXPECT_EQ(r_final["endings"].value(r.gives_up ? "caller gave up" : "rejected", 0), 1);
    EXPECT_EQ(r_final["rejected"], r.gives_up ? 0 : 1);
  }
  live_board_test::set_scenario("");
}

}  // namespace
}  // namespace live_test
