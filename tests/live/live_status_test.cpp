// The board's running status: counts and time only, read in one short step
// that looks at no call's record, so its cost does not grow with the run.
// Here: a run that keeps 3 records of 60 calls, and a status that still
// counts every call and agrees with the full report.
#include <gtest/gtest.h>

#include <type_traits>

#include "live_fixture.h"
#include "sim/dssdk_live.h"

namespace live_test {
namespace {

// A fixed record: no pointer, no list, nothing that could hold a call's record.
static_assert(std::is_trivially_copyable<dssdk_live_status>::value, "the status is plain data");
static_assert(sizeof(dssdk_live_status) % sizeof(uint64_t) == 0, "no tail padding to lose");

dssdk_live_status read_status() {
  dssdk_live_status s{};
  s.size = sizeof s;
  EXPECT_EQ(dssdk_live_read_status(&s), 0);
  return s;
}

TEST_F(live_board_test, status_counts_every_call_without_their_records) {
  dssdk_live_status wrong{};
  wrong.size = 8;
  EXPECT_EQ(dssdk_live_read_status(&wrong), 1) << "a size not this one is refused";
  EXPECT_EQ(dssdk_live_read_status(nullptr), 1);

  start(scenario({{"report_calls", 3},
                  {"far_ends", {{"caller", {{"dtmf", {{{"at_ms", 100}, {"digits", "1#"}}}}, {"hangup_after_ms", 400}}}}},
                  {"offered", {{{"count", 60}, {"every_ms", 100}, {"far_end", "caller"}}}}}));
  ASSERT_TRUE(eventually([] { return read_status().done != 0; }));
  const dssdk_live_status s = read_status();
  const json r = report();
  EXPECT_EQ(r["calls"].size(), 3u);
  EXPECT_EQ(s.calls_closed, 60u);
  EXPECT_EQ(s.running, 1u);
  for (const auto& field : {std::make_pair("offered", s.offered), std::make_pair("answered", s.answered),
                            std::make_pair("connected", s.connected), std::make_pair("blocks_in", s.blocks_in),
                            std::make_pair("blocks_out", s.blocks_out), std::make_pair("blocks_sent", s.blocks_sent),
                            std::make_pair("digits_pressed", s.digits_pressed),
                            std::make_pair("calls_closed", s.calls_closed),
                            std::make_pair("calls_active", s.calls_active),
                            std::make_pair("open_calls", s.open_calls)})
    EXPECT_EQ(r[field.first].get<uint64_t>(), field.second) << field.first;
  EXPECT_EQ(r["digit_strings"]["1#"], 60) << "counted for every call, records or not";
  EXPECT_DOUBLE_EQ(r["board_seconds"].get<double>(), s.board_seconds);

  const json final_report = finish();
  const dssdk_live_status after = read_status();
  EXPECT_EQ(after.running, 0u);
  EXPECT_EQ(after.open_calls, 0u);
  EXPECT_EQ(after.registered, 0u);
  EXPECT_EQ(after.violations, 0u);
  EXPECT_EQ(after.calls_closed, final_report["calls_closed"].get<uint64_t>());
}

}  // namespace
}  // namespace live_test
