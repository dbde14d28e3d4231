// The simulator's quiet mode: the audio operations report a full block and
// accept every send, leave the caller's memory and the log alone, and hand
// back to scripted mode when it is switched off.
#include <gtest/gtest.h>

#include <cstring>

#include "board/dssdk.h"
#include "sim/dssdk_quiet.h"
#include "sim/dssdk_sim.h"

namespace {

class quiet_test : public ::testing::Test {
 protected:
  void SetUp() override { dssdk_sim::reset(); }
  void TearDown() override {
    dssdk_sim::set_quiet(false);
    dssdk_sim::reset();
  }
};

TEST_F(quiet_test, audio_operations_cost_nothing_and_leave_no_trace) {
  void* call = dssdk_sim::offer_call();
  dssdk_sim::set_quiet(true, 160);
  unsigned char block[640];
  std::memset(block, 0x5a, sizeof block);
  uint32_t length = 0;
  EXPECT_EQ(DivaReceiveData(call, block, sizeof block, &length), 0u);
  EXPECT_EQ(length, 160u);
  EXPECT_EQ(DivaReceiveData(call, block, 100, &length), 0u);
  EXPECT_EQ(length, 100u) << "never more than the size asked for";
  EXPECT_EQ(block[0], 0x5a) << "no copy into the caller's block";
  EXPECT_EQ(DivaSendData(call, block, 160, 0), 0u);
  EXPECT_EQ(DivaSendData(nullptr, nullptr, 0, 0), 0u) << "no check of the handle either";
  EXPECT_EQ(dssdk_sim::log_size(), 0u);
  EXPECT_TRUE(dssdk_sim::violations().empty());

  dssdk_sim::set_quiet(false);
  EXPECT_EQ(DivaReceiveData(call, block, sizeof block, &length), 0u);
  EXPECT_EQ(length, 0u) << "scripted again: nothing queued";
  EXPECT_EQ(dssdk_sim::log_size(), 1u);
  EXPECT_EQ(DivaCloseCall(call), 0u);
}

}  // namespace
