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

}  // namespace
}  // namespace live_test
