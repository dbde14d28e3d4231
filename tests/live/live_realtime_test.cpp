// Real time on the live board: a line does not wait for the application. An
// application that holds the board's event thread longer than a block period
// makes the board drop the missed periods' blocks, count the late periods,
// and say once on standard error that it fell behind; one that keeps up
// meets none of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "live_fixture.h"

namespace live_test {
namespace {

// A line whose every received block costs `delay` of the board's thread.
class slow_line : public test_line {
 public:
  slow_line(channel* ch, const line_plan& plan, std::chrono::milliseconds delay)
      : test_line(ch, plan), delay_(delay) {}
  // Event thread.
  void on_audio(const void* data, uint32_t length) override {
    std::this_thread::sleep_for(delay_);
    test_line::on_audio(data, length);
  }

 private:
  const std::chrono::milliseconds delay_;
};

class live_realtime : public live_board_test, public ::testing::WithParamInterface<int> {
 protected:
  std::unique_ptr<test_line> make_line(channel* ch, const line_plan& plan) override {
    return std::make_unique<slow_line>(ch, plan, std::chrono::milliseconds(GetParam()));
  }
};

// 4 kHz, so that a period is 80 ms: a board on a busy machine (or under a
// sanitizer) keeps it easily, and a listener that sleeps 120 ms per block
// cannot. The calls come 0.3 s after the start, once the fixture has
// attached its listeners: in real time an offer before that is closed
// unheard (on a busy machine it now and then was, and the slow case then
// saw nothing to drop).
TEST_P(live_realtime, a_slow_application_makes_the_board_drop_and_say_so_once) {
  const bool slow = GetParam() > 80;
  ::testing::internal::CaptureStderr();
  start(scenario({{"clock", "real"},
                  {"audio", {{"sample_rate", 4000}, {"block_bytes", 640}, {"period_ms", 80}}},
                  {"far_ends", {{"talker", {{"hangup_after_ms", 1200}}}}},
                  {"offered", {{{"at_ms", 300}, {"count", 2}, {"every_ms", 0}, {"far_end", "talker"}}}}}));
  ASSERT_TRUE(board_done());
  const json r = finish();
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string line = "dssdk: the board fell behind real time";
  if (slow) {
    EXPECT_GT(r["blocks_dropped"].get<uint64_t>(), 0u);
    EXPECT_GT(r["ticks_late"].get<uint64_t>(), 0u);
    EXPECT_GT(r["longest_lag_ms"].get<double>(), 80.0);
    EXPECT_EQ(said.find(line), said.rfind(line)) << "said once";
    EXPECT_NE(said.find(line), std::string::npos) << said;
  } else {
    EXPECT_EQ(r["blocks_dropped"], 0);
    EXPECT_EQ(r["ticks_late"], 0);
    EXPECT_EQ(said.find(line), std::string::npos) << said;
  }
}

INSTANTIATE_TEST_SUITE_P(listener_delay_ms, live_realtime, ::testing::Values(0, 120));

}  // namespace
}  // namespace live_test
