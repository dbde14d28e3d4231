// The board contract checks of the scripted mode hold on the live board too:
// board operations called straight, as a faulty module would call them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace live_test
