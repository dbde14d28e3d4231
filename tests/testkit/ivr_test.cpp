// The cookbook's IVR (examples/cookbook/ivr_menu.h) on the test kit's
// board: the caller's first digit cuts the prompt short within one block,
// the caller then hears silence until '#', then exactly the reply tone; and
// on the cookbook's own scenario no check of the kit finds anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ivr_menu.h"
#include "vx_diva/testkit/board.h"

namespace {

using virelo::testkit::board;
using virelo::testkit::far_end;
using virelo::testkit::finding;

constexpr double period_ms = 20;
constexpr std::size_t block = cookbook::block_samples;

// The IVR as its program runs it: a line on every channel, a 4 s prompt and
// the 0.4 s reply tone.
struct ivr_application {
  ivr_application(board& b, uint32_t ahead) : prompt(ivr::generated_prompt(4)), reply(cookbook::tone(880.0, 0.4)) {
    for (uint32_t i = 0; i < b.channels(); ++i)
      lines.push_back(std::make_unique<ivr::line>(&b.channel(i), i, prompt, reply, ahead, done));
  }
  // What the lines reported so far.
  std::vector<ivr::call_report> reports() {
    ivr::call_report r;
    while (done.take(r, std::chrono::steady_clock::now())) taken.push_back(r);
    return taken;
  }
  void leave() { lines.clear(); }  // the lines detach themselves: before the board stops
  const std::vector<int16_t> prompt, reply;
  cookbook::mailbox<ivr::call_report> done;
  std::vector<std::unique_ptr<ivr::line>> lines;
  std::vector<ivr::call_report> taken;
};

// How many samples at the start of heard are the start of clip.
std::size_t matching(const std::vector<int16_t>& heard, const std::vector<int16_t>& clip, std::size_t from = 0) {
  std::size_t n = 0;
  while (from + n < heard.size() && n < clip.size() && heard[from + n] == clip[n]) ++n;
  return n;
}

class ivr_on_the_kit : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ivr_on_the_kit, the_first_digit_stops_the_prompt_within_one_block_and_the_caller_hears_the_reply_after_hash) {
  const uint32_t ahead = GetParam();
  board b(R"({"line_devices": [{"channels": 2}]})");
  ivr_application ivr(b, ahead);
  far_end caller = b.offer("0301000001");
  b.advance(1000);
  const double connected = caller.record().connected_at_ms;
  ASSERT_GE(connected, 0);
  ASSERT_EQ(matching(caller.heard(), ivr.prompt, block), caller.heard().size() - block)
      << "after one silent period, the prompt, sample for sample";

  caller.press("1");
  ASSERT_TRUE(b.run_until([&] { return caller.record().digits_reported == "1"; }, 1000));
  const double digit_at = b.now_ms();
  b.advance(1000);

  // Blocks heard up to the digit, and the prompt after it: one block at
  // most (the one already at the board), then silence.
  const std::vector<int16_t> heard = caller.heard();
  const auto periods_by_digit = static_cast<std::size_t>((digit_at - connected) / period_ms);
  const std::size_t prompt_heard = matching(heard, ivr.prompt, block);
  EXPECT_GE(prompt_heard, (periods_by_digit - 1) * block) << "the prompt played until the digit";
  EXPECT_LE(prompt_heard, periods_by_digit * block) << "the prompt stopped within one block of the digit";
  EXPECT_EQ(prompt_heard % block, 0u);
  for (std::size_t i = block + prompt_heard; i < heard.size(); ++i) ASSERT_EQ(heard[i], 0) << "silence, sample " << i;

  caller.press("#");
  ASSERT_TRUE(b.run_until([&] { return caller.record().closed(); }, 3000)) << "the IVR hangs up after its reply";
  const std::vector<int16_t> after = caller.heard();
  // The reply starts with a block after the silent ones (its first sample
  // is a zero too).
  std::size_t reply_at = block + prompt_heard;
  while (reply_at + block <= after.size() &&
         std::all_of(after.begin() + static_cast<std::ptrdiff_t>(reply_at),
                     after.begin() + static_cast<std::ptrdiff_t>(reply_at + block), [](int16_t v) { return v == 0; }))
    reply_at += block;
  EXPECT_EQ(matching(after, ivr.reply, reply_at), ivr.reply.size()) << "the whole reply, sample for sample";
  EXPECT_EQ(after.size(), reply_at + ivr.reply.size()) << "and nothing after it";

  // The IVR's own account agrees with what the caller heard.
  const std::vector<ivr::call_report> reports = ivr.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].barge_in);
  EXPECT_EQ(reports[0].digits, "1");
  EXPECT_EQ(reports[0].prompt_sent * block, prompt_heard);
  EXPECT_LE(reports[0].dropped, ahead);
  EXPECT_EQ(reports[0].end, "reply sent");
  ivr.leave();
  const std::vector<finding> found = b.stop();
  EXPECT_EQ(found, std::vector<finding>{}) << virelo::testkit::describe(found);
}

INSTANTIATE_TEST_SUITE_P(ahead, ivr_on_the_kit, ::testing::Values(2u, 5u, 12u),
                         [](const ::testing::TestParamInfo<uint32_t>& p) {
                           return "ahead_" + std::to_string(p.param);
                         });

// ivr.json: the first caller interrupts, the second waits for the prompt's
// end, the third interrupts and hangs up.
TEST(ivr_on_the_kit_scenario, the_cookbook_scenario_runs_to_its_end_and_no_check_finds_anything) {
  board b(virelo::testkit::scenario_file{IVR_SCENARIO});
  ivr_application ivr(b, 5);
  ASSERT_TRUE(b.run_until([&] { return ivr.reports().size() == 3; }, 20000));
  b.advance(100);
  std::vector<std::string> digits;
  for (const ivr::call_report& r : ivr.reports()) digits.push_back(r.digits + (r.barge_in ? " barge-in" : ""));
  std::sort(digits.begin(), digits.end());
  EXPECT_EQ(digits, (std::vector<std::string>{"123 barge-in", "4 barge-in", "9"}));
  ivr.leave();
  const std::vector<finding> found = b.stop();
  EXPECT_EQ(found, std::vector<finding>{}) << virelo::testkit::describe(found);
}

}  // namespace
