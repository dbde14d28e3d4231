// A channel's simple operations, hangup, and the operations it hands
// straight to the board.
#include "board_fixture.h"

namespace vx_test {
namespace {


class channel_test : public channel_board_test {
 protected:

  // Dials on c and returns the new call's log name; the log starts empty.
  std::string dial_call() {
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(c->dial("100"), 0u);
    const std::string call = dssdk_sim::name(last_created_call());
    dssdk_sim::clear_log();
    return call;
  }
};

// The flag and the kind are read both idle and in a call, to show that only the state follows the
// call.
TEST_F(channel_test, fixed_answers_in_every_state) {
  EXPECT_EQ(c->get_state(), state_idle);
  EXPECT_FALSE(c->get_flag());
  EXPECT_EQ(c->get_kind(), 2);
  dial_call();
  EXPECT_EQ(c->get_state(), state_in_call);
  EXPECT_FALSE(c->get_flag());
  EXPECT_EQ(c->get_kind(), 2);
}

// Streaming set on an idle channel carries over into the next call, so hangup has to clear it even
// when there is no call to close.
TEST_F(channel_test, hangup_of_an_idle_channel_calls_no_board_operation_but_clears_flags) {
  c->set_tag(7);
  c->enable_streaming();
  c->hangup();
  EXPECT_THAT(dssdk_sim::ops(), IsEmpty());
  EXPECT_EQ(c->get_state(), state_idle);
  EXPECT_EQ(imp(c)->get_tag(), 0u);
  EXPECT_FALSE(imp(c)->is_streaming());
}

TEST_F(channel_test, hangup_stops_reports_and_voice_then_closes_the_call) {
  recording_listener listener;
  c->set_listener(&listener);
  c->set_tag(99);
  c->enable_streaming();
  const std::string call = dial_call();

  c->hangup();
  // The close must come last, since the two steps before it still use the call's handle.
  EXPECT_THAT(dssdk_sim::ops(),
              ElementsAre("DivaReportDTMF(" + call + ", 0)", "DivaStopSendingVoiceFile(" + call + ")",
                          "DivaCloseCall(" + call + ")"));
  EXPECT_EQ(c->get_state(), state_idle);
  EXPECT_EQ(imp(c)->get_tag(), 0u);
  EXPECT_FALSE(imp(c)->is_streaming());
  EXPECT_EQ(imp(c)->get_listener(), &listener) << "hangup keeps the listener";
  EXPECT_THAT(listener.heard(), IsEmpty());

  dssdk_sim::clear_log();
  // The first hangup let go of the call, so a second one finds nothing and cannot close the same
  // handle twice.
  c->hangup();
  EXPECT_THAT(dssdk_sim::ops(), IsEmpty());
}

TEST_F(channel_test, streaming_set_before_dial_lasts_through_the_call) {
  c->enable_streaming();
  dial_call();
  EXPECT_TRUE(imp(c)->is_streaming());
  c->hangup();
  EXPECT_FALSE(imp(c)->is_streaming());
}

// One channel operation that maps to a single board call. The op name serves twice: to program the
// board's result and to build the expected log line.
struct forwarding_case {
  const char* name;
  const char* op;
  std::function<uint32_t(channel*)> call;
  // Starts with its own comma, so that it can follow the handle directly; it is empty for an
  // operation that passes the handle alone.
  std::string args;  // what the log shows after the call handle
  friend void PrintTo(const forwarding_case& c, std::ostream* os) { *os << c.name; }
};

class forwarding : public channel_test, public ::testing::WithParamInterface<forwarding_case> {};

TEST_P(forwarding, passes_the_call_and_arguments_and_returns_the_result) {
  const forwarding_case& f = GetParam();
  // Idle: a null call handle, and the board's answer comes back unchanged.
  dssdk_sim::set_results(f.op, {0x4711});
  // The programmed result is used up here, which is why the same operation returns 0 once the
  // channel has a call.
  EXPECT_EQ(f.call(c), 0x4711u);
  EXPECT_THAT(dssdk_sim::ops(), ElementsAre(std::string(f.op) + "(null" + f.args + ")"));

  const std::string call = dial_call();
  EXPECT_EQ(f.call(c), 0u);
  EXPECT_THAT(dssdk_sim::ops(), ElementsAre(std::string(f.op) + "(" + call + f.args + ")"));
  c->hangup();
}

// The two voice-file rows differ in the flag, which the log shows as 0 for false and 1 for true,
// and in the last number, which must arrive unchanged.
INSTANTIATE_TEST_SUITE_P(
    each_operation, forwarding,
    ::testing::Values(
        forwarding_case{"send_dtmf", "DivaSendDTMF", [](channel* c) { return c->send_dtmf("12#"); },
                        ", \"12#\""},
        forwarding_case{"send_voice_file_once", "DivaSendVoiceFile",
                        [](channel* c) { return c->send_voice_file("a.wav", false, 7); },
                        ", \"a.wav\", 0, 7"},
        forwarding_case{"send_voice_file_continuous", "DivaSendVoiceFile",
                        [](channel* c) { return c->send_voice_file("b.wav", true, 3); },
                        ", \"b.wav\", 1, 3"},
        forwarding_case{"stop_voice_file", "DivaStopSendingVoiceFile",
                        [](channel* c) { return c->stop_voice_file(); }, ""},
        forwarding_case{"enable_dtmf_report", "DivaReportDTMF",
                        [](channel* c) { return c->enable_dtmf_report(); }, ", 1"},
        forwarding_case{"disable_dtmf_report", "DivaReportDTMF",
                        [](channel* c) { return c->disable_dtmf_report(); }, ", 0"}),
    [](const ::testing::TestParamInfo<forwarding_case>& test_info) { return test_info.param.name; });

TEST_F(channel_test, the_last_user_of_a_channel_in_a_call_closes_it_then_stops_the_board) {
  // A channel of its own, in a board session of its own, so that the table's
  // user is its last and the channel holds the session's last share. (The
  // board refuses a registration without a callback: one that ignores every
  // event.)
  e->terminate();
  virelo::telephonic::session_ptr session = virelo::telephonic::board_session::begin();
  ASSERT_EQ(DivaInitialize(), 0u);
  DivaAppHandle app = nullptr;
  ASSERT_EQ(DivaRegister(&app, 4, [](void*, int32_t, void*, uint32_t) {}, nullptr, 0, 0, 640), 0u);
  // Gives the session the registration, so that the session's end also unregisters app.
  session->registered(app);
  // The session is moved, not copied: a share kept in this test would hold the board running past
  // release_from_table, and the last two operations would be missing from the log.
  auto* own = new channel_imp(std::move(session), 0);
  ASSERT_EQ(own->dial("5"), 0u);
  // Both names are taken as text while the call and the registration still exist, as the release
  // below ends both.
  const std::string call = dssdk_sim::name(last_created_call());
  const std::string app_name = dssdk_sim::name(app);
  dssdk_sim::clear_log();

  // This gives up the channel's last user, so own must not be used afterwards.
  own->release_from_table();
  // Unlike hangup, this path closes the call without stopping DTMF reports or voice first. The
  // call has to be closed before its registration goes, and the registration before the board
  // stops.
  EXPECT_THAT(dssdk_sim::ops(), ElementsAre("DivaCloseCall(" + call + ")",
                                            "DivaUnregister(" + app_name + ")", "DivaTerminate()"));
}

TEST_F(channel_test, a_replaced_listener_is_left_alone_and_the_new_one_hears_the_next_event) {
  recording_listener first, second;
  c->set_listener(&first);
  dial_call();
  c->set_listener(&second);
  // Event 4 reports the connect. The call was dialled while first was set, so this shows that the
  // listener is looked up when the event arrives, not when the call starts.
  dssdk_sim::fire(4, ctx(c));
  EXPECT_THAT(first.heard(), IsEmpty());
  EXPECT_THAT(second.heard(), ElementsAre("connected"));
  c->hangup();
}

}  // namespace
}  // namespace vx_test
