// Scenario files: what a valid one gives, and the message a faulty one gets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "sim/live_scenario.h"

namespace {

using dssdk_sim::live::parse_scenario;

// A scenario names only what it changes. The sample rate is not given here and stays at its
// default of 8000 Hz, and the checks below depend on that.
TEST(scenario, keys_over_the_defaults) {
  // block_bytes and period_ms have to change together, because the parser refuses a block that
  // does not fit the line: 8000 Hz x 2 bytes x 40 ms / 1000 = 640. The far ends "c" and "t" are
  // declared because "offered" and "dialled" may only name a far end that exists.
  const auto s = parse_scenario(R"({
    "clock": "virtual",
    "audio": {"block_bytes": 640, "period_ms": 40},
    "line_devices": [{"channels": 8, "count": 2}, {"channels": 4, "usable": false}],
    "far_ends": {"c": {"dtmf": [{"at_ms": 5, "digits": "1#"}], "hangup_after_ms": 100},
                 "t": {"tone_hz": 3999}},
    "offered": [{"count": 3, "far_end": "c"}],
    "dialled": {"555": "c"}})");
  EXPECT_EQ(s.clock, dssdk_sim::live::clock_kind::virtual_time);
  EXPECT_EQ(s.audio.block_bytes, 640u);
  EXPECT_EQ(s.audio.period_ms, 40u);
  // Two entries give three devices: "count": 2 is expanded into two equal devices, and an entry
  // without a count gives one. Index 1 is therefore the second 8-channel device, and index 2 the
  // unusable one.
  ASSERT_EQ(s.devices.size(), 3u);
  EXPECT_EQ(s.devices[1].channels, 8u);
  EXPECT_EQ(s.devices[2].usable, 0u);
  EXPECT_EQ(s.far_ends.at("c").hangup_after_ms, 100);
  // Addresses are compared, not contents: the lookup must point into the scenario's own far_ends
  // map, so its result is good only as long as s lives.
  EXPECT_EQ(s.far_end_for_number("555"), &s.far_ends.at("c"));
  EXPECT_EQ(s.far_end_for_number("556"), nullptr);  // "dialled" replaces the default "*"
  EXPECT_EQ(s.far_ends.at("t").tone_hz, 3999u);       // just below half the sample rate
}

// A dialled number goes to the rule whose number is its longest prefix;
// "*" takes what no other rule does.
struct dialled_case {
  const char* number;
  // Must be a key of far_ends in the test's scenario, since the test looks it up with at(), which
  // throws on an unknown name.
  const char* far_end;
};

class dialled_rule : public ::testing::TestWithParam<dialled_case> {};

TEST_P(dialled_rule, is_the_longest_prefix_else_any) {
  // The rules stand in no order of length on purpose: taking the first match as written would send
  // 03021234 to "long", because 03021 comes before the full number.
  const auto s = parse_scenario(R"({
    "far_ends": {"short": {}, "long": {}, "exact": {}, "other": {}},
    "dialled": {"03021": "long", "0302": "short", "*": "other", "03021234": "exact"}})");
  // Checked with ASSERT because the next line dereferences the rule. With a "*" rule present, no
  // number may come back without one.
  const auto* rule = s.rule_for_number(GetParam().number);
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->far_end, GetParam().far_end);
  // The two lookups must agree: the rule gives the far end's name, and this one gives the entry
  // stored under that name.
  EXPECT_EQ(s.far_end_for_number(GetParam().number), &s.far_ends.at(GetParam().far_end));
}

// 0302199 begins with both 0302 and 03021, and five digits beat four. 0302999 differs from 03021
// at the fifth digit, so only 0302 is left. 030 is itself the start of the rules, which does not
// count as a match, so it falls to "*".
INSTANTIATE_TEST_SUITE_P(cases, dialled_rule,
                         ::testing::Values(dialled_case{"03021234", "exact"},
                                           dialled_case{"030212345", "exact"},  // the exact rule is a prefix too
                                           dialled_case{"0302199", "long"},     // the longer of two prefixes
                                           dialled_case{"0302999", "short"},
                                           dialled_case{"0302", "short"},
                                           dialled_case{"030", "other"},        // shorter than every rule
                                           dialled_case{"0401", "other"}));

struct faulty {
  // Becomes the end of the test's name, so it must be unique in the list and hold only letters,
  // digits and underscores.
  const char* name;
  // Kept as raw text so that it can hold what a built JSON object could not, such as a repeated
  // key or a lone brace.
  const char* json;
  // Only a part of the whole message. It also fixes which check speaks first: 321 is odd and does
  // not fit the default block of 320 either, and the message expected is the one about evenness.
  const char* message;
};

class faulty_scenario : public ::testing::TestWithParam<faulty> {};

// Only std::runtime_error and types derived from it are caught; an exception of another type
// escapes the body and fails the test.
TEST_P(faulty_scenario, is_refused_with_a_message_naming_the_entry) {
  try {
    parse_scenario(GetParam().json);
    // Reached only if the parser did not throw. FAIL records the failure and returns, so it never
    // enters the catch below.
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr(GetParam().message));
  }
}

// Sums behind the audio cases: with the default 20 ms period, 16000 Hz needs 640 bytes, so the
// default 320 is refused; 11025 x 2 x 10 / 1000 is 220.5. tone_above_half_rate sets a fitting
// block so that the tone is the only fault. The tone limit is strict: 4000 is refused here, while
// 3999 passes above. 4294967296 is one past the largest 32-bit value. A key is a duplicate only
// within one object: "digits" or "count" in neighbouring array elements is no clash, and elements
// are numbered from 0.
INSTANTIATE_TEST_SUITE_P(
    cases, faulty_scenario,
    ::testing::Values(faulty{"not_json", "{", "not JSON"},
                      faulty{"unknown_key", R"({"clocks": "real"})", "unknown key \"clocks\""},
                      faulty{"clock", R"({"clock": "fast"})", "clock: \"fast\" is not real, virtual or stepped"},
                      faulty{"negative", R"({"far_ends": {"a": {"ring_ms": -1}}})", "far_ends.a.ring_ms"},
                      faulty{"digit", R"({"far_ends": {"a": {"dtmf": [{"digits": "1x"}]}}})", "'x' is not a DTMF digit"},
                      faulty{"outcome", R"({"far_ends": {"a": {"outcome": "maybe"}}})", "far_ends.a.outcome"},
                      faulty{"far_end", R"({"offered": [{"far_end": "nobody"}]})", "no far end named \"nobody\""},
                      faulty{"duplicate_top", R"({"clock": "real", "clock": "virtual"})",
                             "scenario: duplicate key \"clock\""},
                      faulty{"duplicate_far_end", R"({"far_ends": {"a": {}, "a": {"ring_ms": 1}}})",
                             "scenario: far_ends: duplicate key \"a\""},
                      faulty{"duplicate_after_array",
                             R"({"far_ends": {"a": {"dtmf": [{"digits": "1"}, {"digits": "2"}], "dtmf": []}}})",
                             "scenario: far_ends.a: duplicate key \"dtmf\""},
                      faulty{"duplicate_in_array", R"({"offered": [{"count": 1}, {"count": 1, "count": 2}]})",
                             "scenario: offered[1]: duplicate key \"count\""},
                      faulty{"duplicate_deep", R"({"faults": {"events": {"only": [4, 5], "only": [11]}}})",
                             "scenario: faults.events: duplicate key \"only\""},
                      faulty{"duplicate_number", R"({"dialled": {"0302": "voice", "0302": "caller"}})",
                             "scenario: dialled: duplicate key \"0302\""},
                      faulty{"empty_number", R"({"dialled": {"": "voice"}})", "scenario: dialled: an empty number"},
                      faulty{"wav_and_tone", R"({"far_ends": {"a": {"wav": "a.wav", "tone_hz": 440}}})",
                             "scenario: far_ends.a: \"wav\" and \"tone_hz\" exclude each other"},
                      faulty{"tone_at_half_rate", R"({"far_ends": {"a": {"tone_hz": 4000}}})",
                             "scenario: far_ends.a.tone_hz: 4000 Hz is not below half the sample rate (8000 Hz)"},
                      faulty{"tone_above_half_rate",
                             R"({"audio": {"sample_rate": 16000, "block_bytes": 640}, "far_ends": {"a": {"tone_hz": 9000}}})",
                             "far_ends.a.tone_hz: 9000 Hz is not below half the sample rate (16000 Hz)"},
                      // The format: 16-bit mono, block_bytes = sample_rate x 2 x period_ms / 1000.
                      faulty{"block_twice_the_rate", R"({"audio": {"block_bytes": 640, "period_ms": 20}})",
                             "audio.block_bytes: 640 does not fit the line: block_bytes must be sample_rate x 2 x "
                             "period_ms / 1000 (16-bit mono): 8000 Hz x 2 x 20 ms / 1000 = 320"},
                      faulty{"rate_without_its_block", R"({"audio": {"sample_rate": 16000}})",
                             "audio.block_bytes: 320 does not fit the line"},
                      faulty{"no_whole_bytes", R"({"audio": {"sample_rate": 11025, "period_ms": 10}})",
                             "audio: block_bytes must be sample_rate x 2 x period_ms / 1000 (16-bit mono): 11025 Hz x 2 "
                             "x 10 ms / 1000 is not a whole number of bytes"},
                      faulty{"odd_block", R"({"audio": {"block_bytes": 321}})", "audio.block_bytes: must be even"},
                      faulty{"block_too_large", R"({"audio": {"block_bytes": 642}})",
                             "audio.block_bytes: must be a whole number from 2 to 640"},
                      // Numbers: the rule broken and the key.
                      faulty{"huge", R"({"answer_delay_ms": 1e12})",
                             "scenario: answer_delay_ms: must be a whole number from 0 to 4294967295"},
                      faulty{"enormous", R"({"far_ends": {"a": {"ring_ms": 1e300}}})",
                             "scenario: far_ends.a.ring_ms: must be a whole number from 0 to 4294967295"},
                      faulty{"fraction", R"({"offered": [{"count": 2.5}]})",
                             "scenario: offered[0].count: must be a whole number from 0 to 4294967295"},
                      faulty{"too_large", R"({"dtmf_gap_ms": 4294967296})",
                             "scenario: dtmf_gap_ms: must be a whole number from 0 to 4294967295"},
                      faulty{"period_zero", R"({"audio": {"period_ms": 0}})",
                             "scenario: audio.period_ms: must be a whole number from 1 to 1000"}),
    [](const ::testing::TestParamInfo<faulty>& test_info) { return std::string(test_info.param.name); });

}  // namespace
