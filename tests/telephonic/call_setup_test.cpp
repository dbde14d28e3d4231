// Placing and answering calls: the call properties, their order, and what a
// failure at each step leaves behind.
#include <thread>

#include "board_fixture.h"

namespace vx_test {
namespace {

using ::testing::ElementsAreArray;

// Dial's five properties in the order the board must see them. dial_fails expects a prefix of this
// list after a refused property, so the order matters as much as the values. The name call1 is
// fixed in the text, so the list fits only a test's first created call.
const std::vector<std::string> dial_properties_of_call1 = {
    "DivaSetCallProperties(call1, 2, 0, 4)", "DivaSetCallProperties(call1, 1, 0, 4)",
    "DivaSetCallProperties(call1, 113, 5, 4)", "DivaSetCallProperties(call1, 114, 15, 4)",
    "DivaSetCallProperties(call1, 115, 320, 4)"};

class call_setup_test : public channel_board_test {};

TEST_F(call_setup_test, dial_creates_the_call_sets_five_properties_and_dials) {
  EXPECT_EQ(c->dial("0301234"), 0u);
  std::vector<std::string> expected = {"DivaCreateCall(app1, call1)"};
  expected.insert(expected.end(), dial_properties_of_call1.begin(), dial_properties_of_call1.end());
  expected.push_back("DivaDial(call1, \"0301234\")");
  EXPECT_THAT(dssdk_sim::ops(), ElementsAreArray(expected));
  // Entry 0 is the DivaCreateCall just checked, so this is the context the board was given when
  // the call was made.
  void* const first = dssdk_sim::log()[0].context;
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, ctx(c)) << "the call's own context";
  EXPECT_EQ(c->get_state(), state_in_call);
  c->hangup();
  // Every call of the channel gets a context of its own.
  ASSERT_EQ(c->dial("0301234"), 0u);
  // Events find their channel through this context. If the second call reused it, a late event of
  // the call hung up above could be taken for one of the new call.
  EXPECT_NE(ctx(c), first);
  c->hangup();
}

// One step of dial that the board refuses, with what the log must show up to that point.
struct dial_failure {
  const char* name;
  const char* op;
  // Used up one per call of op, in order: {0, 77} accepts the first property and refuses the
  // second.
  std::vector<DivaResult> results;  // programmed for op
  // The refused property counts too, because the board logs it before answering: second_property
  // has 2 although only one was accepted.
  std::size_t properties_set;       // properties in the log before the failure shows
  bool call_created;
  friend void PrintTo(const dial_failure& c, std::ostream* os) { *os << c.name; }
};

class dial_fails : public call_setup_test, public ::testing::WithParamInterface<dial_failure> {};

TEST_P(dial_fails, returns_the_code_and_leaves_the_channel_idle) {
  const dial_failure& f = GetParam();
  // Each row ends its results in 77, so getting 77 back shows that dial passes up the board's own
  // code from whichever step failed.
  dssdk_sim::set_results(f.op, f.results);
  EXPECT_EQ(c->dial("1"), 77u);
  EXPECT_EQ(c->get_state(), state_idle);

  std::vector<std::string> expected = {f.call_created ? "DivaCreateCall(app1, call1)"
                                                      : "DivaCreateCall(app1, null)"};
  if (f.call_created) {
    // For second_property this copies properties 2 and 1, and with the close below the full log is
    // create, two properties, DivaCloseCall.
    expected.insert(expected.end(), dial_properties_of_call1.begin(),
                    dial_properties_of_call1.begin() + f.properties_set);
    // Only the row that fails in DivaDial gets as far as dialling. The std::string makes this a
    // comparison of text, not of two pointers.
    if (std::string(f.op) == "DivaDial") expected.push_back("DivaDial(call1, \"1\")");
    // Dial closes its failed call directly, without the DTMF and voice-file steps that hangup
    // takes first.
    expected.push_back("DivaCloseCall(call1)");
  }
  EXPECT_THAT(dssdk_sim::ops(), ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(
    each_step, dial_fails,
    ::testing::Values(dial_failure{"create_call", "DivaCreateCall", {77}, 0, false},
                      dial_failure{"first_property", "DivaSetCallProperties", {77}, 1, true},
                      dial_failure{"second_property", "DivaSetCallProperties", {0, 77}, 2, true},
                      dial_failure{"last_property", "DivaSetCallProperties", {0, 0, 0, 0, 77}, 5,
                                   true},
                      dial_failure{"dial", "DivaDial", {77}, 5, true}),
    [](const ::testing::TestParamInfo<dial_failure>& test_info) { return test_info.param.name; });

TEST_F(call_setup_test, a_failed_create_keeps_the_call_already_held) {
  ASSERT_EQ(c->dial("1"), 0u);
  dssdk_sim::clear_log();
  dssdk_sim::set_results("DivaCreateCall", {3});
  EXPECT_EQ(c->dial("2"), 3u);
  // No DivaCloseCall here: the old call is given up only once its replacement exists, so a refused
  // create costs the channel nothing.
  EXPECT_THAT(dssdk_sim::ops(), ElementsAre("DivaCreateCall(app1, null)"));
  EXPECT_EQ(c->get_state(), state_in_call);
  c->hangup();
  // The last entry after hangup is the close, so its handle is that of the call kept through the
  // failed dial.
  EXPECT_EQ(dssdk_sim::close_count(dssdk_sim::log().back().handle), 1u);
}

TEST_F(call_setup_test, dial_on_a_busy_channel_closes_the_old_call_before_the_first_property) {
  ASSERT_EQ(c->dial("1"), 0u);
  // Hangup would reset the tag to 0, so a tag still at 5 after the second dial shows that the
  // replacement does not go through hangup.
  c->set_tag(5);
  dssdk_sim::clear_log();
  ASSERT_EQ(c->dial("2"), 0u);
  const std::vector<std::string> ops = dssdk_sim::ops();
  // Stops the test here if the log is too short for the indexing below.
  ASSERT_GE(ops.size(), 3u);
  EXPECT_EQ(ops[0], "DivaCreateCall(app1, call2)");
  // Closed at once, without the DTMF and voice-file steps of hangup.
  EXPECT_EQ(ops[1], "DivaCloseCall(call1)");
  EXPECT_EQ(ops[2], "DivaSetCallProperties(call2, 2, 0, 4)");
  EXPECT_EQ(imp(c)->get_tag(), 5u) << "dial leaves the tag alone";
  c->hangup();
}

// answer on a channel holding a call: the three answer properties, then
// DivaAnswer with the call's own context.
TEST_F(call_setup_test, answer_sets_three_properties_then_answers) {
  ASSERT_EQ(c->dial("1"), 0u);
  dssdk_sim::clear_log();
  EXPECT_EQ(c->answer(), 0u);
  // These are the last three of dial's five properties with the same values; properties 2 and 1
  // are not set when answering.
  EXPECT_THAT(dssdk_sim::ops(),
              ElementsAre("DivaSetCallProperties(call1, 113, 5, 4)",
                          "DivaSetCallProperties(call1, 114, 15, 4)",
                          "DivaSetCallProperties(call1, 115, 320, 4)", "DivaAnswer(call1, 0)"));
  EXPECT_EQ(dssdk_sim::log().back().context, ctx(c));
  c->hangup();
}

// The two refusals end differently: a refused DivaAnswer leaves the call with the channel, while a
// refused property closes it. The first half must therefore keep call1 for the second half to use.
TEST_F(call_setup_test, answer_failures) {
  ASSERT_EQ(c->dial("1"), 0u);
  dssdk_sim::set_results("DivaAnswer", {12});
  EXPECT_EQ(c->answer(), 12u);
  EXPECT_EQ(c->get_state(), state_in_call) << "a refused answer keeps the call";

  dssdk_sim::clear_log();
  // 113 is accepted and 114 refused with 13, so neither 115 nor DivaAnswer may appear in the log.
  dssdk_sim::set_results("DivaSetCallProperties", {0, 13});
  EXPECT_EQ(c->answer(), 13u);
  EXPECT_THAT(dssdk_sim::ops(),
              ElementsAre("DivaSetCallProperties(call1, 113, 5, 4)",
                          "DivaSetCallProperties(call1, 114, 15, 4)", "DivaCloseCall(call1)"));
  EXPECT_EQ(c->get_state(), state_idle);
}

TEST_F(call_setup_test, answer_without_a_call_hands_the_board_a_null_handle) {
  // The board refuses the first call property of the null handle (1), and
  // answer passes that up without going on.
  EXPECT_EQ(c->answer(), 1u);
  // The log stops at the refused property: no DivaAnswer, and no DivaCloseCall either, as there is
  // no call to close.
  EXPECT_THAT(dssdk_sim::ops(), ElementsAre("DivaSetCallProperties(null, 113, 5, 4)"));
  EXPECT_EQ(c->get_state(), state_idle);

  // Another code the board gives for it comes back unchanged.
  dssdk_sim::clear_log();
  dssdk_sim::set_results("DivaSetCallProperties", {21});
  EXPECT_EQ(c->answer(), 21u);
  EXPECT_THAT(dssdk_sim::ops(), ElementsAre("DivaSetCallProperties(null, 113, 5, 4)"));
}

// A call replaced while it is being set up is closed without being dialled
// or answered: nobody's number rings only to be dropped at once.
TEST_F(call_setup_test, a_dial_replaced_during_its_properties_is_never_dialled) {
  bool replaced = false;
  dssdk_sim::set_hook("DivaSetCallProperties", [&](const dssdk_sim::board_call&) {
    // The second dial sets properties too and so enters this hook again. Without the flag, set
    // before the thread starts, each nested dial would start another.
    if (replaced) return;
    replaced = true;
    // The join makes the second dial finish while the first is still inside its first property
    // call. Dial must hold no lock there that another dial needs, or the join would never return.
    std::thread([this] { EXPECT_EQ(c->dial("2"), 0u); }).join();
  });
  EXPECT_EQ(c->dial("1"), 0u) << "as if the other dial had come just after";
  dssdk_sim::set_hook("DivaSetCallProperties", nullptr);
  std::vector<std::string> dials;
  for (const std::string& op : dssdk_sim::ops())
    if (op.rfind("DivaDial(", 0) == 0) dials.push_back(op);
  EXPECT_THAT(dials, ElementsAre("DivaDial(call2, \"2\")"));
  // Entry 0 is the creation of the first dial's call, the one that was replaced.
  EXPECT_EQ(dssdk_sim::close_count(dssdk_sim::log()[0].handle), 1u);
  EXPECT_EQ(c->get_state(), state_in_call);
  c->hangup();
}

TEST_F(call_setup_test, an_offered_call_replaced_during_its_answer_is_never_answered) {
  recording_listener heard;
  c->set_listener(&heard);  // a channel takes offered calls only with a listener
  void* offered = dssdk_sim::offer_call();
  bool replaced = false;
  dssdk_sim::set_hook("DivaSetCallProperties", [&](const dssdk_sim::board_call& call) {
    // Properties of the dialled call come through this hook as well; comparing handles lets only
    // the offered call trigger the dial.
    if (replaced || call.handle != offered) return;
    replaced = true;
    std::thread([this] { EXPECT_EQ(c->dial("2"), 0u); }).join();
  });
  // Event 0 carries the handle of the offered call itself, whereas later events carry a call's
  // context.
  ASSERT_TRUE(dssdk_sim::fire(0, offered));
  dssdk_sim::set_hook("DivaSetCallProperties", nullptr);
  for (const dssdk_sim::board_call& entry : dssdk_sim::log())
    EXPECT_NE(entry.op, "DivaAnswer") << "the caller is not answered and dropped";
  EXPECT_EQ(dssdk_sim::close_count(offered), 1u);
  EXPECT_EQ(c->get_state(), state_in_call) << "the dial keeps the channel";
  // A mark left over from the offered call would make the dialled call's connect reach the
  // listener as an incoming one.
  EXPECT_FALSE(imp(c)->is_incoming());
  c->hangup();
}

}  // namespace
}  // namespace vx_test
