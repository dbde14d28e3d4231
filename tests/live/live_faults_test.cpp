// The module on a live board that misbehaves on purpose (the scenario's
// "faults", sim/dssdk_live.h): operations failing with codes, call events
// dropped, doubled, reordered and late, events for calls already closed, and
// far ends that never confirm sent data. In virtual time, through the public
// interface; the module's code is linked in so that its pool can be read.
//
// Every run must end clean: no board contract violation, no handle open and
// every pooled buffer idle again after erase.
#include <algorithm>
#include <cstdio>

#include "exports/vx_telephonic.h"
#include "live_fixture.h"
#include "support/buffers_in_use.h"
#include "pool/pool_factory.h"

namespace live_test {
namespace {

using vx_test::buffers_in_use;


// A line that notes the most buffers in use it saw at any received block.
// Event thread (on_audio); peak is read by the test thread after the run.
class sampling_line : public test_line {
 public:
  using test_line::test_line;
  void on_audio(const void* data, uint32_t length) override {
    const std::size_t now = buffers_in_use();
    std::size_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    test_line::on_audio(data, length);
  }
  std::atomic<std::size_t> peak{0};
};

constexpr uint32_t channels = 4;
constexpr int offered_calls = 12;

class live_faults_test : public live_board_test {
 protected:
  engine* create_engine() override { return vx_telephonic_engine_create(); }
  void erase_engine(engine* e) override { vx_telephonic_engine_erase(e); }
  std::unique_ptr<test_line> make_line(channel* ch, const line_plan& plan) override {
    return std::make_unique<sampling_line>(ch, plan);
  }

  void SetUp() override { in_use_before = buffers_in_use(); }

  // Offered calls, more than there are channels over time, so channels take
  // call after call: the far end presses 1# (our side hangs up) or hangs up
  // itself, whichever the faults leave.
  static json calls_scenario(const json& faults) {
    return scenario({{"line_devices", json::array({{{"channels", channels}}})},
                     {"far_ends",
                      {{"caller", {{"dtmf", {{{"at_ms", 300}, {"digits", "1#"}}}}, {"hangup_after_ms", 800}}}}},
                     {"offered", {{{"count", offered_calls}, {"every_ms", 130}, {"far_end", "caller"}}}},
                     {"faults", faults}});
  }

  static line_plan talker() {
    line_plan plan;
    plan.greeting.assign(3 * 320, 0x11);
    return plan;
  }

  // Until the board has made every offered call and either closed them all
  // or has nothing left to do but wait for the application.
  bool board_settled() {
    return eventually([] {
      const json r = report();
      return r.value("done", false) || (r.value("idle", false) && r.value("running", false));
    });
  }

  std::size_t peak_in_use() {
    std::size_t peak = 0;
    for (const auto& l : lines_) peak = std::max(peak, static_cast<sampling_line&>(*l).peak.load());
    return peak - std::min(peak, in_use_before);
  }

  // finish() and every buffer back.
  json finish_clean() {
    json r = finish();
    EXPECT_EQ(buffers_in_use(), in_use_before) << "every buffer is back in the pool after erase";
    return r;
  }

  std::size_t in_use_before = 0;
};

// One kind of board fault, what it asks of the board, and what the
// application sees of it.
struct fault_case {
  const char* name;
  const char* faults;      // the scenario's "faults" object
  const char* injected;    // a key of the report's "faults" that must be counted
  bool calls_end_by_themselves;  // every call closes without the application's help
  bool board_confirms;     // every block the board took is reported sent
};

class fault_kind : public live_faults_test, public ::testing::WithParamInterface<fault_case> {};

TEST_P(fault_kind, library_keeps_working) {
  const fault_case& c = GetParam();
  start(calls_scenario(json::parse(c.faults)), talker());
  ASSERT_TRUE(board_settled());
  const json during = report();
  EXPECT_EQ(during["offered"], offered_calls);
  if (*c.injected != '\0') {
    EXPECT_GT(during["faults"].value(c.injected, 0), 0) << during["faults"].dump();
  }
  if (c.calls_end_by_themselves) {
    EXPECT_TRUE(during["done"]) << "calls end";
  }

  const std::size_t peak = peak_in_use();
  const json r = finish_clean();  // also: no handle closed twice or left open
  int disconnects = 0, cut_short = 0;
  for (const auto& l : lines_) disconnects += l->disconnected.load();
  for (const auto& call : r["calls"]) cut_short += call["end"] == "our side hung up" && call["digits_pressed"] != "1#";
  std::printf("[ %s ] peak buffers in use %zu, calls active before erase %d, disconnect notifications %d, "
              "hung up before the far end's '#' %d, faults %s, endings %s\n",
              c.name, peak, during["calls_active"].get<int>(), disconnects, cut_short, during["faults"].dump().c_str(),
              r["endings"].dump().c_str());
  EXPECT_EQ(r["offered"].get<int>(), r["answered"].get<int>() + r["rejected"].get<int>());
  // Events of a call delivered after it was closed (or held back, doubled)
  // reach no other call: none of ours is cut short before the far end's
  // last digit.
  EXPECT_EQ(cut_short, 0);
  if (c.board_confirms) {
    // Per channel the greeting and a block or two more at most.
    EXPECT_LE(peak, channels * 8u) << "memory stays bounded where the board confirms";
  }
}

// Measured on this scenario (12 calls on 4 channels, seeds as given): peak
// buffers in use 15 without faults; 18 doubled, 17 reordered, 28 late
// (confirmations come later); 46 with DivaSendData failing half the time and
// 87 when no far end confirms (those blocks stay at the board until their
// call ends). Events of a closed call that arrive while its channel has the
// next call are ignored: each call has a context of its own.
INSTANTIATE_TEST_SUITE_P(
    board, fault_kind,
    ::testing::Values(
        fault_case{"none", R"({})", "", true, true},
        // Failed sends stay in the sent queue until the call ends, so memory
        // grows with them: not a confirming board.
        fault_case{"operations_fail", R"({"seed": 3, "operations": {"*": {"probability": 0.05, "result": 9},
                       "DivaRegister": {"probability": 0}, "DivaListen": {"probability": 0},
                       "DivaGetNumLineDevices": {"probability": 0}, "DivaGetLineDeviceInfo": {"probability": 0}}})",
                   "failed DivaSendData", true, false},
        fault_case{"send_data_fails", R"({"seed": 8, "operations": {"DivaSendData": {"probability": 0.5}}})",
                   "failed DivaSendData", true, false},
        // A dropped disconnect leaves its call to the application (here: to
        // erase); dropped confirmations keep blocks in the sent queue.
        fault_case{"events_dropped", R"({"seed": 4, "events": {"drop": 0.2}})", "dropped 5", false, false},
        fault_case{"events_duplicated", R"({"seed": 5, "events": {"duplicate": 0.2}})", "duplicated 12", true,
                   true},
        fault_case{"events_reordered", R"({"seed": 6, "events": {"reorder": 0.2}})", "reordered 11", true, true},
        fault_case{"events_late", R"({"seed": 7, "events": {"late": 0.2, "late_ms": 70}})", "late 12", true, true},
        // Due while the channel has its next call.
        fault_case{"events_after_close", R"({"seed": 8, "after_close": {"probability": 1, "after_ms": 300}})",
                   "calls with events after close", true, true},
        fault_case{"far_end_never_confirms", R"({"seed": 9, "unconfirmed": 1})", "unconfirmed calls", true,
                   false}),
    [](const ::testing::TestParamInfo<fault_case>& test_info) { return std::string(test_info.param.name); });

// What the application sees of an operation that always fails, with code 7.
struct operation_case {
  const char* name;
  const char* operation;
  void (*check)(live_faults_test& t, engine* e);
};

class failing_operation : public live_faults_test, public ::testing::WithParamInterface<operation_case> {
 public:
  // The channel's first call: dialled, then left to the scenario.
  static json plan(const char* operation) {
    json faults = {{"operations", {{operation, {{"probability", 1}, {"result", 7}}}}}};
    return calls_scenario(faults);
  }
  using live_faults_test::line;
  using live_faults_test::listener;
};

TEST_P(failing_operation, has_a_documented_result) {
  const operation_case& c = GetParam();
  set_scenario(plan(c.operation).dump());
  engine_ = create_engine();
  const int32_t initialized = engine_->initialize();
  if (initialized == 0) {
    for (uint32_t i = 0; channel* ch = engine_->get_channel(i); ++i) {
      lines_.push_back(make_line(ch, talker()));
      ch->set_listener(lines_.back().get());
    }
  }
  c.check(*this, engine_);
  finish_clean();
}

// Initialization stops at a failing step: initialize returns 1 and the
// engine has no channel; erase is clean.
void initialize_fails(live_faults_test&, engine* e) { EXPECT_EQ(e->get_channel(0), nullptr); }

// Dialling returns the board's code and leaves the channel idle.
void dial_returns_code(live_faults_test& t, engine*) {
  auto& f = static_cast<failing_operation&>(t);
  EXPECT_EQ(f.line(0)->dial("0301"), 7u);
  EXPECT_EQ(f.line(0)->get_state(), virelo::telephonic::state_idle);
}

// Offered calls are hung up unanswered; the application hears of none.
void offered_calls_closed(live_faults_test& t, engine*) {
  auto& f = static_cast<failing_operation&>(t);
  ASSERT_TRUE(live_board_test::eventually([] { return live_board_test::report().value("done", false); }));
  const json r = live_board_test::report();
  EXPECT_EQ(r["rejected"], offered_calls);
  for (uint32_t i = 0; i < channels; ++i) EXPECT_EQ(f.listener(i).incoming, 0);
}

// The call goes on; nothing is sent, write_audio still queues (0), and every
// block comes back when the call ends.
void calls_end_without_audio_out(live_faults_test& t, engine*) {
  auto& f = static_cast<failing_operation&>(t);
  ASSERT_TRUE(live_board_test::eventually([] { return live_board_test::report().value("done", false); }));
  EXPECT_EQ(live_board_test::report()["blocks_out"], 0);
  EXPECT_EQ(f.line(0)->write_audio("ab", 2), 0);
  int incoming = 0;
  for (uint32_t i = 0; i < channels; ++i) incoming += f.listener(i).incoming;
  EXPECT_EQ(incoming, offered_calls);
}

// No digits are reported: the far end's hangup ends every call answered
// (calls that last that long leave some offers without an idle channel).
void dtmf_report_refused(live_faults_test& t, engine*) {
  auto& f = static_cast<failing_operation&>(t);
  ASSERT_TRUE(live_board_test::eventually([] { return live_board_test::report().value("done", false); }));
  const json r = live_board_test::report();
  EXPECT_EQ(r["endings"]["far end hung up"], r["answered"]);
  EXPECT_EQ(r["digits_reported"], 0);
  for (uint32_t i = 0; i < channels; ++i) EXPECT_EQ(f.listener(i).digits(), "");
}

INSTANTIATE_TEST_SUITE_P(
    board, failing_operation,
    ::testing::Values(operation_case{"register", "DivaRegister", initialize_fails},
                      operation_case{"line_device_count", "DivaGetNumLineDevices", initialize_fails},
                      operation_case{"listen", "DivaListen", initialize_fails},
                      operation_case{"create_call", "DivaCreateCall", dial_returns_code},
                      operation_case{"call_properties", "DivaSetCallProperties", dial_returns_code},
                      operation_case{"dial", "DivaDial", dial_returns_code},
                      operation_case{"answer", "DivaAnswer", offered_calls_closed},
                      operation_case{"send_data", "DivaSendData", calls_end_without_audio_out},
                      operation_case{"report_dtmf", "DivaReportDTMF", dtmf_report_refused}),
    [](const ::testing::TestParamInfo<operation_case>& test_info) { return std::string(test_info.param.name); });

// A fault plan the board cannot use makes DivaInitialize fail, so the
// engine's initialize returns 1 (the reason goes to standard error).
TEST_F(live_faults_test, unusable_fault_plan_fails_initialize) {
  for (const char* faults : {R"({"sede": 1})", R"({"events": {"drop": 1.5}})",
                             R"({"operations": {"DivaCloseCall": {"probability": 1}}})",
                             R"({"operations": {"DivaDial": {"probability": 1, "result": 0}}})",
                             R"({"after_close": {"events": [0]}})"}) {
    set_scenario(calls_scenario(json::parse(faults)).dump());
    engine* e = create_engine();
    EXPECT_EQ(e->initialize(), 1) << faults;
    erase_engine(e);
  }
}

}  // namespace
}  // namespace live_test
