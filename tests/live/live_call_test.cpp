// Calls end to end on the live board: offered, overloaded, hung up by the far
// end, dialled to numbers that do not answer.
#include "live_fixture.h"

namespace live_test {
namespace {

// Byte i is 0x80 + 7i modulo 256, a pattern that repeats after 256 bytes, not after a 320-byte
// block. Successive blocks start with 0x80, 0x40, 0x00 and 0xC0, so a greeting with neighbouring
// blocks swapped or repeated does not compare equal; only the fifth block matches the first again.
std::vector<uint8_t> greeting_bytes(std::size_t n) {
  std::vector<uint8_t> g(n);
  for (std::size_t i = 0; i < n; ++i) g[i] = static_cast<uint8_t>(0x80 + i * 7);
  return g;
}

// The far end has no hangup_after_ms, so the call can end only from our side, which the missing
// disconnect and the report's ending both confirm.
TEST_F(live_board_test, offered_call_through_greeting_echo_digits_and_hangup) {
  line_plan plan;
  plan.greeting = greeting_bytes(5 * 320);
  start(scenario({{"far_ends", {{"caller", {{"dtmf", {{{"at_ms", 600}, {"digits", "42#"}}}}, {"check_echo", true}}}}},
                  {"offered", {{{"count", 1}, {"caller", "0301"}, {"far_end", "caller"}}}}}),
        plan);
  // Wait before reading the listener: its counts change as long as the call runs.
  ASSERT_TRUE(board_done());
  EXPECT_EQ(listener(0).incoming, 1);
  EXPECT_EQ(listener(0).digits(), "42#");
  EXPECT_EQ(listener(0).disconnected, 0);  // we hung up: no disconnect notification
  EXPECT_EQ(line(0)->get_state(), state_idle);

  const json r = finish();
  EXPECT_EQ(r["offered"], 1);
  EXPECT_EQ(r["answered"], 1);
  EXPECT_EQ(r["rejected"], 0);
  const json c = call_where(r, "number", "0301");
  EXPECT_EQ(c["end"], "our side hung up");
  EXPECT_EQ(c["digits_pressed"], "42#");
  EXPECT_EQ(c["digits_reported"], "42#");
  EXPECT_EQ(c["echo"], "ok");  // heard the greeting, then exactly itself
  EXPECT_EQ(c["echo_canceller"], true);
  EXPECT_GT(c["blocks_in"].get<int>(), 20);
  EXPECT_EQ(r["echo_failed"], 0);
}

// Ten offers 1 ms apart all arrive within about 9 ms, long before the first answered caller hangs
// up at 500 ms. No channel is freed in time for a later offer, so four calls are answered and the
// other six closed.
TEST_F(live_board_test, more_offered_calls_than_channels_close_the_rest) {
  start(scenario({{"far_ends", {{"caller", {{"hangup_after_ms", 500}}}}},
                  {"offered", {{{"count", 10}, {"every_ms", 1}, {"far_end", "caller"}}}}}));
  ASSERT_TRUE(board_done());
  int incoming = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    incoming += listener(i).incoming;
    EXPECT_EQ(listener(i).disconnected, 1);
    EXPECT_EQ(listener(i).last_reason, 1);  // offered calls end with reason 1
  }
  // With one disconnect on each channel as well, a sum of four shows that no channel took a second
  // call.
  EXPECT_EQ(incoming, 4);
  const json r = finish();
  EXPECT_EQ(r["offered"], 10);
  EXPECT_EQ(r["answered"], 4);
  EXPECT_EQ(r["rejected"], 6);
  EXPECT_EQ(r["endings"]["rejected"], 6);
  EXPECT_EQ(r["endings"]["far end hung up"], 4);
}

// A board that runs for long keeps only the latest closed calls' records:
// the totals count them all, the list holds the last report_calls.
TEST_F(live_board_test, report_lists_only_the_latest_closed_calls) {
  // Each call hangs up after 100 ms and the next comes 300 ms after the one before, so they close
  // in the order offered. {n} becomes the call's number counted from 1, which makes the last two
  // 03014 and 03015.
  start(scenario({{"report_calls", 2},
                  {"far_ends", {{"caller", {{"hangup_after_ms", 100}}}}},
                  {"offered", {{{"count", 5}, {"every_ms", 300}, {"caller", "0301{n}"}, {"far_end", "caller"}}}}}));
  ASSERT_TRUE(board_done());
  const json r = finish();
  EXPECT_EQ(r["offered"], 5);
  EXPECT_EQ(r["calls_closed"], 5);
  // Must stop the test on failure: the lines below index both entries.
  ASSERT_EQ(r["calls"].size(), 2u);
  EXPECT_EQ(r["calls"][0]["number"], "03014");
  EXPECT_EQ(r["calls"][1]["number"], "03015");
}

TEST_F(live_board_test, far_end_hangs_up_mid_stream) {
  start(scenario({{"far_ends", {{"caller", {{"hangup_after_ms", 300}, {"check_echo", true}}}}},
                  {"offered", {{{"count", 1}, {"far_end", "caller"}}}}}));
  ASSERT_TRUE(board_done());
  EXPECT_EQ(listener(0).disconnected, 1);
  EXPECT_EQ(listener(0).last_reason, 1);
  // A block of 160 samples at 8 kHz lasts 20 ms, so 300 ms hold about 15; the bound leaves some
  // slack.
  EXPECT_GT(listener(0).audio.load(), 10u);
  EXPECT_EQ(line(0)->get_state(), state_idle);
  const json r = finish();
  const json c = r["calls"][0];
  EXPECT_EQ(c["end"], "far end hung up");
  EXPECT_EQ(c["echo"], "ok");
  EXPECT_EQ(c["blocks_out"], c["blocks_in"]);  // one echoed block per block received
}

// A dialled call without streaming: the board's cause word decides the
// reason (1 with a cause, 2 without).
struct dial_case {
  // Becomes part of the gtest case name, so it may hold only letters, digits and underscores.
  const char* name;
  const char* number;
  const char* end;
  int reason;
};

// live_board_test is already a gtest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class dialled_number : public live_board_test, public ::testing::WithParamInterface<dial_case> {};

TEST_P(dialled_number, ends_with_matching_disconnect) {
  const dial_case& c = GetParam();
  line_plan quiet;
  quiet.stream = false;
  start(scenario({{"far_ends",
                   {{"busy", {{"outcome", "busy"}, {"ring_ms", 200}}},
                    {"absent", {{"outcome", "no_answer"}, {"ring_ms", 3000}}},
                    {"brief", {{"ring_ms", 100}, {"hangup_after_ms", 200}}}}},
                  {"dialled", {{"555", "busy"}, {"556", "absent"}, {"557", "brief"}}}}),
        quiet);
  // Returns 0 even for 999, which the scenario does not list: the failure arrives later as a
  // disconnect, not as a dial error.
  ASSERT_EQ(line(0)->dial(c.number), 0u);
  ASSERT_TRUE(board_done());
  EXPECT_EQ(listener(0).disconnected, 1);
  EXPECT_EQ(listener(0).last_reason, c.reason);
  EXPECT_EQ(line(0)->get_state(), state_idle);
  const json r = finish();
  ASSERT_EQ(r["calls"].size(), 1u);
  EXPECT_EQ(r["calls"][0]["end"], c.end);
  EXPECT_EQ(r["dialled"], 1);
}

INSTANTIATE_TEST_SUITE_P(outcomes, dialled_number,
                         ::testing::Values(dial_case{"busy", "555", "busy", 1},
                                           dial_case{"no_answer", "556", "no answer", 1},
                                           dial_case{"unknown", "999", "unknown number", 1},
                                           dial_case{"far_end_clears", "557", "far end hung up", 2}),
                         [](const ::testing::TestParamInfo<dial_case>& test_info) { return std::string(test_info.param.name); });

}  // namespace
}  // namespace live_test
