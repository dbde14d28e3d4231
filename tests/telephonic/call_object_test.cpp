// Each call is an object of its own: its blocks at the board, its kind and
// its events stay with it while the channel moves on to the next call, also
// when the application's threads and the board race each other on one
// channel.
#include <atomic>
#include <thread>

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include "board_fixture.h"
#include "support/buffers_in_use.h"
#include "pool/pool_factory.h"
#include "telephonic/engine_imp.h"

namespace vx_test {
namespace {


// Two channels; the board holds every block it is sent (and checks its
// bytes) until it is confirmed or its call closed; the fixture's end checks
// that no block changed at the board and every buffer came back.
class call_object_test : public board_test {
 protected:
  void SetUp() override {
    board_test::SetUp();
    lent_before = buffers_in_use();
    dssdk_sim::set_hold_sent(true);
    e = start_channels(2);
    c = e->get_channel(0);
    other = e->get_channel(1);
    c->set_listener(&heard);
  }
  void TearDown() override {
    dssdk_sim::check_in_flight();
    vx_telephonic_engine_erase(e);
    EXPECT_EQ(buffers_in_use(), lent_before) << "every buffer is back in the pool";
    board_test::TearDown();
  }

  void* dial() {
    EXPECT_EQ(c->dial("1"), 0u);
    return last_created_call();
  }
  // One block of fill handed to the board on the channel's current call.
  void send_one(char fill) {
    const std::string bytes(8, fill);
    ASSERT_EQ(c->write_audio(bytes.data(), 8), 0);
    void* call = last_created_call();
    dssdk_sim::queue_receive(call, "x", 1);
    dssdk_sim::fire(11, ctx(c));
  }
  // Takes the most recently freed buffers and writes over them, so that a
  // block recycled too early shows up as changed at the board.
  void write_elsewhere() {
    const std::string bytes(8, 'N');
    for (int i = 0; i < 4; ++i) EXPECT_EQ(other->write_audio(bytes.data(), 8), 0);
  }

  std::size_t lent_before = 0;
  engine* e = nullptr;
  channel* c = nullptr;
  channel* other = nullptr;
  recording_listener heard;
};

TEST_F(call_object_test, a_replaced_call_still_open_confirms_only_its_own_block) {
  void* old_call = dial();
  void* const old_context = ctx(c);
  send_one('o');
  // Another thread holds a share of the old call (it is inside send_dtmf on
  // it) while a dial replaces it: the old call stays open, and the board may
  // rightly confirm its block now.
  dssdk_sim::set_hook("DivaSendDTMF", [&](const dssdk_sim::board_call&) {
    dssdk_sim::set_hook("DivaSendDTMF", nullptr);
    std::thread([&] {
      void* new_call = dial();
      send_one('n');
      ASSERT_EQ(dssdk_sim::in_flight(new_call), 1u);
      ASSERT_TRUE(dssdk_sim::confirm_sent(old_call));
      dssdk_sim::fire(12, old_context);
      write_elsewhere();
      EXPECT_EQ(dssdk_sim::close_count(old_call), 0u) << "still open here";
      EXPECT_EQ(imp(c)->sent_queue_size(), 1u) << "the new call's block stays at the board";
    }).join();
  });
  EXPECT_EQ(c->send_dtmf("5"), 0u);
  EXPECT_EQ(dssdk_sim::close_count(old_call), 1u) << "closed as the last share went";
  c->hangup();
}

// A call that goes on after its blocks were taken (a failed replacing dial,
// an answer) and is then hung up: the next call's blocks are released by
// its own confirmations at once.
struct going_on_case {
  const char* name;
  void (*keep_the_call)(channel* c);
  friend void PrintTo(const going_on_case& g, std::ostream* os) { *os << g.name; }
};

class a_call_that_goes_on : public call_object_test,
                            public ::testing::WithParamInterface<going_on_case> {};

TEST_P(a_call_that_goes_on, leaves_nothing_owed_to_the_next_call) {
  dial();
  send_one('a');
  GetParam().keep_the_call(c);
  ASSERT_EQ(c->get_state(), state_in_call);
  c->hangup();
  void* next = dial();
  send_one('b');
  const std::size_t in_use = buffers_in_use();
  ASSERT_TRUE(dssdk_sim::confirm_sent(next));
  dssdk_sim::fire(12, ctx(c));
  EXPECT_EQ(buffers_in_use(), in_use - 1) << "the next call's first confirmation releases its block";
  c->hangup();
}

INSTANTIATE_TEST_SUITE_P(
    kinds, a_call_that_goes_on,
    ::testing::Values(going_on_case{"failed_replacing_dial",
                                    [](channel* c) {
                                      dssdk_sim::set_results("DivaCreateCall", {3});
                                      EXPECT_EQ(c->dial("2"), 3u);
                                    }},
                      going_on_case{"answer", [](channel* c) { EXPECT_EQ(c->answer(), 0u); }}),
    [](const ::testing::TestParamInfo<going_on_case>& test_info) { return test_info.param.name; });

#if !defined(_WIN32)
TEST_F(call_object_test, many_failed_replacing_dials_keep_nothing_and_use_no_stack) {
  void* call = dial();
  send_one('s');
  dssdk_sim::set_results("DivaCreateCall", std::vector<DivaResult>(20000, 3));
  dssdk_sim::set_logging(false);
  // On a small stack, as an application's worker thread may have.
  struct run {
    static void* dials(void* arg) {
      channel* c = static_cast<channel*>(arg);
      for (int i = 0; i < 20000; ++i) (void)c->dial("2");
      c->hangup();
      return nullptr;
    }
  };
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, &run::dials, c), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(dssdk_sim::close_count(call), 1u);
  EXPECT_EQ(buffers_in_use(), lent_before) << "the block went with its call";
}
#endif

// Another thread works on the channel while DivaSendData reads the block
// just handed over: the block stays with its call and unchanged at the
// board, whatever the operation does to the channel's queue or call.
struct racing_case {
  const char* name;
  void (*operation)(channel* c);
  bool call_goes_on;  // the call the block was sent on is still the channel's
  friend void PrintTo(const racing_case& r, std::ostream* os) { *os << r.name; }
};

class racing_the_send : public call_object_test,
                        public ::testing::WithParamInterface<racing_case> {};

TEST_P(racing_the_send, keeps_the_block_with_its_call) {
  void* call = dial();
  for (char fill : {'a', 'b', 'c'}) {
    const std::string bytes(8, fill);
    ASSERT_EQ(c->write_audio(bytes.data(), 8), 0);
  }
  dssdk_sim::set_hook("DivaSendData", [&](const dssdk_sim::board_call&) {
    dssdk_sim::set_hook("DivaSendData", nullptr);
    std::thread([&] {
      GetParam().operation(c);
      write_elsewhere();
    }).join();
  });
  dssdk_sim::queue_receive(call, "x", 1, 3);
  dssdk_sim::fire(11, context_of(call));
  EXPECT_EQ(dssdk_sim::in_flight(call), GetParam().call_goes_on ? 1u : 0u)
      << "sent once; the loop stops when its call ends";
  EXPECT_EQ(dssdk_sim::close_count(call), GetParam().call_goes_on ? 0u : 1u);
  c->hangup();
}

INSTANTIATE_TEST_SUITE_P(
    operations, racing_the_send,
    ::testing::Values(racing_case{"dial", [](channel* c) { EXPECT_EQ(c->dial("2"), 0u); }, false},
                      racing_case{"answer", [](channel* c) { EXPECT_EQ(c->answer(), 0u); }, true},
                      racing_case{"hangup", [](channel* c) { c->hangup(); }, false},
                      racing_case{"flush", [](channel* c) { EXPECT_EQ(c->flush_audio(), 2u); },
                                  true}),
    [](const ::testing::TestParamInfo<racing_case>& test_info) { return test_info.param.name; });

TEST_F(call_object_test, the_hangup_after_on_disconnected_leaves_a_call_another_thread_dialled) {
  dial();
  void* dialled_elsewhere = nullptr;
  // The application is told, and dials again on another thread before the
  // listener returns.
  heard.on_disconnected_do = [&] {
    std::thread([&] {
      EXPECT_EQ(c->dial("again"), 0u);
      dialled_elsewhere = last_created_call();
    }).join();
  };
  dssdk_sim::fire(5, ctx(c));
  EXPECT_EQ(c->get_state(), state_in_call);
  EXPECT_EQ(dssdk_sim::close_count(dialled_elsewhere), 0u) << "the new call goes on";
  EXPECT_EQ(last_created_call(), dialled_elsewhere);
  c->hangup();
}

TEST_F(call_object_test, late_events_of_a_closed_call_do_not_reach_the_next_call) {
  dial();
  void* const late = ctx(c);
  c->hangup();
  void* next = dial();
  send_one('n');
  c->enable_streaming();
  dssdk_sim::clear_log();
  for (int32_t event : {4, 5, 11, 12, 13, 23, 24}) dssdk_sim::fire(event, late, '1');
  write_elsewhere();
  EXPECT_THAT(dssdk_sim::ops(), IsEmpty());
  EXPECT_THAT(heard.heard(), IsEmpty());
  EXPECT_EQ(dssdk_sim::in_flight(next), 1u);
  EXPECT_EQ(imp(c)->sent_queue_size(), 1u);
  EXPECT_EQ(c->get_state(), state_in_call);
  c->hangup();
}

TEST_F(call_object_test, a_dial_that_replaces_an_offered_call_starts_a_dialled_call) {
  void* offered = dssdk_sim::offer_call();
  ASSERT_TRUE(dssdk_sim::fire(0, offered));
  ASSERT_TRUE(imp(c)->is_incoming());
  dial();
  EXPECT_EQ(dssdk_sim::close_count(offered), 1u);
  EXPECT_FALSE(imp(c)->is_incoming());
  dssdk_sim::fire(4, ctx(c));
  dssdk_sim::set_call_info_cause(0);
  dssdk_sim::fire(5, ctx(c));
  EXPECT_THAT(heard.heard(), ElementsAre("connected", "disconnected(2)"));
}

TEST_F(call_object_test, the_modules_answer_leaves_the_audio_of_a_call_dialled_meanwhile) {
  // The offered call has been claimed; while the module answers it, the
  // application dials on the channel and writes the new call's first block.
  void* offered = dssdk_sim::offer_call();
  bool dialled = false;
  dssdk_sim::set_hook("DivaSetCallProperties", [&](const dssdk_sim::board_call&) {
    if (dialled) return;
    dialled = true;
    std::thread([&] {
      EXPECT_EQ(c->dial("2"), 0u);
      EXPECT_EQ(c->write_audio("first", 5), 0);
    }).join();
  });
  ASSERT_TRUE(dssdk_sim::fire(0, offered));
  dssdk_sim::set_hook("DivaSetCallProperties", nullptr);
  ASSERT_TRUE(dialled);
  EXPECT_EQ(c->get_queued_audio(), 1u) << "the dialled call's block is still queued";
  EXPECT_FALSE(imp(c)->is_incoming());
  c->hangup();
}

TEST_F(call_object_test, answering_a_call_a_dial_has_replaced_leaves_the_queue_alone) {
  // What the module's answer meets when a dial lands between its claim of
  // the offered call and its answer: the queue holds the dialled call's
  // audio by then.
  void* offered = dssdk_sim::offer_call();
  const virelo::telephonic::call_ptr claimed = virelo::telephonic::call::make(
      virelo::telephonic::session_ptr(), offered, virelo::telephonic::call::kind::offered, nullptr);
  ASSERT_TRUE(imp(c)->take_offered_call(claimed));
  dial();
  ASSERT_EQ(c->write_audio("first", 5), 0);
  EXPECT_EQ(imp(c)->answer_call(claimed), 0u);
  EXPECT_EQ(c->get_queued_audio(), 1u) << "the dialled call's block is still queued";
  c->hangup();
}

TEST_F(call_object_test, a_listener_cannot_start_the_engine_while_it_is_being_erased) {
  dial();
  std::atomic<bool> inside{false};
  int32_t started = -1;
  std::size_t board_calls = 0;
  heard.on_dtmf_do = [&] {
    inside = true;
    // The erase on the application thread has begun and waits for this
    // event.
    auto* running = static_cast<virelo::telephonic::engine_imp*>(e);
    while (!running->terminating()) std::this_thread::yield();
    const std::size_t before = dssdk_sim::log_size();
    engine* got = vx_telephonic_engine_create();
    ASSERT_EQ(got, e) << "the engine being erased, still whole";
    started = got->initialize();
    board_calls = dssdk_sim::log_size() - before;
  };
  std::thread board([this] { dssdk_sim::fire(13, ctx(c), '5'); });
  while (!inside) std::this_thread::yield();
  vx_telephonic_engine_erase(e);
  board.join();
  EXPECT_EQ(started, 1);
  EXPECT_EQ(board_calls, 0u) << "no board operation from the refused start";
  EXPECT_EQ(dssdk_sim::registrations(), 1u);
  EXPECT_EQ(dssdk_sim::unregistrations(), 1u);
  e = vx_telephonic_engine_create();
}

}  // namespace
}  // namespace vx_test
