// Scenario files: what a valid one gives, and the message a faulty one gets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "sim/live_scenario.h"

namespace {

using dssdk_sim::live::parse_scenario;

TEST(scenario, keys_over_the_defaults) {
  const auto s = parse_scenario(R"({
    "clock": "virtual",
    "audio": {"block_bytes": 640, "period_ms": 40},
    "line_devices": [{"channels": 8, "count": 2}, {"channels": 4, "usable": false}],
    "far_ends": {"c": {"dtmf": [{"at_ms": 5, "digits": "1#"}], "hangup_after_ms": 100}},
    "offered": [{"count": 3, "far_end": "c"}],
    "dialled": {"555": "c"}})");
  EXPECT_EQ(s.clock, dssdk_sim::live::clock_kind::virtual_time);
  EXPECT_EQ(s.audio.block_bytes, 640u);
  EXPECT_EQ(s.audio.period_ms, 40u);
  ASSERT_EQ(s.devices.size(), 3u);
  EXPECT_EQ(s.devices[1].channels, 8u);
  EXPECT_EQ(s.devices[2].usable, 0u);
  EXPECT_EQ(s.far_ends.at("c").hangup_after_ms, 100);
  EXPECT_EQ(s.far_end_for_number("555"), &s.far_ends.at("c"));
  EXPECT_EQ(s.far_end_for_number("556"), nullptr);  // "dialled" replaces the default "*"
}

struct faulty {
  const char* name;
  const char* json;
  const char* message;
};

class faulty_scenario : public ::testing::TestWithParam<faulty> {};

TEST_P(faulty_scenario, is_refused_with_a_message_naming_the_entry) {
  try {
    parse_scenario(GetParam().json);
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr(GetParam().message));
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, faulty_scenario,
    ::testing::Values(faulty{"not_json", "{", "not JSON"},
                      faulty{"unknown_key", R"({"clocks": "real"})", "unknown key \"clocks\""},
                      faulty{"clock", R"({"clock": "fast"})", "clock: \"fast\" is not real or virtual"},
                      faulty{"block_size", R"({"audio": {"block_bytes": 642}})", "audio.block_bytes"},
                      faulty{"negative", R"({"far_ends": {"a": {"ring_ms": -1}}})", "far_ends.a.ring_ms"},
                      faulty{"digit", R"({"far_ends": {"a": {"dtmf": [{"digits": "1x"}]}}})", "'x' is not a DTMF digit"},
                      faulty{"outcome", R"({"far_ends": {"a": {"outcome": "maybe"}}})", "far_ends.a.outcome"},
                      faulty{"far_end", R"({"offered": [{"far_end": "nobody"}]})", "no far end named \"nobody\""}),
    [](const ::testing::TestParamInfo<faulty>& info) { return std::string(info.param.name); });

}  // namespace
