// An application's view: the module loaded by name, reached only through the
// three entry points and the public interfaces, with a listener of the
// application's own. Every slot of every interface is used once, so a slot
// out of place shows up as the wrong board call or the wrong notification.
//
// Built three times: against today's public headers, (VX_DIVA_SIXTEEN_SLOTS)
// against the copy in sixteen_slots/include of the headers as they were
// when channel had sixteen slots, and (VX_DIVA_TWENTY_SLOTS) against the copy
// in twenty_slots/include from when it had twenty, as applications built then
// still are. Those builds leave out the tests of the later slots, which their
// declarations do not have, and show that such applications run unchanged on
// today's module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vx_diva/exports/module_loader.h"
#include "sim/dssdk_sim.h"

namespace {

using ::testing::ElementsAre;
using namespace virelo::telephonic;

// Whether the channel this program was compiled against declares slot 19:
// the proof that each build got the declarations it was meant to.
template <typename T, typename = void>
struct declares_get_tag : std::false_type {};
template <typename T>
struct declares_get_tag<T, decltype(void(std::declval<T&>().get_tag()))> : std::true_type {};
// And slot 23.
template <typename T, typename = void>
struct declares_set_call_observer : std::false_type {};
template <typename T>
struct declares_set_call_observer<
    T, decltype(void(std::declval<T&>().set_call_observer(nullptr, 0)))> : std::true_type {};
#if defined(VX_DIVA_SIXTEEN_SLOTS)
static_assert(!declares_get_tag<channel>::value, "built against the sixteen-slot channel");
#elif defined(VX_DIVA_TWENTY_SLOTS)
static_assert(declares_get_tag<channel>::value && !declares_set_call_observer<channel>::value,
              "built against the twenty-slot channel");
#else
static_assert(declares_set_call_observer<channel>::value, "built against today's channel");
#endif

class app_listener : public channel_listener {
 public:
  void on_connected() override { heard.push_back("connected"); }
  void on_incoming_connected(const char* text) override {
    heard.push_back("incoming(" + std::string(text) + ")");
  }
  void on_disconnected(int32_t reason) override {
    heard.push_back("disconnected(" + std::to_string(reason) + ")");
  }
  void on_audio(const void* data, uint32_t length) override {
    // The length bounds the copy, so the data needs no terminating zero: "hi" with length 2
    // becomes audio(hi).
    heard.push_back("audio(" + std::string(static_cast<const char*>(data), length) + ")");
  }
  void on_dtmf(char digit) override { heard.push_back(std::string("dtmf(") + digit + ")"); }
  void on_event23_streaming() override { heard.push_back("event23_streaming"); }
  void on_event23() override { heard.push_back("event23"); }
  void on_event24() override { heard.push_back("event24"); }
  std::vector<std::string> heard;
};

// The suite's name says which declarations its build was compiled against.
#if defined(VX_DIVA_SIXTEEN_SLOTS)
#define application_suite sixteen_slot_application_test
#elif defined(VX_DIVA_TWENTY_SLOTS)
#define application_suite twenty_slot_application_test
#else
#define application_suite application_test
#endif

class application_suite : public ::testing::Test {
 protected:
  void SetUp() override {
    dssdk_sim::reset();
    // Two devices of 30 channels give the 60 channels, indices 0 to 59, that the lifecycle test
    // counts.
    dssdk_sim::set_line_devices({{30, 1, 0}, {30, 1, 0}});
  }
  void TearDown() override {
    EXPECT_THAT(dssdk_sim::violations(), ::testing::IsEmpty());
    EXPECT_EQ(dssdk_sim::open_calls(), 0u);
    EXPECT_FALSE(dssdk_sim::registered());
  }
  vx_diva_module module;
};

// The calls an application's observer heard of (on_call_ended's report).
#if !defined(VX_DIVA_SIXTEEN_SLOTS) && !defined(VX_DIVA_TWENTY_SLOTS)
#define VX_DIVA_TODAYS_SLOTS
#endif

TEST_F(application_suite, engine_lifecycle_through_the_entry_points) {
  engine* e = module.create();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(module.create(), e);
  EXPECT_STREQ(module.error_string(), "");
  EXPECT_EQ(e->get_info(), nullptr);

  ASSERT_EQ(e->initialize(), 0);
  const engine_info* info = e->get_info();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->line_device_count, 2u);
  EXPECT_EQ(info->channel_count, 60u);
  EXPECT_EQ(info->kind, 1u);
  EXPECT_STREQ(info->name, "diva");
  EXPECT_NE(e->get_channel(59), nullptr);
  EXPECT_EQ(e->get_channel(60), nullptr);

  e->terminate();
  EXPECT_EQ(e->get_channel(0), nullptr);
  module.erase(e);
  EXPECT_NE(module.create(), nullptr);
  module.erase(module.create());
}

TEST_F(application_suite, every_channel_slot_reaches_its_board_operation) {
  engine* e = module.create();
  ASSERT_EQ(e->initialize(), 0);
  channel* c = e->get_channel(0);
  EXPECT_EQ(c->get_state(), state_idle);
  EXPECT_FALSE(c->get_flag());
  EXPECT_EQ(c->get_kind(), 2);
  c->set_tag(3);
  dssdk_sim::clear_log();

  ASSERT_EQ(c->dial("555"), 0u);
  EXPECT_EQ(c->get_state(), state_in_call);
  EXPECT_EQ(c->send_dtmf("9"), 0u);
  EXPECT_EQ(c->send_voice_file("hello.wav", true, 2), 0u);
  EXPECT_EQ(c->stop_voice_file(), 0u);
  EXPECT_EQ(c->enable_dtmf_report(), 0u);
  EXPECT_EQ(c->disable_dtmf_report(), 0u);
  EXPECT_EQ(c->answer(), 0u);
  EXPECT_EQ(c->write_audio("abc", 3), 0);
  EXPECT_EQ(c->write_audio("x", 641), 1);
  c->hangup();
  EXPECT_EQ(c->get_state(), state_idle);

  const std::vector<std::string> ops = dssdk_sim::ops();
  auto has = [&](const std::string& line) {
    return std::find(ops.begin(), ops.end(), line) != ops.end();
  };
  EXPECT_TRUE(has("DivaDial(call1, \"555\")"));
  EXPECT_TRUE(has("DivaSendDTMF(call1, \"9\")"));
  EXPECT_TRUE(has("DivaSendVoiceFile(call1, \"hello.wav\", 1, 2)"));
  EXPECT_TRUE(has("DivaReportDTMF(call1, 1)"));
  EXPECT_TRUE(has("DivaAnswer(call1, 0)"));
  EXPECT_EQ(ops.back(), "DivaCloseCall(call1)");
  module.erase(e);
}

TEST_F(application_suite, every_listener_slot_hears_its_event) {
  engine* e = module.create();
  ASSERT_EQ(e->initialize(), 0);
  app_listener dialled, offered;
  channel* out = e->get_channel(1);
  channel* in = e->get_channel(0);
  out->set_listener(&dialled);
  in->set_listener(&offered);

  dssdk_sim::clear_log();
  ASSERT_EQ(out->dial("1"), 0u);  // takes channel 1; the offered call gets 0
  void* dialled_call = dssdk_sim::log().front().handle;
  // Each call's events carry the context the module gave the board for it.
  void* const out_context = dssdk_sim::log().front().context;
  void* call = dssdk_sim::offer_call();
  ASSERT_TRUE(dssdk_sim::fire(0, call));
  EXPECT_EQ(in->get_state(), state_in_call);
  void* const in_context = dssdk_sim::log().back().context;  // DivaAnswer's
  ASSERT_EQ(dssdk_sim::log().back().op, "DivaAnswer");

  dssdk_sim::fire(4, out_context);
  dssdk_sim::fire(4, in_context);
  dssdk_sim::fire(13, out_context, '7');
  dssdk_sim::fire(23, out_context);
  dssdk_sim::fire(24, out_context);
  out->enable_streaming();
  dssdk_sim::queue_receive(dialled_call, "hi", 2);
  dssdk_sim::fire(11, out_context);
  dssdk_sim::fire(23, out_context);
  dssdk_sim::fire(5, out_context);
  dssdk_sim::fire(5, in_context);

  EXPECT_THAT(dialled.heard, ElementsAre("connected", "dtmf(7)", "event23", "event24", "audio(hi)",
                                         "event23_streaming", "disconnected(1)"));
  EXPECT_THAT(offered.heard, ElementsAre("incoming()", "disconnected(1)"));
  module.erase(e);
}

#if !defined(VX_DIVA_SIXTEEN_SLOTS)
// Slots 16 to 19, each giving a result no neighbour would: a slot out of
// place reads another value, or flushes when it should only count.
TEST_F(application_suite, the_later_channel_slots_answer_as_the_board_behaved) {
  engine* e = module.create();
  ASSERT_EQ(e->initialize(), 0);
  channel* c = e->get_channel(0);
  c->set_tag(0x5A5A1234u);
  EXPECT_EQ(c->get_tag(), 0x5A5A1234u) << "[19] what [5] stored";

  dssdk_sim::clear_log();
  ASSERT_EQ(c->dial("555"), 0u);
  void* call = dssdk_sim::log().front().handle;
  void* const context = dssdk_sim::log().front().context;  // what the call's events carry
  for (const char* block : {"a", "b", "c", "d", "e"}) ASSERT_EQ(c->write_audio(block, 1), 0);
  EXPECT_EQ(c->get_queued_audio(), 5u) << "[18] five written";
  dssdk_sim::queue_receive(call, "r", 1, 2);
  dssdk_sim::fire(11, context);  // two blocks received: two handed to the board
  EXPECT_EQ(c->get_queued_audio(), 3u) << "[18] after two went to the board";
  EXPECT_EQ(c->flush_audio(), 3u) << "[17] the three still queued";
  EXPECT_EQ(c->get_queued_audio(), 0u) << "[18] after the flush";
  EXPECT_EQ(c->flush_audio(), 0u) << "[17] nothing left to drop";

  struct cause_reader : channel_listener {
    void on_disconnected(int32_t) override { inside = line->get_cause(); }
    channel* line = nullptr;
    uint32_t inside = 0;
  } listener;
  listener.line = c;
  c->set_listener(&listener);
  dssdk_sim::set_call_info_cause(17);
  dssdk_sim::fire(5, context);
  EXPECT_EQ(listener.inside, 17u) << "[16] inside on_disconnected: the board's cause word";
  EXPECT_EQ(c->get_state(), state_idle);
  EXPECT_EQ(c->get_cause(), 17u) << "[16] kept until the next call";
  EXPECT_EQ(c->get_tag(), 0u) << "[19] the hangup after the disconnect cleared the tag";
  c->set_listener(nullptr);

  const std::vector<std::string> ops = dssdk_sim::ops();
  EXPECT_EQ(std::count_if(ops.begin(), ops.end(),
                          [](const std::string& op) { return op.rfind("DivaSendData(", 0) == 0; }),
            2)
      << "the flushed blocks never reached the board";
  module.erase(e);
}
#endif

#if defined(VX_DIVA_TODAYS_SLOTS)
// Slots 20 to 23 of channel and 5 of engine, each giving a result no
// neighbour would.
TEST_F(application_suite, the_slots_after_twenty_answer_as_the_board_behaved) {
  engine* e = module.create();
  ASSERT_EQ(e->initialize(), 0);
  ASSERT_NE(e->get_version(), nullptr);
  EXPECT_TRUE(std::regex_match(e->get_version(), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")))
      << "engine [5]: " << e->get_version();

  struct observer : call_observer {
    void on_call_ended(const call_report* r) override { ended.push_back(*r); }
    void on_board_event(int32_t event, uint32_t parameter) override {
      events.push_back(event * 1000 + int32_t(parameter));
    }
    std::vector<call_report> ended;
    std::vector<int32_t> events;
  } seen;
  app_listener heard;
  channel* c0 = e->get_channel(0);
  channel* c1 = e->get_channel(1);
  c0->set_listener(&heard);
  c1->set_listener(&heard);
  c0->set_accept_offers(false);  // [20]
  c1->set_call_observer(&seen, call_observer_slots);  // [23]
  void* offered = dssdk_sim::offer_call();
  ASSERT_TRUE(dssdk_sim::fire(0, offered));
  EXPECT_EQ(c0->get_state(), state_idle) << "[20] refuses offers";
  EXPECT_EQ(c1->get_state(), state_in_call) << "the next channel takes it";
  void* const context = dssdk_sim::log().back().context;

  c1->set_audio_queue_limit(2);  // [21]
  EXPECT_EQ(c1->write_audio("a", 1), 0);
  EXPECT_EQ(c1->write_audio("b", 1), 0);
  EXPECT_EQ(c1->write_audio("c", 1), 1) << "[21] beyond the limit";
  dssdk_sim::fire(30, context, 7);
  EXPECT_THAT(seen.events, ElementsAre(30007)) << "[23] slot 1 of the observer";

  call_report report{};
  report.size = sizeof report;
  c1->get_call_report(&report);  // [22]
  EXPECT_EQ(report.kind, call_kind_offered);
  EXPECT_EQ(report.end, call_end_none);
  EXPECT_EQ(report.written, 2u);
  EXPECT_EQ(report.refused, 1u);
  c1->hangup();
  ASSERT_EQ(seen.ended.size(), 1u) << "[23] slot 0 of the observer";
  EXPECT_EQ(seen.ended[0].end, call_end_hangup);
  EXPECT_EQ(seen.ended[0].size, sizeof(call_report));
  c1->set_call_observer(nullptr, 0);
  c0->set_listener(nullptr);
  c1->set_listener(nullptr);
  module.erase(e);
}
#endif

}  // namespace
