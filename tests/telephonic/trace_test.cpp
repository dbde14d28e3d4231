// The opt-in trace: a line for every board call and every board event, and
// nothing at all while it is off.
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "board/trace.h"
#include "board_fixture.h"

namespace vx_test {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

// ECMAScript regular expressions on every platform (GoogleTest's own are
// POSIX ones on Linux and a small subset without [] or {} on Windows).
MATCHER_P(matches_regex, pattern, "matches " + std::string(pattern)) {
  return std::regex_match(arg, std::regex(pattern));
}
MATCHER_P(contains_regex, pattern, "contains " + std::string(pattern)) {
  return std::regex_search(arg, std::regex(pattern));
}

// A pointer as the C run-time's %p prints it: 0x1f00 (glibc), 16 digits
// (Windows' msvcrt; Wine's in lower case).
#define POINTER "(0x[0-9a-f]+|[0-9A-Fa-f]{16})"

class trace_test : public board_test {
 protected:
  void SetUp() override {
#if defined(VX_DIVA_TRACE_COMPILED_OUT)
    GTEST_SKIP() << "the trace is compiled out of this build";
#endif
    board_test::SetUp();
    // CTest runs each case in a process of its own, side by side.
    path = ::testing::TempDir() + "vx_diva_trace_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    std::remove(path.c_str());
  }
  void TearDown() override {
    virelo::board::trace::testing::redirect(nullptr);
    std::remove(path.c_str());
    board_test::TearDown();
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }

  // A call's life with its events: dialled, connected, audio, digits, an
  // event for something that is no channel, an unhandled event number,
  // disconnected; then an offered call and a null offer.
  void make_traffic() {
    engine* e = start_channels(2);
    channel* c = e->get_channel(1);
    ASSERT_EQ(c->dial("0301234"), 0u);
    void* call = last_created_call();
    dssdk_sim::fire(4, ctx(c));
    ASSERT_EQ(c->write_audio("abcd", 4), 0);
    dssdk_sim::queue_receive(call, "x", 1);
    dssdk_sim::fire(11, ctx(c));
    dssdk_sim::fire(13, ctx(c), '7');
    int not_a_channel = 0;
    dssdk_sim::fire(12, &not_a_channel);
    dssdk_sim::fire(30, ctx(c));
    dssdk_sim::fire(5, ctx(c));
    dssdk_sim::fire(0, dssdk_sim::offer_call());
    dssdk_sim::fire(0, nullptr);
    vx_telephonic_engine_erase(e);
  }

  std::string path;
};

TEST_F(trace_test, off_writes_nothing) {
  make_traffic();
  EXPECT_FALSE(virelo::board::trace::on());
  EXPECT_FALSE(std::ifstream(path).good());
}

TEST_F(trace_test, every_board_call_and_event_gets_a_line_with_time_and_thread) {
  virelo::board::trace::testing::redirect(path.c_str());
  make_traffic();
  const std::vector<std::string> all = lines();
  ASSERT_FALSE(all.empty());
  EXPECT_THAT(all, Each(matches_regex("[0-9]+\\.[0-9]{6} t[0-9]+ .*")));
  // Board calls: operation, handle, the arguments that matter, result.
  for (const char* op :
       {"DivaInitialize() -> 0", "DivaRegister(app=", "DivaGetNumLineDevices(count=1) -> 0",
        "DivaGetLineDeviceInfo(device=1) -> 0", "DivaListen(app=", "DivaCreateCall(app=",
        "DivaSetCallProperties(call=", "DivaDial(call=", "number=\"0301234\") -> 0",
        "DivaEnableEchoCanceller(call=", "DivaReceiveData(call=", "size=640, length=1) -> 0",
        "DivaSendData(call=", "length=4, flags=0) -> 0", "DivaClearDTMFBuffer(call=",
        "DivaGetCallInfo(call=", "DivaReportDTMF(call=", "DivaStopSendingVoiceFile(call=",
        "DivaCloseCall(call=", "DivaAnswer(call=", "DivaUnregister(app=", "DivaTerminate() -> 0"}) {
    EXPECT_THAT(all, Contains(HasSubstr(op))) << op;
  }
  // Events: number, object, parameter, where each went.
  EXPECT_THAT(all, Contains(contains_regex("event 4 object=" POINTER " parameter=0 -> channel 1$")));
  EXPECT_THAT(all, Contains(contains_regex("event 13 object=.* parameter=55 -> channel 1$")));
  EXPECT_THAT(all, Contains(contains_regex("event 12 object=.* -> ignored: not a call$")));
  EXPECT_THAT(all, Contains(contains_regex("event 30 object=.* -> ignored: not handled$")));
  EXPECT_THAT(all, Contains(contains_regex("event 0 object=" POINTER " parameter=0 -> channel 0$")));
  EXPECT_THAT(all, Contains(contains_regex("event 0 object=(0|\\(nil\\)|0x0+|0{16}) .* -> ignored: no call$")));
  EXPECT_THAT(all, Not(Contains(HasSubstr("-> 1")))) << "every board call here succeeded";
}

}  // namespace
}  // namespace vx_test
