// Board events: offered calls, what each event does to the channel and its
// listener, the events that are ignored, and the guards around them.
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <stdexcept>
#include <thread>

#include "board_fixture.h"
#include "pool/pool_testing.h"
#include "support/heap_counter.h"
#include "telephonic/dispatcher.h"

namespace vx_test {
namespace {


// Three channels, each with its own recording listener. Event 0 carries the offered call's handle;
// the other events carry the context of a channel's current call. That context changes from call
// to call, so ctx has to be read after the dial or the offer it is meant for.
class dispatch_test : public board_test {
 protected:
  void SetUp() override {
    board_test::SetUp();
    // The pointers in ch belong to this start of the engine. Tests that start it again ask e for
    // the channels afresh.
    e = start_channels(3);
    for (uint32_t i = 0; i < 3; ++i) {
      ch[i] = e->get_channel(i);
      ch[i]->set_listener(&heard[i]);
    }
  }

  // Offers a call on the board and returns its handle; the log starts empty.
  void* offer() {
    void* call = dssdk_sim::offer_call();
    // The event is handled on this thread before fire returns, so the offered call has by then
    // been answered or closed. A true result means that a handler was registered with the board.
    EXPECT_TRUE(dssdk_sim::fire(0, call));
    return call;
  }

  // Dials on channel i; returns the call handle, the log starts empty.
  void* dial_on(int i) {
    // ASSERT cannot be used in a function with a return value, so a failed dial is recorded and
    // the test goes on.
    EXPECT_EQ(ch[i]->dial("7"), 0u);
    void* call = last_created_call();
    dssdk_sim::clear_log();
    return call;
  }

  // Builds a line as the board log writes it. The rest argument brings its own comma: with(call,
  // "DivaAnswer", ", 0") gives DivaAnswer, then the call's name and 0 in brackets.
  static std::string with(void* call, const std::string& op, const std::string& rest = "") {
    return op + "(" + dssdk_sim::name(call) + rest + ")";
  }

  engine* e = nullptr;
  channel* ch[3] = {};
  recording_listener heard[3];
};

// The properties are set before the answer. The answer hands the board the channel's context,
// which later events bring back to find the channel, and the channel counts as in a call and
// incoming from here on, before event 4.
TEST_F(dispatch_test, an_offered_call_is_answered_on_the_first_idle_channel) {
  void* call = offer();
  EXPECT_THAT(dssdk_sim::ops(),
              ElementsAre(with(call, "DivaSetCallProperties", ", 113, 5, 4"),
                          with(call, "DivaSetCallProperties", ", 114, 15, 4"),
                          with(call, "DivaSetCallProperties", ", 115, 320, 4"),
                          with(call, "DivaAnswer", ", 0")));
  EXPECT_EQ(dssdk_sim::log().back().context, ctx(ch[0]));
  EXPECT_EQ(ch[0]->get_state(), state_in_call);
  EXPECT_TRUE(imp(ch[0])->is_incoming());
  EXPECT_EQ(dssdk_sim::close_count(call), 0u);
  EXPECT_THAT(heard[0].heard(), IsEmpty()) << "told only once the call connects";
}

// With channel 1 busy, the first offer goes to channel 0 and the second passes over 0 and 1 to
// reach 2. The third finds no idle channel.
TEST_F(dispatch_test, offered_calls_skip_busy_channels) {
  dial_on(1);
  offer();
  EXPECT_EQ(ch[0]->get_state(), state_in_call);
  void* second = offer();
  EXPECT_EQ(ch[2]->get_state(), state_in_call);
  EXPECT_EQ(dssdk_sim::log().back().context, ctx(ch[2]));

  // All busy now: the next offered call is closed and nobody is told.
  dssdk_sim::clear_log();
  void* third = offer();
  EXPECT_THAT(dssdk_sim::ops(), ElementsAre(with(third, "DivaCloseCall")));
  EXPECT_EQ(dssdk_sim::close_count(second), 0u);
  for (auto& l : heard) EXPECT_THAT(l.heard(), IsEmpty());
}

// By the time the answer fails, the channel already holds the call, so it takes a full hangup to
// free it. The dispatcher has a share of the same call, hence the check that the two together
// close it once.
TEST_F(dispatch_test, an_offered_call_whose_answer_fails_is_hung_up_and_closed_once) {
  dssdk_sim::set_results("DivaAnswer", {2});
  void* call = offer();
  const std::vector<std::string> ops = dssdk_sim::ops();
  // Guards the end() - 3 below. Only the last three operations are compared, because the property
  // and answer lines come before them.
  ASSERT_GE(ops.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(ops.end() - 3, ops.end()),
              ElementsAre(with(call, "DivaReportDTMF", ", 0"), with(call, "DivaStopSendingVoiceFile"),
                          with(call, "DivaCloseCall")));
  EXPECT_EQ(dssdk_sim::close_count(call), 1u);
  EXPECT_EQ(ch[0]->get_state(), state_idle);
  EXPECT_FALSE(imp(ch[0])->is_incoming());
  EXPECT_THAT(heard[0].heard(), IsEmpty());
}

TEST_F(dispatch_test, an_offered_call_whose_property_fails_is_closed_when_the_event_ends) {
  // Results are used up in order: properties 113 and 114 get 0 and property 115 gets 4, so the
  // failure comes after two have been set.
  dssdk_sim::set_results("DivaSetCallProperties", {0, 0, 4});
  void* call = offer();
  EXPECT_EQ(dssdk_sim::ops().back(), with(call, "DivaCloseCall"));
  EXPECT_EQ(dssdk_sim::close_count(call), 1u);
  EXPECT_EQ(ch[0]->get_state(), state_idle);
}

TEST_F(dispatch_test, offered_calls_without_a_running_engine_are_closed) {
  e->terminate();
  void* call = dssdk_sim::offer_call();
  // The handler is called directly from here on, because after terminate nothing is registered and
  // fire would not reach it.
  dssdk_sim::clear_log();
  // The board may still deliver an event it had under way.
  vx_diva_on_board_event(nullptr, 0, call, 0);
  EXPECT_THAT(dssdk_sim::ops(), ElementsAre(with(call, "DivaCloseCall")));

  // Now the engine object itself is gone, not just stopped, and the handler must still close the
  // call without it.
  vx_telephonic_engine_erase(e);
  call = dssdk_sim::offer_call();
  vx_diva_on_board_event(nullptr, 0, call, 0);
  EXPECT_EQ(dssdk_sim::close_count(call), 1u);
}

// Event 4 is the same for both calls; the channel's incoming mark decides whether
// incoming_connected or connected is told. The echo canceller is enabled for both kinds.
TEST_F(dispatch_test, connected_tells_the_listener_then_enables_the_echo_canceller) {
  void* offered = offer();
  void* dialled = dial_on(1);
  dssdk_sim::clear_log();

  dssdk_sim::fire(4, ctx(ch[0]));
  dssdk_sim::fire(4, ctx(ch[1]));
  EXPECT_THAT(heard[0].heard(), ElementsAre("incoming_connected(\"\")"));
  EXPECT_EQ(heard[0].last_text, vx_telephonic_get_error_string());
  EXPECT_THAT(heard[1].heard(), ElementsAre("connected"));
  EXPECT_THAT(dssdk_sim::ops(), ElementsAre(with(offered, "DivaEnableEchoCanceller", ", 1"),
                                            with(dialled, "DivaEnableEchoCanceller", ", 1")));
}

// This is where the order matters: the listener runs first and may end the call, so the handler
// has to look again before it uses the handle. Only the three hangup operations are logged.
TEST_F(dispatch_test, a_hangup_inside_on_connected_leaves_the_echo_canceller_alone) {
  void* call = dial_on(0);
  heard[0].on_connected_do = [this] { ch[0]->hangup(); };
  dssdk_sim::fire(4, ctx(ch[0]));
  EXPECT_THAT(dssdk_sim::ops(),
              ElementsAre(with(call, "DivaReportDTMF", ", 0"), with(call, "DivaStopSendingVoiceFile"),
                          with(call, "DivaCloseCall")));
}

// The rule behind the rows: an offered call ends with reason 1 whatever the cause. A dialled call
// ends with 1 if it was streaming or the cause is not 0, and otherwise with 2.
struct disconnect_case {
  const char* name;
  bool offered;
  bool streaming;
  uint32_t cause;             // word 580 of the call information
  // Anything but 0 means that the cause could not be read; it then counts as 0.
  DivaResult call_info_result;
  int32_t reason;
  friend void PrintTo(const disconnect_case& c, std::ostream* os) { *os << c.name; }
};

class disconnect_reason : public dispatch_test,
                          public ::testing::WithParamInterface<disconnect_case> {};

// The handler reads the cause before it tells the listener, and hangs up only after the listener
// returns. That lets the listener ask for the cause and still see the call it is being told about.
TEST_P(disconnect_reason, is_reported_then_the_channel_is_hung_up) {
  const disconnect_case& d = GetParam();
  void* call = d.offered ? offer() : dial_on(0);
  if (d.streaming) ch[0]->enable_streaming();
  dssdk_sim::set_call_info_cause(d.cause);
  dssdk_sim::set_results("DivaGetCallInfo", {d.call_info_result});
  dssdk_sim::clear_log();

  int32_t state_inside = 0;
  // No row uses 99 as its cause, so a listener that never ran cannot pass for one that read the
  // right value.
  uint32_t cause_inside = 99;
  heard[0].on_disconnected_do = [&] {
    state_inside = ch[0]->get_state();
    cause_inside = ch[0]->get_cause();
  };
  dssdk_sim::fire(5, ctx(ch[0]));

  EXPECT_THAT(heard[0].heard(), ElementsAre("disconnected(" + std::to_string(d.reason) + ")"));
  EXPECT_EQ(state_inside, state_in_call) << "the call is still held while the listener runs";
  // The board's word as it stands, whatever reason it led to; 0 when the
  // board could not say.
  const uint32_t cause = d.call_info_result == 0 ? d.cause : 0;
  EXPECT_EQ(cause_inside, cause);
  EXPECT_EQ(ch[0]->get_cause(), cause) << "kept after the hangup";
  EXPECT_THAT(dssdk_sim::ops(),
              ElementsAre(with(call, "DivaGetCallInfo", ", 852"), with(call, "DivaReportDTMF", ", 0"),
                          with(call, "DivaStopSendingVoiceFile"), with(call, "DivaCloseCall")));
  EXPECT_EQ(ch[0]->get_state(), state_idle);
  EXPECT_FALSE(imp(ch[0])->is_incoming());
  EXPECT_FALSE(imp(ch[0])->is_streaming());
}

INSTANTIATE_TEST_SUITE_P(
    by_call_kind, disconnect_reason,
    ::testing::Values(disconnect_case{"offered", true, false, 0, 0, 1},
                      disconnect_case{"offered_with_cause", true, false, 9, 0, 1},
                      disconnect_case{"dialled_streaming", false, true, 0, 0, 1},
                      disconnect_case{"dialled_with_cause", false, false, 16, 0, 1},
                      disconnect_case{"dialled_without_cause", false, false, 0, 0, 2},
                      disconnect_case{"dialled_call_info_fails", false, false, 16, 3, 2}),
    [](const ::testing::TestParamInfo<disconnect_case>& test_info) { return test_info.param.name; });

// The cause outlives the hangup so that the application can still ask for it, and must not be
// taken for the cause of the call that follows.
TEST_F(dispatch_test, the_cause_is_cleared_when_the_next_call_starts) {
  for (const bool offered : {false, true}) {
    dial_on(0);
    dssdk_sim::set_call_info_cause(17);
    dssdk_sim::fire(5, ctx(ch[0]));
    ASSERT_EQ(ch[0]->get_cause(), 17u);
    // Event 5 has already hung up channel 0, so it is the first idle channel again and the offered
    // call lands on it.
    if (offered) {
      offer();
    } else {
      dial_on(0);
    }
    EXPECT_EQ(ch[0]->get_cause(), 0u) << (offered ? "offered" : "dialled");
    ch[0]->hangup();
  }
}

TEST_F(dispatch_test, a_call_dialled_inside_on_disconnected_goes_on) {
  // A dialler redials from on_disconnected: the hangup that follows ends
  // the call the event reported, not the redial, which keeps its tag and
  // reports its own connect and disconnect.
  void* first = dial_on(0);
  heard[0].on_disconnected_do = [this] {
    heard[0].on_disconnected_do = nullptr;
    EXPECT_EQ(ch[0]->dial("again"), 0u);
    ch[0]->set_tag(7);
  };
  dssdk_sim::fire(5, ctx(ch[0]));
  EXPECT_EQ(dssdk_sim::close_count(first), 1u);
  ASSERT_EQ(ch[0]->get_state(), state_in_call);
  EXPECT_EQ(ch[0]->get_tag(), 7u);
  dssdk_sim::fire(4, ctx(ch[0]));
  dssdk_sim::fire(5, ctx(ch[0]));
  EXPECT_THAT(heard[0].heard(), ElementsAre("disconnected(2)", "connected", "disconnected(2)"));
  EXPECT_EQ(ch[0]->get_state(), state_idle);
}

TEST_F(dispatch_test, the_hangup_after_on_disconnected_leaves_the_next_calls_tag_alone) {
  // While the module stops the ended call's DTMF reports, another thread
  // dials the channel and tags the new call.
  dial_on(0);
  ch[0]->set_tag(1);
  dssdk_sim::set_hook("DivaReportDTMF", [this](const dssdk_sim::board_call&) {
    dssdk_sim::set_hook("DivaReportDTMF", nullptr);
    std::thread([this] {
      EXPECT_EQ(ch[0]->dial("9"), 0u);
      ch[0]->enable_streaming();
      ch[0]->set_tag(0xC0FFEE);
    }).join();
  });
  dssdk_sim::fire(5, ctx(ch[0]));
  EXPECT_EQ(ch[0]->get_state(), state_in_call);
  EXPECT_EQ(ch[0]->get_tag(), 0xC0FFEEu);
  EXPECT_TRUE(imp(ch[0])->is_streaming());
  ch[0]->hangup();
  EXPECT_EQ(ch[0]->get_tag(), 0u);
}

TEST_F(dispatch_test, the_cause_survives_a_hangup_racing_the_disconnect) {
  // Both ends clear at once: the application hangs up while the module asks
  // the board for the disconnect's cause.
  dial_on(0);
  dssdk_sim::set_call_info_cause(17);
  dssdk_sim::set_hook("DivaGetCallInfo", [this](const dssdk_sim::board_call&) {
    std::thread([this] { ch[0]->hangup(); }).join();
  });
  uint32_t cause_inside = 0;
  heard[0].on_disconnected_do = [&] { cause_inside = ch[0]->get_cause(); };
  dssdk_sim::fire(5, ctx(ch[0]));
  dssdk_sim::set_hook("DivaGetCallInfo", nullptr);
  EXPECT_THAT(heard[0].heard(), ElementsAre("disconnected(1)"));
  EXPECT_EQ(cause_inside, 17u);
  EXPECT_EQ(ch[0]->get_cause(), 17u);
}

// An offered call whose answer fails ends like any hangup, whichever step
// failed: the flags set while the channel was idle go with it, and the next
// offered call is not taken for a streaming one.
class failed_answer : public dispatch_test, public ::testing::WithParamInterface<const char*> {};

TEST_P(failed_answer, clears_streaming_and_the_tag) {
  ch[0]->enable_streaming();
  ch[0]->set_tag(5);
  dssdk_sim::set_results(GetParam(), {3});
  void* refused = offer();
  EXPECT_EQ(dssdk_sim::close_count(refused), 1u);
  EXPECT_FALSE(imp(ch[0])->is_streaming());
  EXPECT_EQ(ch[0]->get_tag(), 0u);

  offer();
  dssdk_sim::fire(23, ctx(ch[0]));
  EXPECT_THAT(heard[0].heard(), ElementsAre("event23"));
  ch[0]->hangup();
}

INSTANTIATE_TEST_SUITE_P(each_step, failed_answer,
                         ::testing::Values("DivaSetCallProperties", "DivaAnswer"));

// Only the low byte of the event's value is the digit: 0x135 becomes 0x35, which is 53, the
// character 5.
TEST_F(dispatch_test, dtmf_clears_the_board_buffer_and_reports_the_low_byte) {
  void* call = dial_on(0);
  dssdk_sim::fire(13, ctx(ch[0]), 0x135);
  EXPECT_THAT(dssdk_sim::ops(), ElementsAre(with(call, "DivaClearDTMFBuffer")));
  EXPECT_THAT(heard[0].heard(), ElementsAre("dtmf(53)"));
}

// Four events give three notifications. Without streaming both numbers are told as they are; with
// streaming event 23 has a notification of its own and event 24 is dropped.
TEST_F(dispatch_test, events_23_and_24_depend_on_streaming) {
  dial_on(0);
  dssdk_sim::fire(23, ctx(ch[0]));
  dssdk_sim::fire(24, ctx(ch[0]));
  ch[0]->enable_streaming();
  dssdk_sim::fire(23, ctx(ch[0]));
  dssdk_sim::fire(24, ctx(ch[0]));
  EXPECT_THAT(heard[0].heard(), ElementsAre("event23", "event24", "event23_streaming"));
  EXPECT_THAT(dssdk_sim::ops(), IsEmpty());
}

TEST_F(dispatch_test, call_events_for_a_channel_without_a_call_do_nothing) {
  void* late = ctx(ch[0]);  // before any call: no context names the channel yet
  for (int32_t event : {4, 5, 11, 12, 13, 23, 24}) dssdk_sim::fire(event, late, 0x31);
  dial_on(0);
  // Read while the call is live, so after the hangup it is the context of a call that has ended,
  // as a late event from the board would carry.
  late = ctx(ch[0]);
  ch[0]->hangup();
  dssdk_sim::clear_log();
  for (int32_t event : {4, 5, 11, 12, 13, 23, 24}) dssdk_sim::fire(event, late, 0x31);
  EXPECT_THAT(dssdk_sim::ops(), IsEmpty());
  EXPECT_THAT(heard[0].heard(), IsEmpty());
}

// The numbers left out of the list are the handled ones: 0, 4, 5, 11, 12, 13, 23 and 24. The
// queued block is there so that a receive started by mistake would have something to fetch.
TEST_F(dispatch_test, unknown_event_numbers_and_foreign_objects_are_ignored) {
  void* call = dial_on(0);
  dssdk_sim::queue_receive(call, "x", 1, 1);
  std::vector<int32_t> ignored = {1, 2, 3, 25, 1000, -1, INT_MIN, INT_MAX};
  for (int32_t n = 6; n <= 10; ++n) ignored.push_back(n);
  for (int32_t n = 14; n <= 22; ++n) ignored.push_back(n);
  for (int32_t event : ignored) dssdk_sim::fire(event, ctx(ch[0]), 0x31);

  // Values that name no call: an address, the channel itself (the context
  // of old), a channel index past the table, the right channel with another
  // serial.
  int not_a_channel = 0;
  // The low 24 bits of a context hold the channel index and the bits above them the serial.
  // Setting all the low bits gives index 16777215, far past a table of three; adding 1 << 24 keeps
  // the index and moves the serial on by one.
  const uintptr_t context = reinterpret_cast<uintptr_t>(ctx(ch[0]));
  for (void* object : {static_cast<void*>(&not_a_channel), static_cast<void*>(imp(ch[0])),
                       reinterpret_cast<void*>(context | 0xFFFFFF),
                       reinterpret_cast<void*>(context + (uintptr_t(1) << 24)),
                       static_cast<void*>(nullptr)}) {
    for (int32_t event : {4, 5, 11, 12, 13, 23, 24}) dssdk_sim::fire(event, object, 0x31);
  }

  EXPECT_THAT(dssdk_sim::ops(), IsEmpty());
  EXPECT_THAT(heard[0].heard(), IsEmpty());
  EXPECT_EQ(dssdk_sim::open_calls(), 1u) << "no offered call was made up either";
}

// Events 23 and 24 only serve the listener, so they add nothing to the log. The cause is still
// asked for on event 5, though nobody is told.
TEST_F(dispatch_test, without_a_listener_the_board_side_of_each_event_still_happens) {
  ch[0]->set_listener(nullptr);
  void* call = dial_on(0);
  dssdk_sim::fire(4, ctx(ch[0]));
  dssdk_sim::fire(13, ctx(ch[0]), '1');
  dssdk_sim::fire(23, ctx(ch[0]));
  dssdk_sim::fire(24, ctx(ch[0]));
  dssdk_sim::fire(5, ctx(ch[0]));
  EXPECT_THAT(dssdk_sim::ops(),
              ElementsAre(with(call, "DivaEnableEchoCanceller", ", 1"), with(call, "DivaClearDTMFBuffer"),
                          with(call, "DivaGetCallInfo", ", 852"), with(call, "DivaReportDTMF", ", 0"),
                          with(call, "DivaStopSendingVoiceFile"), with(call, "DivaCloseCall")));
  EXPECT_EQ(ch[0]->get_state(), state_idle);
}

// A hangup on another thread while a handler is inside a board call on the
// call: the handler's own share keeps the handle open until it is done.
struct handler_case {
  const char* name;
  const char* op;   // the board call the hangup lands in
  int32_t event;
  friend void PrintTo(const handler_case& c, std::ostream* os) { *os << c.name; }
};

class hangup_during_handler : public dispatch_test,
                              public ::testing::WithParamInterface<handler_case> {};

TEST_P(hangup_during_handler, does_not_close_the_call_under_the_board_call) {
  void* call = dial_on(0);
  // Event 11 needs a block to receive; the other two rows leave it in the queue.
  dssdk_sim::queue_receive(call, "abc", 3, 1);
  // Stays 99 if the hook never runs, which then fails the check for 0 below.
  std::size_t closes_inside = 99;
  dssdk_sim::set_hook(GetParam().op, [&](const dssdk_sim::board_call&) {
    // The hook runs inside the board call, and the join makes the whole hangup finish before that
    // call goes on. This also requires that the handler holds no lock there that hangup needs, or
    // the join would never return.
    std::thread other([this] { ch[0]->hangup(); });
    other.join();
    closes_inside = dssdk_sim::close_count(call);
  });
  dssdk_sim::fire(GetParam().event, ctx(ch[0]), '5');
  // The hook refers to local variables of this test, so it is taken out before they go.
  dssdk_sim::set_hook(GetParam().op, nullptr);

  // The hangup has emptied the channel but not closed the handle. The close follows when the
  // handler drops its share, the last one.
  EXPECT_EQ(closes_inside, 0u);
  EXPECT_EQ(dssdk_sim::close_count(call), 1u) << "closed once the handler let go";
  EXPECT_EQ(ch[0]->get_state(), state_idle);
  // Nothing after the close: the last board call on the call is its close.
  EXPECT_EQ(dssdk_sim::ops().back(), with(call, "DivaCloseCall"));
}

INSTANTIATE_TEST_SUITE_P(
    each_handler, hangup_during_handler,
    ::testing::Values(handler_case{"disconnected", "DivaGetCallInfo", 5},
                      handler_case{"dtmf", "DivaClearDTMFBuffer", 13},
                      handler_case{"data_available", "DivaReceiveData", 11}),
    [](const ::testing::TestParamInfo<handler_case>& test_info) { return test_info.param.name; });

// The channel takes the call before DivaAnswer is made, so the hangup finds it there and removes
// it. The dispatcher then has the last share and closes the call when it is done.
TEST_F(dispatch_test, a_hangup_racing_the_answer_of_an_offered_call_closes_it_once) {
  void* call = dssdk_sim::offer_call();
  std::size_t closes_inside = 99;
  dssdk_sim::set_hook("DivaAnswer", [&](const dssdk_sim::board_call&) {
    std::thread other([this] { ch[0]->hangup(); });
    other.join();
    closes_inside = dssdk_sim::close_count(call);
  });
  dssdk_sim::fire(0, call);
  dssdk_sim::set_hook("DivaAnswer", nullptr);
  EXPECT_EQ(closes_inside, 0u) << "the dispatcher's share keeps it open while it answers";
  EXPECT_EQ(dssdk_sim::close_count(call), 1u);
  EXPECT_EQ(ch[0]->get_state(), state_idle);
}

// The dial succeeds while channel 0 holds the offered call, and the dialled call takes its place.
// The offered one lives on in the dispatcher's share until the answer returns, then is closed.
TEST_F(dispatch_test, a_dial_racing_an_offered_call_leaves_one_call_and_closes_the_other) {
  // The dial lands while the offered call is being answered on channel 0.
  void* offered = dssdk_sim::offer_call();
  dssdk_sim::set_hook("DivaAnswer", [&](const dssdk_sim::board_call&) {
    // Removes itself, so that the dial is made once.
    dssdk_sim::set_hook("DivaAnswer", nullptr);
    std::thread other([this] { EXPECT_EQ(ch[0]->dial("9"), 0u); });
    other.join();
  });
  dssdk_sim::fire(0, offered);
  void* dialled = last_created_call();
  EXPECT_EQ(dssdk_sim::close_count(offered), 1u);
  EXPECT_EQ(dssdk_sim::close_count(dialled), 0u);
  EXPECT_EQ(ch[0]->get_state(), state_in_call);
  ch[0]->hangup();
  EXPECT_EQ(dssdk_sim::close_count(dialled), 1u);
}

TEST_F(dispatch_test, a_channel_that_got_a_call_since_it_looked_idle_cannot_be_claimed) {
  // What the dispatcher meets when a dial lands between its get_state and
  // its claim: the claim fails and the dialled call stays.
  void* dialled = dial_on(0);
  void* offered = dssdk_sim::offer_call();
  {
    const virelo::telephonic::call_ptr call = virelo::telephonic::call::make(
        virelo::telephonic::session_ptr(), offered, virelo::telephonic::call::kind::offered, nullptr);
    EXPECT_FALSE(imp(ch[0])->take_offered_call(call));
    EXPECT_FALSE(imp(ch[0])->is_incoming());
    EXPECT_TRUE(imp(ch[1])->take_offered_call(call));
  }
  EXPECT_EQ(dssdk_sim::close_count(offered), 0u) << "channel 1 holds it now";
  ch[0]->hangup();
  ch[1]->hangup();
  EXPECT_EQ(dssdk_sim::close_count(dialled), 1u);
  EXPECT_EQ(dssdk_sim::close_count(offered), 1u);
}

// After the failed answer the dispatcher may only end the call it offered. A plain hangup of the
// channel would take the dialled call with it, unlike event 5, whose hangup ends any call on the
// channel.
TEST_F(dispatch_test, a_failed_answer_does_not_hang_up_a_call_dialled_meanwhile) {
  void* offered = dssdk_sim::offer_call();
  dssdk_sim::set_results("DivaAnswer", {6});
  dssdk_sim::set_hook("DivaAnswer", [&](const dssdk_sim::board_call&) {
    dssdk_sim::set_hook("DivaAnswer", nullptr);
    std::thread other([this] { EXPECT_EQ(ch[0]->dial("9"), 0u); });
    other.join();
  });
  dssdk_sim::fire(0, offered);
  EXPECT_EQ(dssdk_sim::close_count(offered), 1u);
  EXPECT_EQ(ch[0]->get_state(), state_in_call) << "the dialled call survives";
  ch[0]->hangup();
}

// Terminate normally waits for running events, but here it is called from one and would wait for
// itself. It hangs up the calls at once and leaves unregistering and stopping the board to the end
// of the event. The echo canceller is not enabled, as the call is gone when the listener returns.
TEST_F(dispatch_test, terminate_inside_a_listener_does_not_deadlock_and_keeps_the_order) {
  void* call = dial_on(0);
  heard[0].on_connected_do = [this] { e->terminate(); };
  dssdk_sim::fire(4, ctx(ch[0]));
  EXPECT_THAT(dssdk_sim::ops(),
              ElementsAre(with(call, "DivaReportDTMF", ", 0"), with(call, "DivaStopSendingVoiceFile"),
                          with(call, "DivaCloseCall"), "DivaUnregister(app1)", "DivaTerminate()"));
  EXPECT_EQ(e->get_channel(0), nullptr);

  // And the engine starts again afterwards.
  EXPECT_EQ(e->initialize(), 0);
  EXPECT_EQ(e->get_info()->channel_count, 3u);
}

TEST_F(dispatch_test, a_restart_on_another_thread_waits_for_the_board_to_stop_first) {
  dial_on(0);
  // Declared outside the listener because it can only be joined after the event: initialize waits
  // for the event to end, so a join inside the listener would never return.
  std::thread restart;
  heard[0].on_connected_do = [&] {
    e->terminate();
    // The application starts the engine again while this event is still
    // being handled; the board is stopped only as it ends.
    restart = std::thread([this] { EXPECT_EQ(e->initialize(), 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  dssdk_sim::fire(4, ctx(ch[0]));
  restart.join();
  const std::vector<std::string> ops = dssdk_sim::ops();
  // Gives the place of the first match. The log was cleared by dial_on, so the DivaInitialize
  // found here is that of the restart, not of the set-up.
  const auto at = [&](const std::string& op) {
    return std::find(ops.begin(), ops.end(), op) - ops.begin();
  };
  EXPECT_LT(at("DivaUnregister(app1)"), at("DivaTerminate()"));
  EXPECT_LT(at("DivaTerminate()"), at("DivaInitialize()"));
  EXPECT_NE(e->get_channel(0), nullptr);
}

TEST_F(dispatch_test, a_second_terminate_from_the_listener_does_not_wait_for_a_restart_waiting_on_it) {
  // The restart on another thread waits for the board to stop at the end of
  // this event; a second terminate from the same listener meanwhile must
  // not wait for that restart (which would wait for this event for ever).
  dial_on(0);
  std::thread restart;
  heard[0].on_connected_do = [&] {
    e->terminate();
    restart = std::thread([this] { EXPECT_EQ(e->initialize(), 0); });
    // Gives the restart time to start waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    e->terminate();
  };
  dssdk_sim::fire(4, ctx(ch[0]));
  restart.join();
  // The second terminate adds no stop of its own to the one already due at the end of the event.
  EXPECT_EQ(dssdk_sim::terminations(), 1u) << "the board stopped once, as the event ended";
  EXPECT_NE(e->get_channel(0), nullptr) << "and started again after";
}

// Each thread that handles events says so in a slot of its own; a thread
// that can get none shares one slot with others like it. Terminate must see
// the events of either kind, and never wait for its own thread's.
enum class event_slot { own, shared };
class gate_slots : public dispatch_test, public ::testing::WithParamInterface<event_slot> {
 protected:
  // Runs body on a new thread, which handles its first event there.
  template <class Body>
  std::thread board_thread(Body body) {
    const bool shared = GetParam() == event_slot::shared;
    return std::thread([shared, body] {
      if (shared) virelo::pool_testing::fail_next(virelo::pool_testing::allocation::event_slot);
      body();
    });
  }
  void TearDown() override {
    virelo::pool_testing::reset();
    dispatch_test::TearDown();
  }
};

TEST_P(gate_slots, terminate_waits_for_an_event_being_handled_on_the_board_thread) {
  dial_on(0);
  std::atomic<bool> listener_may_return{false}, terminated{false};
  std::atomic<bool> terminated_inside_listener{false};
  heard[0].on_dtmf_do = [&] {
    while (!listener_may_return) std::this_thread::yield();
    terminated_inside_listener = terminated.load();
  };
  std::thread board = board_thread([&] { dssdk_sim::fire(13, ctx(ch[0]), '1'); });
  while (heard[0].heard().empty()) std::this_thread::yield();

  std::thread app([&] {
    e->terminate();
    terminated = true;
  });
  // However long the listener takes, terminate does not finish under it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  listener_may_return = true;
  board.join();
  app.join();
  EXPECT_FALSE(terminated_inside_listener);
  EXPECT_EQ(dssdk_sim::ops().back(), "DivaTerminate()");
}

TEST_P(gate_slots, terminate_inside_a_nested_event_does_not_wait_for_its_own_thread) {
  dial_on(0);
  dial_on(1);
  // The DTMF report of channel 0 delivers channel 1's event inside it, on
  // the same thread, and that listener terminates.
  heard[1].on_dtmf_do = [this] { e->terminate(); };
  heard[0].on_dtmf_do = [this] { dssdk_sim::fire(13, ctx(ch[1]), '2'); };
  std::thread board = board_thread([&] { dssdk_sim::fire(13, ctx(ch[0]), '1'); });
  board.join();
  EXPECT_EQ(dssdk_sim::ops().back(), "DivaTerminate()");
  EXPECT_EQ(e->get_channel(0), nullptr);
}

#if !defined(_WIN32)
// A thread that ends gives its slot up for the next one: threads that come
// and go, each handling events, leave no slot behind them each.
TEST_F(dispatch_test, threads_that_handled_events_and_ended_leave_no_slot_behind) {
  void* const idle_channel = ctx(ch[0]);  // no call: the event touches nothing else
  const heap_counter::scope heap;
  for (int i = 0; i < 20; ++i) {
    std::thread board([idle_channel] { dssdk_sim::fire(12, idle_channel); });
    board.join();
  }
  EXPECT_LE(heap.balance(), 1) << "at most one slot made, the others taken over";
}
#endif

INSTANTIATE_TEST_SUITE_P(each, gate_slots,
                         ::testing::Values(event_slot::own, event_slot::shared),
                         [](const ::testing::TestParamInfo<event_slot>& p) {
                           return p.param == event_slot::own ? std::string("own_slot")
                                                             : std::string("shared_slot");
                         });

TEST_F(dispatch_test, an_offered_call_before_the_table_is_complete_is_closed) {
  e->terminate();
  // The offer comes while the second device is asked, with the first
  // device's channels made and the table not yet complete.
  dssdk_sim::set_line_devices({{2, 1, 0}, {1, 1, 0}});
  void* early = nullptr;
  dssdk_sim::set_hook("DivaGetLineDeviceInfo", [&](const dssdk_sim::board_call& call) {
    // Lets the question about the first device pass; the offer is made on the second, from inside
    // initialize.
    if (call.args.at(0) != 2) return;
    early = dssdk_sim::offer_call();
    dssdk_sim::fire(0, early);
  });
  ASSERT_EQ(e->initialize(), 0);
  dssdk_sim::set_hook("DivaGetLineDeviceInfo", nullptr);
  EXPECT_EQ(dssdk_sim::close_count(early), 1u);
  // None of the three was given the early call, not even the two that already existed when it
  // came.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(e->get_channel(i)->get_state(), state_idle);
}

// After this listener returns, the handler still has to hang up the channel, so the channel must
// outlive the erase until the event ends. Unregistering and stopping the board come after that.
TEST_F(dispatch_test, erase_inside_a_listener_finishes_the_event_safely) {
  dial_on(0);
  heard[0].on_disconnected_do = [this] { vx_telephonic_engine_erase(e); };
  dssdk_sim::fire(5, ctx(ch[0]));
  const std::vector<std::string> ops = dssdk_sim::ops();
  ASSERT_GE(ops.size(), 2u);
  EXPECT_EQ(ops[ops.size() - 2], "DivaUnregister(app1)");
  EXPECT_EQ(ops.back(), "DivaTerminate()");
  EXPECT_FALSE(dssdk_sim::fire(4, nullptr)) << "nothing registered any more";
}

// The board calls the handler as a plain callback and is not prepared for exceptions, so they have
// to stop inside it. The digit is recorded before the throw: the character 1 is 49.
TEST_F(dispatch_test, an_exception_from_a_listener_does_not_reach_the_board) {
  dial_on(0);
  heard[0].on_dtmf_do = [] { throw std::runtime_error("listener failed"); };
  EXPECT_NO_THROW(dssdk_sim::fire(13, ctx(ch[0]), '1'));
  EXPECT_THAT(heard[0].heard(), ElementsAre("dtmf(49)"));
}

// The application's erase waits for this event, so a create or erase in the listener that waited
// for that erase would leave both threads stuck. The counts at the end show that two erases stop
// the board once.
TEST_F(dispatch_test, an_erase_from_a_listener_while_the_application_erases_returns_at_once) {
  dial_on(0);
  std::atomic<bool> inside{false};
  engine* seen_inside = nullptr;
  heard[0].on_dtmf_do = [&] {
    inside = true;
    // Gives the application's erase time to start waiting for this event.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seen_inside = vx_telephonic_engine_create();  // must not wait for the erase
    vx_telephonic_engine_erase(e);                // nor this
  };
  std::thread board([this] { dssdk_sim::fire(13, ctx(ch[0]), '5'); });
  while (!inside) std::this_thread::yield();
  vx_telephonic_engine_erase(e);
  board.join();
  // Only the address is compared; the engine itself is gone by now.
  EXPECT_EQ(seen_inside, e) << "the engine being erased, still whole inside the event";
  EXPECT_EQ(dssdk_sim::unregistrations(), 1u);
  EXPECT_EQ(dssdk_sim::terminations(), 1u);
}

TEST_F(dispatch_test, an_offered_call_without_a_handle_is_ignored) {
  EXPECT_TRUE(dssdk_sim::fire(0, nullptr));
  EXPECT_THAT(dssdk_sim::ops(), IsEmpty());
  EXPECT_FALSE(imp(ch[0])->is_incoming());
  // The next dialled call on that channel is an outgoing one.
  dial_on(0);
  dssdk_sim::fire(4, ctx(ch[0]));
  dssdk_sim::fire(5, ctx(ch[0]));
  // Both entries show that the empty offer left no incoming mark: with one, the first would be
  // incoming_connected and the second would have reason 1.
  EXPECT_THAT(heard[0].heard(), ElementsAre("connected", "disconnected(2)"));

  e->terminate();  // and with no engine running: nothing to close
  dssdk_sim::clear_log();
  EXPECT_FALSE(dssdk_sim::fire(0, nullptr)) << "nothing registered";
  EXPECT_THAT(dssdk_sim::ops(), IsEmpty());
}

// A listener whose notification throws: the event's board side stays as it
// would be without the exception.
struct throwing_case {
  const char* name;
  std::function<void(recording_listener&)> arm;  // makes one notification throw
  bool offered;                                  // the call is offered, not dialled
  int event;
  const char* then;  // the board operation that must still follow
};

class throwing_listener : public dispatch_test,
                          public ::testing::WithParamInterface<throwing_case> {};

// What the board needs done must not hang on the listener returning normally. If the exception
// skipped the hangup of event 5, the call would stay open and the channel busy for good.
TEST_P(throwing_listener, does_not_change_what_the_event_does_with_the_board) {
  const throwing_case& t = GetParam();
  // Armed before the call exists, which is harmless: neither a dial nor an offer notifies the
  // listener.
  t.arm(heard[0]);
  void* call = t.offered ? offer() : dial_on(0);
  // Streaming, audio to send and a received block are what the audio row needs to reach its
  // notification and the DivaSendData after it. The other rows are set up alike and do not depend
  // on them.
  ch[0]->enable_streaming();
  ASSERT_EQ(ch[0]->write_audio("a", 1), 0);
  dssdk_sim::queue_receive(call, "x", 1);
  dssdk_sim::clear_log();
  EXPECT_NO_THROW(dssdk_sim::fire(t.event, ctx(ch[0])));
  EXPECT_THAT(dssdk_sim::ops(), ::testing::Contains(::testing::HasSubstr(t.then)));
  if (t.event == 5) {
    EXPECT_EQ(ch[0]->get_state(), state_idle);
    EXPECT_EQ(dssdk_sim::close_count(call), 1u);
    // Further offered calls find the channel free again.
    offer();
    EXPECT_EQ(ch[0]->get_state(), state_in_call);
  }
}

void throws() { throw std::runtime_error("listener failed"); }

INSTANTIATE_TEST_SUITE_P(
    notifications, throwing_listener,
    ::testing::Values(
        throwing_case{"disconnected", [](recording_listener& l) { l.on_disconnected_do = throws; },
                      false, 5, "DivaCloseCall"},
        throwing_case{"offered_disconnected",
                      [](recording_listener& l) { l.on_disconnected_do = throws; }, true, 5,
                      "DivaCloseCall"},
        throwing_case{"connected", [](recording_listener& l) { l.on_connected_do = throws; }, false,
                      4, "DivaEnableEchoCanceller"},
        throwing_case{"incoming_connected",
                      [](recording_listener& l) { l.on_incoming_connected_do = throws; }, true, 4,
                      "DivaEnableEchoCanceller"},
        throwing_case{"audio", [](recording_listener& l) { l.on_audio_do = throws; }, false, 11,
                      "DivaSendData"}),
    [](const ::testing::TestParamInfo<throwing_case>& test_info) { return test_info.param.name; });

// Once set_listener has returned, the application may destroy the old listener, so the call has to
// wait for a notification in progress on another thread, though not for the rest of the event.
TEST_F(dispatch_test, a_detached_listener_is_not_running_or_called_once_set_listener_returned) {
  void* call = dial_on(0);
  ch[0]->enable_streaming();
  // Three blocks in one event: the first reaches the listener, the other two are received after it
  // was detached.
  dssdk_sim::queue_receive(call, "x", 1, 3);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ch[0]->write_audio("a", 1), 0);  // keeps the loop going
  std::atomic<bool> inside{false}, detached{false};
  std::atomic<int> after_detach{0};  // notifications running after set_listener returned
  heard[0].on_audio_do = [&] {
    // exchange gives the old value, so only the first block waits here. If set_listener returns
    // too early, detached turns true during the wait and the count below rises to 1.
    if (!inside.exchange(true)) {
      // The first block: let set_listener return now if it does not wait for
      // this notification (for at most a fifth of a second).
      for (int i = 0; i < 200 && !detached; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (detached) ++after_detach;
  };
  std::thread board([this] { dssdk_sim::fire(11, ctx(ch[0])); });
  while (!inside) std::this_thread::yield();
  ch[0]->set_listener(nullptr);
  detached = true;
  board.join();
  EXPECT_EQ(after_detach, 0);
  EXPECT_EQ(dssdk_sim::receive_waiting(call), 0u) << "the event itself went on to the end";
  EXPECT_THAT(heard[0].heard(), ElementsAre("audio(1)")) << "the later blocks reach nobody";
}

// Here the notification in progress is the caller's own, so waiting for it would never end. The
// new listener takes over from the next block on: of two blocks, each listener hears one.
TEST_F(dispatch_test, set_listener_inside_a_notification_does_not_wait_for_its_own_event) {
  void* call = dial_on(0);
  ch[0]->enable_streaming();
  dssdk_sim::queue_receive(call, "x", 1, 2);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(ch[0]->write_audio("a", 1), 0);
  recording_listener next;
  heard[0].on_audio_do = [&] { ch[0]->set_listener(&next); };
  dssdk_sim::fire(11, ctx(ch[0]));
  EXPECT_THAT(heard[0].heard(), ElementsAre("audio(1)"));
  EXPECT_THAT(next.heard(), ElementsAre("audio(1)")) << "the second block, same event";
}

TEST_F(dispatch_test, a_hangup_racing_an_offered_call_never_leaves_an_idle_channel_marked_incoming) {
  // One hangup and one offered call at a time, started together, over and
  // over with the two shifted against each other.
  for (int round = 0; round < 10000; ++round) {
    std::atomic<bool> go{false};
    std::thread hanger([&] {
      while (!go) {
      }
      // Delays the hangup by 0 to 63 turns, so that over the rounds it falls before, during and
      // after the claim of the channel. The counter is volatile to keep the empty loop from being
      // removed.
      for (volatile int spin = 0; spin < round % 64; ++spin) {
      }
      ch[0]->hangup();
    });
    go = true;
    offer();
    hanger.join();
    // Both threads are done, so the two reads belong together. A channel still in the call may be
    // marked incoming, when the hangup came too early to find it; an idle one may not.
    const bool idle = ch[0]->get_state() == state_idle;
    ASSERT_FALSE(idle && imp(ch[0])->is_incoming()) << "round " << round;
    // Frees channel 0 if the hangup came first, so that the next offer lands on it again and not
    // on channel 1.
    ch[0]->hangup();
  }
}

}  // namespace
}  // namespace vx_test
