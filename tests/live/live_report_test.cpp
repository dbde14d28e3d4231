// Each call's report against the live board's own report of the call, in
// virtual time: the module's counts block for block, and an application
// that writes too little shows in the late-audio count.
#include "live_fixture.h"

namespace live_test {
namespace {

// Keeps every report (the board's event thread, or the main thread at
// the erase).
class reports : public call_observer {
 public:
  void on_call_ended(const call_report* r) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_.push_back(*r);
  }
  std::vector<call_report> ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }

 private:
  std::mutex mutex_;
  std::vector<call_report> ended_;
};

class live_report_test : public live_board_test {
 protected:
  void observe() { line(0)->set_call_observer(&seen, call_observer_slots); }
  void TearDown() override {
    if (engine_ != nullptr) line(0)->set_call_observer(nullptr, 0);
    live_board_test::TearDown();
  }
  reports seen;
};

json one_offered_call(int hangup_after_ms) {
  return {{"far_ends", {{"caller", {{"hangup_after_ms", hangup_after_ms}}}}},
          {"offered", {{{"count", 1}, {"far_end", "caller"}}}}};
}

TEST_F(live_report_test, the_reports_audio_counts_match_the_boards_block_for_block) {
  start(scenario(one_offered_call(1000)));  // every line echoes what it hears
  observe();
  ASSERT_TRUE(board_done());
  const std::vector<call_report> got = seen.ended();
  const json r = finish();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(r["calls"].size(), 1u);
  const json& board = r["calls"][0];
  const call_report& c = got[0];
  EXPECT_EQ(c.kind, call_kind_offered);
  EXPECT_EQ(c.end, call_end_far_end);
  EXPECT_EQ(c.received, board["blocks_in"].get<uint32_t>());
  EXPECT_EQ(c.to_listener, c.received) << "streaming from the connect on";
  EXPECT_EQ(c.handed, board["blocks_out"].get<uint32_t>());
  EXPECT_EQ(c.written, c.received) << "one echo per block";
  EXPECT_EQ(c.handed + c.dropped + c.flushed, c.written) << "every echo but the last went out";
  EXPECT_EQ(c.late, 0u) << "the echo is always queued in time";
  EXPECT_GT(c.received, 40u);
  EXPECT_NE(c.connected_ms, call_report_no_time);
}

// A greeting of five blocks and no echo: every block due after them finds
// the queue empty.
TEST_F(live_report_test, an_application_that_writes_too_little_shows_in_the_late_count) {
  line_plan plan;
  plan.echo = false;
  plan.greeting.assign(5 * 320, 0x10);
  start(scenario(one_offered_call(1000)), plan);
  observe();
  ASSERT_TRUE(board_done());
  const std::vector<call_report> got = seen.ended();
  const json r = finish();
  ASSERT_EQ(got.size(), 1u);
  const call_report& c = got[0];
  EXPECT_EQ(c.written, 5u) << "five blocks of 320 bytes";
  EXPECT_EQ(c.handed, 5u);
  EXPECT_EQ(c.handed, r["calls"][0]["blocks_out"].get<uint32_t>());
  EXPECT_EQ(c.late, c.received - 5) << "each block after the greeting was due with none queued";
}

}  // namespace
}  // namespace live_test
