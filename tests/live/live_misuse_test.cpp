// Misuses of the board operations, called straight as a faulty application
// or module would call them, on the live board: each is refused (a non-zero
// result), changes nothing on the board, and is listed once in violations.
// DivaTerminate is the exception: accepted at any time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "board/dssdk.h"
#include "live_fixture.h"
#include "sim/dssdk_sim.h"

namespace live_test {
namespace {

// Shared by the whole process and not reset between tests, so a test notes the value before it
// dials and waits for a larger one. Comparing with a fixed number would depend on which tests ran
// before.
std::atomic<int> connected_events{0};

// Event thread: counts connected calls, ignores the rest.
void count_connected(void*, int32_t event, void*, uint32_t) {
  if (event == 4) connected_events.fetch_add(1, std::memory_order_release);
}

// What a refused operation must leave as it was.
struct board_snapshot {
  // Registrations and unregistrations are compared separately, not as a difference: 1/0 and 2/1
  // both leave one app registered, yet count as a change.
  std::size_t open_calls, registrations, unregistrations;
  json counts;
  // Used by EXPECT_EQ in expect_refused. A field added to the struct must be added here and in
  // PrintTo too, or a change in it passes unnoticed.
  bool operator==(const board_snapshot& o) const {
    return open_calls == o.open_calls && registrations == o.registrations && unregistrations == o.unregistrations &&
           counts == o.counts;
  }
  // GoogleTest finds this by argument-dependent lookup and prints both snapshots with it when they
  // differ.
  friend void PrintTo(const board_snapshot& s, std::ostream* os) {
    *os << "open " << s.open_calls << ", registered " << s.registrations << "/" << s.unregistrations << ", "
        << s.counts.dump();
  }
};

// Reads the JSON report first and the simulator's own counters after it, not in one atomic step.
// Two snapshots can therefore be compared only while nothing else on the board moves these
// numbers.
board_snapshot snapshot() {
  const json r = live_board_test::report();
  json counts;
  // A key absent from the report is stored as null: absent in both snapshots compares equal, while
  // one that appears in between counts as a change.
  for (const char* key : {"dialled", "answered", "blocks_in", "blocks_out", "digits_received", "voice_files",
                          "calls_active", "calls_closed"})
    counts[key] = r.value(key, json());
  // Aggregate initialization goes by the order of the fields. The first three have the same type,
  // so swapping them would still compile.
  return {dssdk_sim::open_calls(), dssdk_sim::registrations(), dssdk_sim::unregistrations(), counts};
}

// One labelled call, run later by expect_refused. Locals captured by reference must still be alive
// then.
struct misuse {
  std::string what;
  std::function<DivaResult()> call;
};

// Runs every misuse and checks each: non-zero, nothing changed, one more
// violation.
void expect_refused(const std::vector<misuse>& cases) {
  // The cases run in order on the same board, each against a baseline of its own, and the checks
  // are EXPECTs, so one failing case neither stops the later ones nor shifts their counts.
  for (const misuse& m : cases) {
    SCOPED_TRACE(m.what);
    const board_snapshot before = snapshot();
    const std::size_t listed = dssdk_sim::violations().size();
    EXPECT_NE(m.call(), 0u);
    EXPECT_EQ(snapshot(), before);
    const auto now = dssdk_sim::violations();
    // Exactly one more entry: with 3 listed before, 4 are wanted, so a misuse reported twice fails
    // as well. The newest message is printed on failure, and the empty check keeps back() off an
    // empty list.
    EXPECT_EQ(now.size(), listed + 1) << (now.empty() ? std::string() : now.back());
  }
}

// Every operation that takes a call handle, given `call`.
std::vector<std::pair<std::string, std::function<DivaResult(void*)>>> call_operations() {
  // Static because the lambdas capture nothing and run after this function has returned. All calls
  // share these buffers, so the operations are for one thread at a time.
  static const uint32_t value = 5;
  static char buffer[640];
  static uint32_t length;
  static std::vector<uint32_t> info;
  // The other arguments avoid the size and content errors tested further down (a non-empty number,
  // even lengths, a buffer of the registered 640 bytes), which leaves the handle as the thing at
  // fault.
  return {
      {"DivaSetCallProperties", [](void* c) { return DivaSetCallProperties(c, 113, &value, 4); }},
      {"DivaDial", [](void* c) { return DivaDial(c, "0301"); }},
      {"DivaAnswer", [](void* c) { return DivaAnswer(c, nullptr, 0); }},
      {"DivaCloseCall", [](void* c) { return DivaCloseCall(c); }},
      {"DivaEnableEchoCanceller", [](void* c) { return DivaEnableEchoCanceller(c, 1); }},
      {"DivaGetCallInfo",
       [](void* c) {
         // Built anew for each call, so nothing written by an earlier one remains. The first word
         // carries the record's size in bytes: 213 words of 4 bytes are 852.
         info.assign(213, 0);
         info[0] = 852;
         return DivaGetCallInfo(c, info.data());
       }},
      {"DivaReceiveData", [](void* c) { return DivaReceiveData(c, buffer, sizeof buffer, &length); }},
      {"DivaSendData", [](void* c) { return DivaSendData(c, buffer, 320, 0); }},
      {"DivaClearDTMFBuffer", [](void* c) { return DivaClearDTMFBuffer(c); }},
      {"DivaSendDTMF", [](void* c) { return DivaSendDTMF(c, "1"); }},
      {"DivaSendVoiceFile", [](void* c) { return DivaSendVoiceFile(c, "a.wav", 0, 0); }},
      {"DivaStopSendingVoiceFile", [](void* c) { return DivaStopSendingVoiceFile(c); }},
      {"DivaReportDTMF", [](void* c) { return DivaReportDTMF(c, 1); }},
  };
}

// Every operation that takes an app handle, given `app`.
std::vector<std::pair<std::string, std::function<DivaResult(void*)>>> app_operations() {
  // Only a place for DivaCreateCall to write to; static for the same reason as the buffers in
  // call_operations.
  static DivaCallHandle made;
  return {
      {"DivaUnregister", [](void* a) { return DivaUnregister(a); }},
      {"DivaListen", [](void* a) { return DivaListen(a, 0xFFFFFFFFu, 0, 0); }},
      {"DivaCreateCall", [](void* a) { return DivaCreateCall(a, nullptr, &made); }},
  };
}

// Drives the board without the module, so it derives from the plain GoogleTest fixture and borrows
// only the static helpers of live_board_test. Each test calls DivaInitialize itself, as one of
// them needs the board before its start.
class live_misuse : public ::testing::Test {
 protected:
  void SetUp() override {
    live_board_test::set_scenario(
        R"({"clock": "virtual", "start_delay_ms": 0, "line_devices": [{"channels": 2}],
            "far_ends": {"quiet": {"ring_ms": 20}}, "dialled": {"*": "quiet"}})");
  }
  void TearDown() override {
    // Also runs when an ASSERT has left a test early with the board still started. A test that has
    // already terminated the board loses nothing by the second call.
    DivaTerminate();
    live_board_test::set_scenario("");
  }
};

// Uses two runs of the board: the first supplies the stale app and call, the second the closed,
// unregistered and still valid handles. Each operation then meets each bad handle of its kind.
TEST_F(live_misuse, every_operation_on_every_bad_handle_is_refused_and_listed) {
  // A stopped board's app and call, left as a faulty module would leave them.
  ASSERT_EQ(DivaInitialize(), 0u);
  DivaAppHandle old_app = nullptr;
  ASSERT_EQ(DivaRegister(&old_app, 4, &count_connected, nullptr, 0, 0, 640), 0u);
  DivaCallHandle old_call = nullptr;
  ASSERT_EQ(DivaCreateCall(old_app, nullptr, &old_call), 0u);
  // The entry this adds does not disturb the cases below, since expect_refused counts from the
  // list as it stands before each one.
  ASSERT_EQ(DivaTerminate(), 0u);  // listed: old_app still registered

  ASSERT_EQ(DivaInitialize(), 0u);
  DivaAppHandle app = nullptr;
  ASSERT_EQ(DivaRegister(&app, 4, &count_connected, nullptr, 0, 0, 640), 0u);
  DivaCallHandle closed = nullptr;
  ASSERT_EQ(DivaCreateCall(app, nullptr, &closed), 0u);
  ASSERT_EQ(DivaCloseCall(closed), 0u);
  DivaAppHandle unregistered = nullptr;
  ASSERT_EQ(DivaRegister(&unregistered, 4, &count_connected, nullptr, 0, 0, 640), 0u);
  ASSERT_EQ(DivaUnregister(unregistered), 0u);
  // Stays open during all cases, to be the valid call handle passed where an app is expected. The
  // closed-call cases rely on this handle differing from `closed`; with equal values they would
  // act on a live call.
  DivaCallHandle open = nullptr;
  ASSERT_EQ(DivaCreateCall(app, nullptr, &open), 0u);
  int application_memory[4] = {};

  // The handles range from a number that points at nothing of ours, through readable memory the
  // board never gave out, to handles that were once valid or are valid for the other kind.
  const std::vector<std::pair<std::string, void*>> bad_calls = {
      {"an invented handle", reinterpret_cast<void*>(0x1234)},
      {"application memory", application_memory},
      {"the app handle", app},
      {"a closed call", closed},
      {"a call of a stopped board", old_call},
  };
  const std::vector<std::pair<std::string, void*>> bad_apps = {
      {"an invented handle", reinterpret_cast<void*>(0x1234)},
      {"application memory", application_memory},
      {"a call handle", open},
      {"an unregistered app", unregistered},
      {"an app of a stopped board", old_app},
  };
  // 13 call operations on 5 handles and 3 app operations on 5 handles make 80 cases.
  std::vector<misuse> cases;
  for (const auto& op : call_operations()) {
    for (const auto& bad : bad_calls) {
      // Copied, as is the handle: the cases run after these loops, when the temporary vector that
      // `op` refers into is gone.
      auto call = op.second;
      void* handle = bad.second;
      cases.push_back({op.first + " on " + bad.first, [call, handle] { return call(handle); }});
    }
  }
  for (const auto& op : app_operations()) {
    for (const auto& bad : bad_apps) {
      auto call = op.second;
      void* handle = bad.second;
      cases.push_back({op.first + " on " + bad.first, [call, handle] { return call(handle); }});
    }
  }
  expect_refused(cases);

  // A null call handle names no call: refused, and not listed.
  for (const auto& op : call_operations()) {
    if (op.first == "DivaCloseCall") continue;  // closing null is listed (above the module never does it)
    SCOPED_TRACE(op.first + " on null");
    const std::size_t listed = dssdk_sim::violations().size();
    EXPECT_EQ(op.second(nullptr), 1u);
    EXPECT_EQ(dssdk_sim::violations().size(), listed);
  }
  // More than cleanup: success here shows that no case above closed the open call or unregistered
  // the app. The call goes first, while its app is still registered.
  EXPECT_EQ(DivaCloseCall(open), 0u);
  EXPECT_EQ(DivaUnregister(app), 0u);
}

// Follows the board through its life: not started, started, registered with a call, unregistered,
// terminated. Each group of misuses needs the state reached just before it.
TEST_F(live_misuse, null_pointers_and_calls_out_of_order_are_refused_and_listed) {
  DivaAppHandle app = nullptr;
  uint32_t count = 0;
  std::vector<uint32_t> record(16, 0);
  // The record's size in bytes, 16 words of 4.
  record[0] = 64;
  DivaCallHandle call = nullptr;
  // Before the board is started.
  EXPECT_EQ(DivaTerminate(), 0u);  // accepted before a start
  expect_refused({
      {"DivaRegister before DivaInitialize",
       [&] { return DivaRegister(&app, 4, &count_connected, nullptr, 0, 0, 640); }},
      {"DivaGetNumLineDevices before DivaInitialize", [&] { return DivaGetNumLineDevices(&count); }},
      {"DivaGetLineDeviceInfo before DivaInitialize", [&] { return DivaGetLineDeviceInfo(1, record.data()); }},
  });
  // The refused registration must not have written a handle either, which the snapshot could not
  // show.
  EXPECT_EQ(app, nullptr);

  ASSERT_EQ(DivaInitialize(), 0u);
  expect_refused({
      {"DivaInitialize twice", [] { return DivaInitialize(); }},
      {"DivaRegister with a null app", [] { return DivaRegister(nullptr, 4, &count_connected, nullptr, 0, 0, 640); }},
      {"DivaRegister with a null callback", [&] { return DivaRegister(&app, 4, nullptr, nullptr, 0, 0, 640); }},
      {"DivaGetNumLineDevices with null", [] { return DivaGetNumLineDevices(nullptr); }},
      {"DivaGetLineDeviceInfo with null", [] { return DivaGetLineDeviceInfo(1, nullptr); }},
  });
  ASSERT_EQ(DivaRegister(&app, 4, &count_connected, nullptr, 0, 0, 640), 0u);
  ASSERT_EQ(DivaListen(app, 0xFFFFFFFFu, 0, 0), 0u);
  ASSERT_EQ(DivaCreateCall(app, nullptr, &call), 0u);
  std::vector<uint32_t> info(213, 0);
  info[0] = 852;
  char buffer[640] = {};
  uint32_t length = 0;
  const uint32_t value = 5;
  // The call is never dialled, and each case may add only one entry. A null block must therefore
  // be listed for the null alone, without a second entry for sending on an unconnected call.
  expect_refused({
      {"DivaCreateCall with null", [&] { return DivaCreateCall(app, nullptr, nullptr); }},
      {"DivaCreateCall on a null app",
       [&] {
         DivaCallHandle made = nullptr;
         return DivaCreateCall(nullptr, nullptr, &made);
       }},
      {"DivaSetCallProperties with a null value", [&] { return DivaSetCallProperties(call, 113, nullptr, 4); }},
      {"DivaDial with null", [&] { return DivaDial(call, nullptr); }},
      {"DivaGetCallInfo with null", [&] { return DivaGetCallInfo(call, nullptr); }},
      {"DivaReceiveData into null", [&] { return DivaReceiveData(call, nullptr, 640, &length); }},
      {"DivaReceiveData with a null length", [&] { return DivaReceiveData(call, buffer, 640, nullptr); }},
      {"DivaSendData of null", [&] { return DivaSendData(call, nullptr, 320, 0); }},
      {"DivaSendDTMF with null", [&] { return DivaSendDTMF(call, nullptr); }},
      {"DivaSendVoiceFile with null", [&] { return DivaSendVoiceFile(call, nullptr, 0, 0); }},
  });
  (void)value;
  ASSERT_EQ(DivaCloseCall(call), 0u);
  ASSERT_EQ(DivaUnregister(app), 0u);
  expect_refused({{"DivaUnregister twice", [&] { return DivaUnregister(app); }}});
  EXPECT_EQ(DivaTerminate(), 0u);
  // Taken after the first DivaTerminate, so only the second one is measured.
  const std::size_t listed = dssdk_sim::violations().size();
  EXPECT_EQ(DivaTerminate(), 0u);  // twice: accepted, nothing listed
  EXPECT_EQ(dssdk_sim::violations().size(), listed);
}

// Sizes and contents: refused where a board refuses them; an odd length and
// a send or voice file before the call connected are listed and done.
TEST_F(live_misuse, sizes_and_contents_are_checked) {
  ASSERT_EQ(DivaInitialize(), 0u);
  DivaAppHandle app = nullptr;
  // The 640 given here is the block size that the later cases go past or fall short of: 1000 to
  // send, 100 and 319 to receive.
  ASSERT_EQ(DivaRegister(&app, 4, &count_connected, nullptr, 0, 0, 640), 0u);
  ASSERT_EQ(DivaListen(app, 0xFFFFFFFFu, 0, 0), 0u);
  DivaCallHandle call = nullptr;
  ASSERT_EQ(DivaCreateCall(app, nullptr, &call), 0u);
  const uint32_t value = 5;
  char block[1000] = {};
  uint32_t length = 0;

  expect_refused({
      {"an empty number", [&] { return DivaDial(call, ""); }},
      {"an unknown call property", [&] { return DivaSetCallProperties(call, 7, &value, 4); }},
      {"a call property of size 0", [&] { return DivaSetCallProperties(call, 113, &value, 0); }},
  });
  // Sent before the call is connected: listed, and sent once it is.
  std::size_t listed = dssdk_sim::violations().size();
  // Cannot go through expect_refused, which wants a non-zero result: this send is accepted and
  // still adds an entry.
  EXPECT_EQ(DivaSendData(call, block, 320, 0), 0u);
  EXPECT_EQ(dssdk_sim::violations().size(), listed + 1);
  EXPECT_THAT(dssdk_sim::violations().back(), ::testing::HasSubstr("is not connected"));

  // Read before dialling, so a connect event that arrives at once is not missed. If earlier tests
  // left 3, the wait ends at 4.
  const int before = connected_events.load();
  ASSERT_EQ(DivaDial(call, "0301"), 0u);
  // An ASSERT because the rest needs a connected call: otherwise the sends below could be listed
  // for that reason instead of their own.
  ASSERT_TRUE(live_board_test::eventually([&] { return connected_events.load(std::memory_order_acquire) > before; }));
  expect_refused({
      {"a send larger than the registered block", [&] { return DivaSendData(call, block, 1000, 0); }},
      {"a receive buffer smaller than the block", [&] { return DivaReceiveData(call, block, 100, &length); }},
      {"an odd receive buffer", [&] { return DivaReceiveData(call, block, 319, &length); }},
      {"a digit that is no DTMF digit", [&] { return DivaSendDTMF(call, "12XYZ"); }},
      {"no digits", [&] { return DivaSendDTMF(call, ""); }},
  });
  listed = dssdk_sim::violations().size();
  // 161 is well within the 640-byte block, so only the odd length is there to be listed.
  EXPECT_EQ(DivaSendData(call, block, 161, 0), 0u);
  EXPECT_EQ(dssdk_sim::violations().size(), listed + 1);
  EXPECT_THAT(dssdk_sim::violations().back(), ::testing::HasSubstr("odd length 161"));
  // The counterpart of "12XYZ": the star, the hash and the letters A to D are DTMF digits too, so
  // the whole string is accepted.
  EXPECT_EQ(DivaSendDTMF(call, "12#*ABCD"), 0u);
  EXPECT_EQ(DivaCloseCall(call), 0u);
  EXPECT_EQ(DivaUnregister(app), 0u);
}

// A scenario naming a file the board cannot use is refused at
// DivaInitialize, the message naming the key and the file.
TEST(live_scenario_files, a_missing_file_is_said_with_its_key_path) {
  struct row {
    const char* scenario;
    const char* message;
  };
  // The scenario is either JSON text or the path of a file, as in the second row. The message need
  // only be part of what is written to standard error.
  const row rows[] = {
      {R"({"far_ends": {"talker": {"wav": "/nonexistent/talker.wav"}}})",
       "dssdk: scenario: far_ends.talker.wav: /nonexistent/talker.wav"},
      {"/nonexistent/scenario.json", "dssdk: DSSDK_SCENARIO: cannot read the scenario file \"/nonexistent/scenario.json\""},
      {R"({"audio": {"block_bytes": 640}})", "dssdk: scenario: audio.block_bytes: 640 does not fit the line"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.scenario);
    // Must be in the environment before DivaInitialize, which is where the scenario is refused.
    live_board_test::set_scenario(r.scenario);
    ::testing::internal::CaptureStderr();
    // An EXPECT, not an ASSERT: leaving here would skip GetCapturedStderr and so leave standard
    // error captured for the tests that follow.
    EXPECT_EQ(DivaInitialize(), 1u);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr(r.message));
    DivaTerminate();
  }
  // This test has no fixture, so it clears the scenario itself.
  live_board_test::set_scenario("");
}

}  // namespace
}  // namespace live_test
