// An application's view: the module loaded by name, reached only through the
// three entry points and the public interfaces, with a listener of the
// application's own. Every slot of every interface is used once, so a slot
// out of place shows up as the wrong board call or the wrong notification.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vx_diva/exports/module_loader.h"
#include "sim/dssdk_sim.h"

namespace {

using ::testing::ElementsAre;
using namespace virelo::telephonic;

// Turns each notification into a line of text and keeps the lines in order of arrival. A test
// compares the whole list at once, so a missing, extra or swapped notification fails just as a
// wrong argument does.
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

// The module is a member, so it is loaded before SetUp and still loaded while TearDown checks the
// board. Each test has to erase its engine before it ends, or the board may still be registered or
// hold open calls.
class application_test : public ::testing::Test {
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

TEST_F(application_test, engine_lifecycle_through_the_entry_points) {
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
  // create() returns the engine that already exists, so this erases the one made on the line
  // before instead of leaving a second.
  module.erase(module.create());
}

TEST_F(application_test, every_channel_slot_reaches_its_board_operation) {
  engine* e = module.create();
  ASSERT_EQ(e->initialize(), 0);
  channel* c = e->get_channel(0);
  EXPECT_EQ(c->get_state(), state_idle);
  EXPECT_FALSE(c->get_flag());
  EXPECT_EQ(c->get_kind(), 2);
  c->set_tag(3);
  // Drops what initialize logged, leaving only this call's operations to search.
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
  // 640 bytes is the longest block taken. The literal is far shorter than 641, so the length has
  // to be refused before the data is read.
  EXPECT_EQ(c->write_audio("x", 641), 1);
  c->hangup();
  EXPECT_EQ(c->get_state(), state_idle);

  // Copied before the engine is erased, so that the last entry is still the one hangup made.
  const std::vector<std::string> ops = dssdk_sim::ops();
  // Matches a complete line, arguments included, at any position; the order of the calls is not
  // checked here.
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

TEST_F(application_test, every_listener_slot_hears_its_event) {
  engine* e = module.create();
  ASSERT_EQ(e->initialize(), 0);
  app_listener dialled, offered;
  // An offered call goes to the first idle channel, so dialling on channel 1 leaves channel 0 free
  // for it.
  channel* out = e->get_channel(1);
  channel* in = e->get_channel(0);
  out->set_listener(&dialled);
  in->set_listener(&offered);

  dssdk_sim::clear_log();
  ASSERT_EQ(out->dial("1"), 0u);  // takes channel 1; the offered call gets 0
  // The log was cleared just before dialling, so its first entry is the creation of this call and
  // holds both its handle and its context.
  void* dialled_call = dssdk_sim::log().front().handle;
  // Each call's events carry the context the module gave the board for it.
  void* const out_context = dssdk_sim::log().front().context;
  void* call = dssdk_sim::offer_call();
  // Event 0 names the call by its board handle, because the module supplies a context only when it
  // answers.
  ASSERT_TRUE(dssdk_sim::fire(0, call));
  EXPECT_EQ(in->get_state(), state_in_call);
  void* const in_context = dssdk_sim::log().back().context;  // DivaAnswer's
  ASSERT_EQ(dssdk_sim::log().back().op, "DivaAnswer");

  dssdk_sim::fire(4, out_context);
  dssdk_sim::fire(4, in_context);
  dssdk_sim::fire(13, out_context, '7');
  // Fired before enable_streaming, event 23 is heard as event23; the same event after it is heard
  // as event23_streaming.
  dssdk_sim::fire(23, out_context);
  dssdk_sim::fire(24, out_context);
  out->enable_streaming();
  // The data must be queued first, since event 11 is what makes the module fetch it.
  dssdk_sim::queue_receive(dialled_call, "hi", 2);
  dssdk_sim::fire(11, out_context);
  dssdk_sim::fire(23, out_context);
  // Reason 1 is expected here because the dialled call has streamed; without streaming or a cause
  // it would be 2.
  dssdk_sim::fire(5, out_context);
  dssdk_sim::fire(5, in_context);

  EXPECT_THAT(dialled.heard, ElementsAre("connected", "dtmf(7)", "event23", "event24", "audio(hi)",
                                         "event23_streaming", "disconnected(1)"));
  EXPECT_THAT(offered.heard, ElementsAre("incoming()", "disconnected(1)"));
  module.erase(e);
}

}  // namespace
