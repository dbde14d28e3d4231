// What an application controls and learns of each call: which channels take
// offered calls, the report of every call's end (once, whoever ended it),
// the board events passed on, the bound on queued audio.
#include <atomic>
#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "board_fixture.h"
#include "support/buffers_in_use.h"
#include "telephonic/call_context.h"

namespace vx_test {
namespace {

using virelo::telephonic::call_end;
using virelo::telephonic::call_observer;
using virelo::telephonic::call_observer_slots;
using virelo::telephonic::call_report;
using namespace virelo::telephonic;

// Records every report and passed-on event; the reports under a lock, since
// application threads end calls too.
class report_observer : public call_observer {
 public:
  void on_call_ended(const call_report* r) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ended.push_back(*r);
  }
  void on_board_event(int32_t event, uint32_t parameter) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events.push_back({event, parameter});
  }
  std::vector<call_report> reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended;
  }
  std::vector<call_report> ended;
  std::vector<std::pair<int32_t, uint32_t>> events;

 private:
  std::mutex mutex_;
};

class report_test : public board_test {
 protected:
  void SetUp() override {
    board_test::SetUp();
    e = start_channels(3);
    for (uint32_t i = 0; i < 3; ++i) {
      ch[i] = e->get_channel(i);
      ch[i]->set_listener(&heard[i]);
      ch[i]->set_call_observer(&seen[i], call_observer_slots);
    }
  }
  void TearDown() override {
    for (channel* c : ch)
      if (e != nullptr && e->get_channel(0) != nullptr) c->set_call_observer(nullptr, 0);
    board_test::TearDown();
  }
  // Offers a call; true when the board's offer reached a channel.
  void* offer() {
    void* call = dssdk_sim::offer_call();
    EXPECT_TRUE(dssdk_sim::fire(0, call));
    return call;
  }
  static call_report report_of(channel* c) {
    call_report r{};
    r.size = sizeof r;
    c->get_call_report(&r);
    return r;
  }
  engine* e = nullptr;
  channel* ch[3] = {};
  recording_listener heard[3];
  report_observer seen[3];
};

// --- every kind of call end --------------------------------------------------

struct ending {
  const char* name;
  bool offered;     // the call was offered (else dialled)
  bool connect;     // event 4 before the end
  bool streaming;   // enable_streaming before the end
  // How the test ends it: 0 far end, 1 hangup, 2 dial, 3 failed set-up,
  // 4 terminate, 5 erase.
  int how;
  int32_t end;
  int32_t reason;
};

class call_ends : public report_test, public ::testing::WithParamInterface<ending> {};

TEST_P(call_ends, are_reported_once_with_how_the_call_ended) {
  const ending& t = GetParam();
  channel* c = ch[0];
  if (t.how == 3) dssdk_sim::set_results("DivaDial", {9});
  if (t.offered) {
    offer();
  } else {
    EXPECT_EQ(c->dial("7"), t.how == 3 ? 9u : 0u);
  }
  void* const context = ctx(c);
  if (t.how != 3) {
    ASSERT_NE(context, nullptr);
    if (t.streaming) c->enable_streaming();
    if (t.connect) dssdk_sim::fire(4, context);
    const call_report up = report_of(c);
    EXPECT_EQ(up.end, call_end_none) << "still up";
    EXPECT_EQ(up.ended_ms, call_report_no_time);
    EXPECT_EQ(up.connected_ms == call_report_no_time, !t.connect);
  }
  switch (t.how) {
    case 0: dssdk_sim::fire(5, context); break;
    case 1: c->hangup(); break;
    case 2: ASSERT_EQ(c->dial("8"), 0u); break;
    case 4: e->terminate(); break;
    case 5:
      vx_telephonic_engine_erase(e);
      e = nullptr;
      break;
    default: break;
  }
  const std::vector<call_report> got = seen[0].reports();
  ASSERT_EQ(got.size(), 1u) << "on_call_ended exactly once";
  const call_report& r = got[0];
  EXPECT_EQ(r.size, sizeof(call_report));
  EXPECT_EQ(r.kind, t.offered ? call_kind_offered : call_kind_dialled);
  EXPECT_EQ(r.end, t.end);
  EXPECT_EQ(r.reason, t.reason);
  EXPECT_NE(r.ended_ms, call_report_no_time);
  EXPECT_EQ(r.connected_ms == call_report_no_time, !t.connect);
  if (t.how == 0) {
    EXPECT_THAT(heard[0].heard().back(), "disconnected(" + std::to_string(t.reason) + ")");
  }
  if (t.how < 4) {
    // While idle (or in the next call, for the dial) the report stays readable.
    if (t.how != 2) {
      const call_report idle = report_of(c);
      EXPECT_EQ(idle.end, t.end);
      EXPECT_EQ(idle.kind, r.kind);
    }
    if (t.how == 2) c->hangup();
    EXPECT_EQ(seen[0].reports().size(), t.how == 2 ? 2u : 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    each, call_ends,
    ::testing::Values(ending{"far_end_offered", true, true, false, 0, call_end_far_end, 1},
                      ending{"far_end_streaming", false, true, true, 0, call_end_far_end, 1},
                      ending{"far_end_reason_2", false, false, false, 0, call_end_far_end, 2},
                      ending{"hangup_ringing", false, false, false, 1, call_end_hangup, 0},
                      ending{"hangup_connected", false, true, false, 1, call_end_hangup, 0},
                      ending{"hangup_offered", true, true, false, 1, call_end_hangup, 0},
                      ending{"replaced_by_a_dial", false, true, false, 2, call_end_replaced, 0},
                      ending{"failed_set_up", false, false, false, 3, call_end_setup_failed, 0},
                      ending{"terminate", false, true, false, 4, call_end_terminate, 0},
                      ending{"erase", true, true, false, 5, call_end_terminate, 0}),
    [](const ::testing::TestParamInfo<ending>& test_info) { return std::string(test_info.param.name); });

TEST_F(report_test, a_failed_answer_of_an_offered_call_is_reported_as_a_failed_set_up) {
  dssdk_sim::set_results("DivaAnswer", {2});
  offer();
  const std::vector<call_report> got = seen[0].reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].end, call_end_setup_failed);
  EXPECT_EQ(got[0].kind, call_kind_offered);
}

// The redial from inside on_disconnected goes on; the call before is
// reported once, as the far end's, and the new one is not ended.
TEST_F(report_test, a_redial_from_on_disconnected_reports_the_far_end_once) {
  ASSERT_EQ(ch[0]->dial("7"), 0u);
  void* const first = ctx(ch[0]);
  heard[0].on_disconnected_do = [&] { EXPECT_EQ(ch[0]->dial("8"), 0u); };
  dssdk_sim::fire(5, first);
  heard[0].on_disconnected_do = nullptr;
  const std::vector<call_report> got = seen[0].reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].end, call_end_far_end);
  EXPECT_EQ(ch[0]->get_state(), state_in_call) << "the redial goes on";
  EXPECT_EQ(report_of(ch[0]).end, call_end_none);
  ch[0]->hangup();
  EXPECT_EQ(seen[0].reports().size(), 2u);
}

// The application's record may be shorter than the module's: only its size
// is filled, the rest of its memory left alone.
TEST_F(report_test, a_shorter_record_gets_only_its_own_size) {
  ASSERT_EQ(ch[0]->dial("7"), 0u);
  struct {
    uint32_t size, kind, end;
    uint32_t beyond;
  } shorter = {12, 0, 0, 0xDEADBEEF};
  ch[0]->get_call_report(reinterpret_cast<call_report*>(&shorter));
  EXPECT_EQ(shorter.size, 12u);
  EXPECT_EQ(shorter.kind, uint32_t(call_kind_dialled));
  EXPECT_EQ(shorter.beyond, 0xDEADBEEFu);
  ch[0]->get_call_report(nullptr);  // nothing to fill
  ch[0]->hangup();
}

// --- the observer's slots ------------------------------------------------------

TEST_F(report_test, events_the_module_does_not_act_on_go_to_the_observer_of_the_current_call) {
  ASSERT_EQ(ch[0]->dial("7"), 0u);
  void* const context = ctx(ch[0]);
  dssdk_sim::fire(30, context, 77);
  dssdk_sim::fire(12, context);  // acted on: not passed on
  EXPECT_THAT(seen[0].events, ElementsAre(std::make_pair(30, 77u)));
  ch[0]->hangup();
  dssdk_sim::fire(31, context, 1);  // the call has ended
  EXPECT_EQ(seen[0].events.size(), 1u);
}

// Slots at or beyond the declared count are never called: an observer of
// one slot (built before slot 1 existed) hears of call ends only.
TEST_F(report_test, an_observer_is_called_only_on_the_slots_it_declared) {
  ch[0]->set_call_observer(&seen[0], 1);
  ASSERT_EQ(ch[0]->dial("7"), 0u);
  dssdk_sim::fire(30, ctx(ch[0]), 5);
  EXPECT_THAT(seen[0].events, IsEmpty());
  ch[0]->hangup();
  EXPECT_EQ(seen[0].reports().size(), 1u);
  ch[0]->set_call_observer(&seen[0], 0);  // 0 slots: detached
  ASSERT_EQ(ch[0]->dial("7"), 0u);
  ch[0]->hangup();
  EXPECT_EQ(seen[0].reports().size(), 1u);
}

// Once set_call_observer returned on another thread, the observer it
// replaced is never called, also from an application thread's hangup.
TEST_F(report_test, a_detached_observer_is_never_called_after_set_call_observer_returned) {
  std::atomic<bool> detached{false}, late{false}, stop{false};
  struct flagging : call_observer {
    void on_call_ended(const call_report*) override {
      if (detached->load()) late->store(true);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      if (detached->load()) late->store(true);
    }
    std::atomic<bool>* detached = nullptr;
    std::atomic<bool>* late = nullptr;
  } observer;
  observer.detached = &detached;
  observer.late = &late;
  ch[0]->set_call_observer(&observer, 1);
  std::thread caller([&] {
    while (!stop.load()) {
      (void)ch[0]->dial("7");
      ch[0]->hangup();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ch[0]->set_call_observer(nullptr, 0);
  detached.store(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop.store(true);
  caller.join();
  EXPECT_FALSE(late.load());
}

// Dials and hangups on two application threads, the far end's disconnects
// and offered calls on the event thread, then terminate: every call that
// became the channel's (each successful DivaCreateCall, each answered
// offer) is reported exactly once. Run under ThreadSanitizer too.
TEST_F(report_test, every_call_is_reported_once_under_racing_ends) {
  ch[1]->set_listener(nullptr);  // offered calls go to channel 0 or are closed
  ch[2]->set_listener(nullptr);
  std::atomic<bool> stop{false};
  auto app = [&](int seed) {
    for (int i = 0; !stop.load(); ++i) {
      if ((i + seed) % 3 == 0) ch[0]->hangup(); else (void)ch[0]->dial("7");
    }
  };
  std::thread a(app, 0), b(app, 1);
  std::vector<void*> offered;
  for (int i = 0; i < 2000; ++i) {
    if (void* context = ctx(ch[0])) dssdk_sim::fire(i % 2 == 0 ? 5 : 4, context);
    if (i % 50 == 0) {
      offered.push_back(dssdk_sim::offer_call());
      dssdk_sim::fire(0, offered.back());
    }
  }
  stop.store(true);
  a.join();
  b.join();
  e->terminate();
  // The channel's calls: every dial's, and every offered call it claimed
  // (the answer sets its properties first, also when a dial or a hangup
  // has ended it meanwhile; a rejected one is only closed).
  std::size_t made = 0;
  std::set<void*> claimed;
  for (const dssdk_sim::board_call& entry : dssdk_sim::log()) {
    if (entry.op == "DivaCreateCall" && entry.result == 0) ++made;
    if (entry.op == "DivaSetCallProperties" &&
        std::find(offered.begin(), offered.end(), entry.handle) != offered.end())
      claimed.insert(entry.handle);
  }
  EXPECT_EQ(seen[0].reports().size(), made + claimed.size());
}

// From inside on_call_ended on an application thread the observer may
// detach itself and the listener (neither waits for its own notification)
// and terminate the engine; the channel it runs for lives until the hangup
// that called it returns.
TEST_F(report_test, an_observer_may_detach_and_terminate_from_inside_on_call_ended) {
  struct terminating : call_observer {
    void on_call_ended(const call_report*) override {
      line->set_call_observer(nullptr, 0);
      line->set_listener(nullptr);
      owner->terminate();
      ++calls;
    }
    channel* line = nullptr;
    engine* owner = nullptr;
    int calls = 0;
  } observer;
  observer.line = ch[0];
  observer.owner = e;
  ch[0]->set_call_observer(&observer, 1);
  ASSERT_EQ(ch[1]->dial("8"), 0u);
  ASSERT_EQ(ch[0]->dial("7"), 0u);
  ch[0]->hangup();
  EXPECT_EQ(observer.calls, 1);
  EXPECT_EQ(e->get_channel(0), nullptr) << "terminated";
  ASSERT_EQ(seen[1].reports().size(), 1u) << "the other channel's call ended by terminate";
  EXPECT_EQ(seen[1].reports()[0].end, call_end_terminate);
}

// A call the observer ends from inside on_call_ended (here the dial that
// replaced the ended call) is closed as its hangup returns: it waits for no
// audio event, and none is in progress once the notification is over.
TEST_F(report_test, a_call_ended_from_inside_on_call_ended_is_closed_at_once) {
  struct hanging_up : call_observer {
    void on_call_ended(const call_report*) override {
      if (++calls == 1) line->hangup();
    }
    channel* line = nullptr;
    int calls = 0;
  } observer;
  observer.line = ch[0];
  ASSERT_EQ(ch[0]->dial("7"), 0u);
  ch[0]->set_call_observer(&observer, 1);
  ASSERT_EQ(ch[0]->dial("8"), 0u);  // replaces the first: on_call_ended hangs the second up
  void* second = last_created_call();
  EXPECT_EQ(observer.calls, 2);
  EXPECT_EQ(ch[0]->get_state(), state_idle);
  EXPECT_EQ(dssdk_sim::close_count(second), 1u) << "closed, not left waiting";
  ch[0]->set_call_observer(nullptr, 0);
}

// --- offer hunting ---------------------------------------------------------

// The claim itself asks whether the channel takes offers, in the same step
// as it puts the call in: an offer that looked at the channel before a
// refusal (set_accept_offers, set_listener) cannot land after it.
TEST_F(report_test, the_claim_refuses_a_channel_that_stopped_taking_offers) {
  void* offered = dssdk_sim::offer_call();
  const virelo::telephonic::call_ptr claimed = virelo::telephonic::call::make(
      virelo::telephonic::session_ptr(), offered, virelo::telephonic::call::kind::offered, nullptr);
  ch[0]->set_accept_offers(false);
  EXPECT_FALSE(imp(ch[0])->take_offered_call(claimed)) << "refusing offers";
  ch[0]->set_accept_offers(true);
  ch[0]->set_listener(nullptr);
  EXPECT_FALSE(imp(ch[0])->take_offered_call(claimed)) << "without a listener";
  ch[0]->set_listener(&heard[0]);
  EXPECT_EQ(ch[0]->get_state(), state_idle);
}

TEST_F(report_test, offers_skip_refusing_and_listener_less_channels) {
  ch[0]->set_accept_offers(false);
  ch[1]->set_listener(nullptr);
  offer();
  EXPECT_EQ(ch[0]->get_state(), state_idle) << "refuses offers";
  EXPECT_EQ(ch[1]->get_state(), state_idle) << "no listener: nobody could be told";
  EXPECT_EQ(ch[2]->get_state(), state_in_call);

  // None left: the call is closed at once.
  dssdk_sim::clear_log();
  void* rejected = offer();
  EXPECT_THAT(dssdk_sim::ops(), ElementsAre("DivaCloseCall(" + dssdk_sim::name(rejected) + ")"));

  // A dialler's reserved channel still dials.
  EXPECT_EQ(ch[0]->dial("7"), 0u);
  EXPECT_EQ(ch[0]->get_state(), state_in_call);
  ch[0]->hangup();
  ch[0]->set_accept_offers(true);
  offer();
  EXPECT_EQ(ch[0]->get_state(), state_in_call) << "accepting again";
}

// An offer racing set_accept_offers(false) or set_listener(nullptr) on
// another thread: once the setter has returned, and until the application
// allows offers again, no offer lands on the channel. The setter's thread
// counts phases: odd while refusing (entered after the setter returned,
// left before offers are allowed again); an offer whose whole dispatch ran
// in one odd phase must not have landed.
struct refusal {
  const char* name;
  bool by_listener;
};
class offer_race : public report_test, public ::testing::WithParamInterface<refusal> {};

TEST_P(offer_race, never_lands_on_a_channel_after_its_refusal_returned) {
  const bool by_listener = GetParam().by_listener;
  ch[1]->set_listener(nullptr);
  ch[2]->set_listener(nullptr);  // channel 0 is the only one that may take
  std::atomic<uint32_t> phase{0};
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    while (!stop.load()) {
      if (by_listener) ch[0]->set_listener(nullptr); else ch[0]->set_accept_offers(false);
      phase.fetch_add(1);  // odd: refusing
      std::this_thread::yield();
      phase.fetch_add(1);  // even: about to allow
      if (by_listener) ch[0]->set_listener(&heard[0]); else ch[0]->set_accept_offers(true);
    }
  });
  int wrong = 0;
  for (int i = 0; i < 3000; ++i) {
    const uint32_t before = phase.load();
    void* call = dssdk_sim::offer_call();
    dssdk_sim::fire(0, call);
    const uint32_t after = phase.load();
    if (ch[0]->get_state() == state_in_call) {
      if (before == after && (before & 1) != 0) ++wrong;
      ch[0]->hangup();
    }
  }
  stop.store(true);
  setter.join();
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(each, offer_race,
                         ::testing::Values(refusal{"set_accept_offers", false},
                                           refusal{"set_listener", true}),
                         [](const ::testing::TestParamInfo<refusal>& test_info) {
                           return std::string(test_info.param.name);
                         });

// --- audio figures and the queue limit ------------------------------------------

TEST_F(report_test, the_report_counts_the_blocks_each_way) {
  ASSERT_EQ(ch[0]->write_audio("x", 1), 0);  // before the dial: dropped by it
  ASSERT_EQ(ch[0]->dial("7"), 0u);
  void* const context = ctx(ch[0]);
  void* const call = last_created_call();
  ch[0]->enable_streaming();
  dssdk_sim::fire(4, context);
  for (const char* b : {"a", "b", "c", "d"}) ASSERT_EQ(ch[0]->write_audio(b, 1), 0);
  dssdk_sim::queue_receive(call, "r", 1, 3);
  dssdk_sim::fire(11, context);  // three in, three handed to the board
  dssdk_sim::fire(12, context);  // one confirmed
  EXPECT_EQ(ch[0]->flush_audio(), 1u);
  dssdk_sim::queue_receive(call, "r", 1, 2);
  // The next block is due with the queue empty: late, and the event ends
  // there (the board keeps the second block).
  dssdk_sim::fire(11, context);
  dssdk_sim::fire(13, context, '5');
  EXPECT_EQ(ch[0]->write_audio(nullptr, 3), 1);
  const call_report r = report_of(ch[0]);
  EXPECT_EQ(r.dropped, 1u);
  EXPECT_EQ(r.written, 4u);
  EXPECT_EQ(r.received, 4u);
  EXPECT_EQ(r.to_listener, 4u);
  EXPECT_EQ(r.handed, 3u);
  EXPECT_EQ(r.confirmed, 1u);
  EXPECT_EQ(r.at_board, 2u);
  EXPECT_EQ(r.flushed, 1u);
  EXPECT_EQ(r.late, 1u);
  EXPECT_EQ(r.refused, 1u);
  EXPECT_EQ(r.digits, 1u);
  ch[0]->hangup();
  const call_report ended = seen[0].reports().at(0);
  EXPECT_EQ(ended.at_board, 2u) << "still at the board when the call ended";
  EXPECT_EQ(ended.received, 4u);
}

TEST_F(report_test, no_late_blocks_before_the_first_write) {
  ASSERT_EQ(ch[0]->dial("7"), 0u);
  dssdk_sim::queue_receive(last_created_call(), "r", 1, 3);
  dssdk_sim::fire(11, ctx(ch[0]));
  EXPECT_EQ(report_of(ch[0]).late, 0u) << "nothing was ever written for the call";
  ch[0]->hangup();
}

// A listener that holds the board's thread shows in the notification times.
TEST_F(report_test, a_slow_listener_shows_in_the_notification_times) {
  ASSERT_EQ(ch[0]->dial("7"), 0u);
  heard[0].on_connected_do = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
  dssdk_sim::fire(4, ctx(ch[0]));
  heard[0].on_connected_do = nullptr;
  const call_report r = report_of(ch[0]);
  EXPECT_GE(r.notification_longest_us, 20000u);
  EXPECT_GE(r.notification_total_us, r.notification_longest_us);
  ch[0]->hangup();
}

// Data-available events that come apart show as the longest gap, measured
// while an observer is attached.
TEST_F(report_test, events_that_come_apart_show_in_the_longest_gap) {
  for (int observed = 1; observed >= 0; --observed) {
    if (!observed) ch[0]->set_call_observer(nullptr, 0);
    ASSERT_EQ(ch[0]->dial("7"), 0u);
    void* const call = last_created_call();
    dssdk_sim::queue_receive(call, "r", 1, 2);
    dssdk_sim::fire(11, ctx(ch[0]));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    dssdk_sim::fire(11, ctx(ch[0]));
    const call_report r = report_of(ch[0]);
    if (observed) {
      EXPECT_GE(r.longest_gap_ms, 50u) << "the 60 ms apart, to a timer tick";
    } else {
      EXPECT_EQ(r.longest_gap_ms, 0u) << "not measured without an observer";
    }
    ch[0]->hangup();
  }
}

TEST_F(report_test, the_queue_limit_refuses_beyond_it_and_keeps_no_buffer) {
  ch[0]->set_audio_queue_limit(2);
  ASSERT_EQ(ch[0]->dial("7"), 0u);
  void* const call = last_created_call();
  EXPECT_EQ(ch[0]->write_audio("a", 1), 0);
  EXPECT_EQ(ch[0]->write_audio("b", 1), 0);
  const std::size_t lent = buffers_in_use();
  EXPECT_EQ(ch[0]->write_audio("c", 1), 1) << "beyond the limit";
  EXPECT_EQ(buffers_in_use(), lent) << "a refused write keeps no buffer";
  EXPECT_EQ(ch[0]->get_queued_audio(), 2u);
  dssdk_sim::queue_receive(call, "r", 1, 1);
  dssdk_sim::fire(11, ctx(ch[0]));  // one drains to the board
  EXPECT_EQ(ch[0]->write_audio("d", 1), 0) << "accepted again once the queue drains";
  EXPECT_EQ(ch[0]->write_audio("e", 1), 1);
  ch[0]->set_audio_queue_limit(0);  // no limit
  EXPECT_EQ(ch[0]->write_audio("f", 1), 0);
  EXPECT_EQ(report_of(ch[0]).refused, 2u);
  ch[0]->hangup();
}

TEST_F(report_test, get_version_names_the_same_version_as_the_trace) {
  EXPECT_STREQ(e->get_version(), VX_DIVA_EXPECTED_VERSION);
}

}  // namespace
}  // namespace vx_test
