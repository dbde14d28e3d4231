// The simulated board SDK in scripted mode, driven through the 21 board
// operations and the control interface.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/dssdk.h"
#include "sim/dssdk_sim.h"
#include "tests/sim/sim_fixture.h"

namespace sim_test {
namespace {

namespace sim = dssdk_sim;
using strings = std::vector<std::string>;

// A line-device record as the module hands it over: size word, rest `fill`.
std::vector<uint32_t> line_record(uint32_t size_word = 64, uint32_t fill = 0xABABABABu) {
  // Sixteen 4-byte words make 64 bytes, the same as the default size word. A caller that passes 60
  // changes only the size the record claims, not its storage, so a refused record can still be
  // compared whole.
  std::vector<uint32_t> record(16, fill);
  record[0] = size_word;
  return record;
}

// 213 words of 4 bytes are the 852 bytes that the default size word states. The rest stays zero
// because the simulator reports a call-info record that is not zeroed. Passing 851 makes the
// claimed size wrong while the memory keeps its full length.
std::vector<uint32_t> call_info_record(uint32_t size_word = 852) {
  std::vector<uint32_t> record(213, 0);
  record[0] = size_word;
  return record;
}

// --- the log and describe() ----------------------------------------------

TEST_F(SimTest, EveryOperationIsLoggedAndDescribedInOrder) {
  sim::reset();  // the board not started: DivaInitialize comes first
  // Two devices, so the DivaGetNumLineDevices row logs the count 2 and device 1 exists for the row
  // after it.
  sim::set_line_devices({{30, 1, 0}, {4, 1, 0}});
  // Nothing is queued in this test, so this setting is what makes DivaReceiveData report 160
  // bytes, the last number in its expected line.
  sim::set_receive_auto(160);
  int engine = 0;
  int channel = 0;
  // The lambdas below capture app and call by reference and read them only when their row runs.
  // The DivaRegister and DivaCreateCall rows replace these nulls before any later row uses them.
  DivaAppHandle app = nullptr;
  DivaCallHandle call = nullptr;
  uint32_t count = 0;
  auto device_record = line_record();
  auto info = call_info_record();
  char buffer[640] = {};
  uint32_t length = 0;
  const uint32_t five = 5;

  struct row {
    std::function<DivaResult()> call;
    std::string line;
  };
  // The order of the rows matters: registering comes before creating a call, every call operation
  // comes before DivaCloseCall, and DivaUnregister comes before DivaTerminate. Another order would
  // leave handles null or add entries to the violations, which must be empty at the end.
  const std::vector<row> rows = {
      {[&] { return DivaInitialize(); }, "DivaInitialize()"},
      {[&] { return DivaRegister(&app, 4, &event_recorder::callback, &engine, 0, 0, 640); },
       "DivaRegister(app1, 4, 0, 0, 640)"},
      {[&] { return DivaGetNumLineDevices(&count); }, "DivaGetNumLineDevices(2)"},
      {[&] { return DivaGetLineDeviceInfo(1, device_record.data()); }, "DivaGetLineDeviceInfo(1, 64)"},
      {[&] { return DivaListen(app, 0xFFFFFFFFu, 0, 0); }, "DivaListen(app1, 4294967295, 0, 0)"},
      {[&] { return DivaCreateCall(app, &channel, &call); }, "DivaCreateCall(app1, call1)"},
      {[&] { return DivaSetCallProperties(call, 113, &five, 4); }, "DivaSetCallProperties(call1, 113, 5, 4)"},
      {[&] { return DivaDial(call, "123"); }, "DivaDial(call1, \"123\")"},
      {[&] { return DivaAnswer(call, &channel, 0); }, "DivaAnswer(call1, 0)"},
      {[&] { return DivaEnableEchoCanceller(call, 1); }, "DivaEnableEchoCanceller(call1, 1)"},
      {[&] { return DivaGetCallInfo(call, info.data()); }, "DivaGetCallInfo(call1, 852)"},
      {[&] { return DivaReceiveData(call, buffer, 640, &length); }, "DivaReceiveData(call1, 640, 160)"},
      {[&] { return DivaSendData(call, buffer, 160, 0); }, "DivaSendData(call1, 160, 0)"},
      {[&] { return DivaClearDTMFBuffer(call); }, "DivaClearDTMFBuffer(call1)"},
      {[&] { return DivaSendDTMF(call, "12#"); }, "DivaSendDTMF(call1, \"12#\")"},
      {[&] { return DivaSendVoiceFile(call, "a.wav", 1, 7); }, "DivaSendVoiceFile(call1, \"a.wav\", 1, 7)"},
      {[&] { return DivaStopSendingVoiceFile(call); }, "DivaStopSendingVoiceFile(call1)"},
      {[&] { return DivaReportDTMF(call, 0); }, "DivaReportDTMF(call1, 0)"},
      {[&] { return DivaCloseCall(call); }, "DivaCloseCall(call1)"},
      {[&] { return DivaUnregister(app); }, "DivaUnregister(app1)"},
      {[&] { return DivaTerminate(); }, "DivaTerminate()"},
  };
  for (const auto& r : rows) {
    // The mark is taken just before the operation, so ops_since returns what this row alone added.
    // A row that logged nothing, or logged twice, fails at its own line.
    const std::size_t mark = sim::log_size();
    EXPECT_EQ(r.call(), 0u) << r.line;
    EXPECT_EQ(sim::ops_since(mark), strings{r.line});
  }
  EXPECT_EQ(sim::ops().size(), rows.size());
  EXPECT_TRUE(sim::violations().empty());
}

TEST_F(SimTest, LogEntriesCarryHandlesContextsAndBytes) {
  int engine = 0;
  int channel = 0;
  DivaAppHandle app = register_app(&engine);
  DivaCallHandle call = create_call(app, &channel);
  ASSERT_EQ(DivaAnswer(call, &channel, 3), 0u);
  // The zero byte in the middle shows that the log keeps the data by length. Text taken as a C
  // string would end after the a and lose two of the three bytes.
  const char bytes[] = {'a', '\0', 'b'};
  ASSERT_EQ(DivaSendData(call, bytes, 3, 9), 0u);

  const auto entries = sim::log();
  // The helpers register_app and create_call go through the board operations, so their entries
  // come first: 0 is the registration, 1 the new call, 2 the answer and 3 the data.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].op, "DivaRegister");
  EXPECT_EQ(entries[0].handle, app);
  EXPECT_EQ(entries[0].context, &engine);
  EXPECT_EQ(entries[1].op, "DivaCreateCall");
  // For DivaCreateCall the entry's handle is the call just made, and the application it was made
  // on is kept apart in app. describe needs both to print app1 and call1.
  EXPECT_EQ(entries[1].handle, call);
  EXPECT_EQ(entries[1].app, app);
  EXPECT_EQ(entries[1].context, &channel);
  EXPECT_EQ(entries[2].context, &channel);
  EXPECT_EQ(entries[2].args, std::vector<uint32_t>{3});
  EXPECT_EQ(entries[3].handle, call);
  EXPECT_EQ(entries[3].text, std::string(bytes, 3));
  // The byte count comes first and the caller's last argument second. The bytes themselves are in
  // text, not among the numbers.
  EXPECT_EQ(entries[3].args, (std::vector<uint32_t>{3, 9}));
}

TEST_F(SimTest, DescribeNamesNullAndUnknownHandles) {
  DivaAppHandle app = register_app();
  // An address that the simulator never gave out as a handle, so it has no name and is printed as
  // a question mark.
  void* const stranger = reinterpret_cast<void*>(0x1234);
  struct row {
    sim::board_call call;
    std::string line;
  };
  // The entries are built by hand, so the values must follow the member order of board_call:
  // operation, handle, context, numbers, text, result, application. The third row is a
  // DivaCreateCall that failed with 2, which has an application but no call. The last row shows
  // that DivaSendData prints its count of 4 and not the text.
  const std::vector<row> rows = {
      {{"DivaDial", nullptr, nullptr, {}, "1", 0, nullptr}, "DivaDial(null, \"1\")"},
      {{"DivaDial", stranger, nullptr, {}, "1", 0, nullptr}, "DivaDial(?, \"1\")"},
      {{"DivaCreateCall", nullptr, nullptr, {}, "", 2, app}, "DivaCreateCall(app1, null)"},
      {{"DivaListen", stranger, nullptr, {1, 2, 3}, "", 0, nullptr}, "DivaListen(?, 1, 2, 3)"},
      {{"DivaSendData", nullptr, nullptr, {4, 0}, "abcd", 0, nullptr}, "DivaSendData(null, 4, 0)"},
  };
  for (const auto& r : rows) EXPECT_EQ(sim::describe(r.call), r.line);
}

TEST_F(SimTest, LoggingOffRecordsNothingButStillTracksHandles) {
  sim::set_logging(false);
  DivaAppHandle app = register_app();
  DivaCallHandle call = create_call(app);
  EXPECT_EQ(DivaCloseCall(call), 0u);
  EXPECT_EQ(DivaCloseCall(call), 1u);  // refused
  EXPECT_EQ(sim::log_size(), 0u);
  EXPECT_EQ(sim::name(call), "call1");
  // A refused close is counted like a successful one, so the two attempts give 2. Names, counts
  // and violations are all kept up while logging is off.
  EXPECT_EQ(sim::close_count(call), 2u);
  EXPECT_EQ(sim::violations(), strings{"DivaCloseCall: call1 already closed"});

  sim::set_logging(true);
  EXPECT_EQ(DivaUnregister(app), 0u);
  // The registration was made with logging off and left no entry, yet its number was assigned
  // then, so the handle still prints as app1.
  EXPECT_EQ(sim::ops(), strings{"DivaUnregister(app1)"});
  // The log holds one entry here, so a mark of 5 lies past its end. That gives an empty list, not
  // an error.
  EXPECT_TRUE(sim::ops_since(5).empty());
  sim::clear_log();
  EXPECT_EQ(sim::log_size(), 0u);

  // Switched off first so that the reset has something to undo. Otherwise the check below would
  // pass even if reset left logging alone.
  sim::set_logging(false);
  sim::reset();
  EXPECT_EQ(DivaInitialize(), 0u);
  EXPECT_EQ(sim::ops(), strings{"DivaInitialize()"});  // reset turns logging back on
}

// --- programmed results --------------------------------------------------

TEST_F(SimTest, ProgrammedResultsComeInOrderThenZero) {
  DivaCallHandle call = create_call(register_app());
  // Removes the entries of the registration and the new call, so the results collected from the
  // log below begin with the first DivaDial.
  sim::clear_log();
  sim::set_results("DivaDial", {3, 7});
  sim::set_results("DivaSendDTMF", {1, 2});
  sim::set_results("DivaSendDTMF", {9});  // replaces what is left

  EXPECT_EQ(DivaDial(call, "1"), 3u);
  EXPECT_EQ(DivaClearDTMFBuffer(call), 0u);  // other operations unaffected
  EXPECT_EQ(DivaDial(call, "1"), 7u);
  EXPECT_EQ(DivaDial(call, "1"), 0u);
  EXPECT_EQ(DivaDial(call, "1"), 0u);
  EXPECT_EQ(DivaSendDTMF(call, "1"), 9u);
  EXPECT_EQ(DivaSendDTMF(call, "1"), 0u);

  std::vector<DivaResult> logged;
  for (const auto& entry : sim::log()) logged.push_back(entry.result);
  // Results in the order of the calls, with the operations mixed: DivaDial 3, DivaClearDTMFBuffer
  // 0, DivaDial 7, 0 and 0, then DivaSendDTMF 9 and 0. The replaced 1 and 2 appear nowhere.
  EXPECT_EQ(logged, (std::vector<DivaResult>{3, 0, 7, 0, 0, 9, 0}));

  // This result is never used before the restart. The 0 from the next DivaDial shows that
  // programmed results do not carry over.
  sim::set_results("DivaDial", {5});
  restart();
  EXPECT_EQ(DivaDial(create_call(register_app()), "1"), 0u);
}

TEST_F(SimTest, UnknownOperationNamesAreRejected) {
  // Names are matched exactly, letter case included. If a misspelt name were accepted, its result
  // or hook would never be used and a test could pass without testing anything.
  EXPECT_THROW(sim::set_results("DivaDail", {1}), std::invalid_argument);
  EXPECT_THROW(sim::set_hook("divadial", [](const sim::board_call&) {}), std::invalid_argument);
}

TEST_F(SimTest, FailedOperationsStoreNothing) {
  sim::set_line_devices({{30, 1, 0}});
  // A value that is neither null nor a real handle, so that an operation which fails but still
  // stores something, even null, is noticed.
  void* const untouched = reinterpret_cast<void*>(0x4321);
  sim::set_results("DivaRegister", {2});
  DivaAppHandle app = untouched;
  EXPECT_EQ(DivaRegister(&app, 4, &event_recorder::callback, nullptr, 0, 0, 640), 2u);
  EXPECT_EQ(app, untouched);
  EXPECT_FALSE(sim::registered());
  EXPECT_EQ(sim::registrations(), 0u);
  // The failed registration left no callback behind, so there is nobody to deliver the event to
  // and fire returns false.
  EXPECT_FALSE(sim::fire(4, nullptr));

  app = register_app();
  EXPECT_EQ(sim::name(app), "app1");  // the failed registration used no number

  sim::set_results("DivaCreateCall", {2});
  DivaCallHandle call = untouched;
  EXPECT_EQ(DivaCreateCall(app, nullptr, &call), 2u);
  EXPECT_EQ(call, untouched);
  EXPECT_EQ(sim::open_calls(), 0u);

  sim::set_results("DivaGetNumLineDevices", {2});
  uint32_t count = 77;
  EXPECT_EQ(DivaGetNumLineDevices(&count), 2u);
  EXPECT_EQ(count, 77u);

  // An offered call comes into being without DivaCreateCall. It is named call1 in the log below,
  // because the failed DivaCreateCall used no number.
  call = sim::offer_call();
  const char block[4] = {1, 2, 3, 4};
  sim::queue_receive(call, block, 4);
  sim::set_results("DivaReceiveData", {2});
  char buffer[640];
  uint32_t length = 99;
  EXPECT_EQ(DivaReceiveData(call, buffer, 640, &length), 2u);
  // The length is the one output that a failed receive does write: it goes from 99 to 0. The block
  // stays queued, so a later receive could still get it.
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(sim::receive_waiting(call), 1u);

  sim::set_call_info_cause(5);
  sim::set_results("DivaGetCallInfo", {2});
  auto info = call_info_record();
  EXPECT_EQ(DivaGetCallInfo(call, info.data()), 2u);
  // The cause 5 was set beforehand, so a record written in spite of the failure would differ from
  // a fresh one.
  EXPECT_EQ(info, call_info_record());

  // A failed operation logs null or 0 in place of the output it did not store. The control calls,
  // such as offer_call and queue_receive, leave no entry.
  EXPECT_EQ(sim::ops(), (strings{"DivaRegister(null, 4, 0, 0, 640)", "DivaRegister(app1, 4, 0, 0, 640)",
                                 "DivaCreateCall(app1, null)", "DivaGetNumLineDevices(0)",
                                        "DivaReceiveData(call1, 640, 0)", "DivaGetCallInfo(call1, 852)"}));
  EXPECT_TRUE(sim::violations().empty());
}

// --- line devices and records ----------------------------------------------

TEST_F(SimTest, LineDeviceRecordsFollowTheConfiguredDevices) {
  uint32_t count = 99;
  EXPECT_EQ(DivaGetNumLineDevices(&count), 0u);
  EXPECT_EQ(count, 0u);  // none by default

  // Each device is given as its channels, its usable flag and the result that asking for it
  // returns. The third one therefore answers 5 unless a programmed result overrides it.
  sim::set_line_devices({{30, 1, 0}, {4, 0, 0}, {8, 1, 5}});
  EXPECT_EQ(DivaGetNumLineDevices(&count), 0u);
  EXPECT_EQ(count, 3u);

  struct row {
    uint32_t device;
    std::optional<DivaResult> programmed;
    DivaResult result;
    std::optional<std::pair<uint32_t, uint32_t>> written;  // channels, usable
  };
  // Devices are numbered from 1, so with three of them 0 and 4 are out of range. Those are refused
  // with 1 but are not violations, as the check after the loop shows.
  const std::vector<row> rows = {
      {1, std::nullopt, 0, std::make_pair(30u, 1u)},
      {2, std::nullopt, 0, std::make_pair(4u, 0u)},
      {3, std::nullopt, 5, std::nullopt},  // the device's own result
      {0, std::nullopt, 1, std::nullopt},  // out of range
      {4, std::nullopt, 1, std::nullopt},
      {3, 0u, 0, std::make_pair(8u, 1u)},  // a programmed result wins
      {1, 6u, 6, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("device " + std::to_string(r.device));
    if (r.programmed) sim::set_results("DivaGetLineDeviceInfo", {*r.programmed});
    // The fill pattern covers every word after the size, so a stray write shows up anywhere in the
    // record, even a write of zero.
    auto record = line_record();
    auto expected = line_record();
    if (r.written) {
      expected[1] = r.written->first;   // byte offset 4
      expected[8] = r.written->second;  // byte offset 32
    }
    EXPECT_EQ(DivaGetLineDeviceInfo(r.device, record.data()), r.result);
    EXPECT_EQ(record, expected);
  }
  EXPECT_TRUE(sim::violations().empty());
}

TEST_F(SimTest, CallInfoGetsTheCauseWordAtOffset580Only) {
  sim::set_call_info_cause(0x01020304u);
  DivaCallHandle call = sim::offer_call();
  auto info = call_info_record();
  EXPECT_EQ(DivaGetCallInfo(call, info.data()), 0u);
  auto expected = call_info_record();
  // The record is indexed in 4-byte words, so byte offset 580 is word 145. Comparing the whole
  // record proves that no other word was touched.
  expected[580 / 4] = 0x01020304u;
  EXPECT_EQ(info, expected);
  EXPECT_TRUE(sim::violations().empty());
}

// --- handles ---------------------------------------------------------------

TEST_F(SimTest, HandlesAreNamedInOrderAndNeverReused) {
  DivaAppHandle app1 = register_app();
  DivaCallHandle call1 = create_call(app1);
  DivaCallHandle call2 = sim::offer_call();  // offered calls share the numbering
  DivaCallHandle call3 = create_call(app1);
  DivaAppHandle app2 = register_app();

  const std::vector<void*> handles = {app1, call1, call2, call3, app2};
  strings names;
  for (void* h : handles) names.push_back(sim::name(h));
  EXPECT_EQ(names, (strings{"app1", "call1", "call2", "call3", "app2"}));
  // A set drops duplicates, so it has as many members as the list only if all the handles differ,
  // applications and calls alike.
  EXPECT_EQ(std::set<void*>(handles.begin(), handles.end()).size(), handles.size());
  EXPECT_EQ(std::set<void*>(handles.begin(), handles.end()).count(nullptr), 0u);
  EXPECT_EQ(sim::name(nullptr), "null");
  EXPECT_EQ(sim::name(reinterpret_cast<void*>(0x1234)), "?");
  // call2 has no entry because it was offered, not created by an operation, but it took a number
  // all the same. That is why the next created call is call3.
  EXPECT_EQ(sim::ops(), (strings{"DivaRegister(app1, 4, 0, 0, 640)", "DivaCreateCall(app1, call1)",
                                 "DivaCreateCall(app1, call3)", "DivaRegister(app2, 4, 0, 0, 640)"}));

  EXPECT_EQ(sim::open_calls(), 3u);
  EXPECT_EQ(DivaCloseCall(call2), 0u);
  EXPECT_EQ(sim::open_calls(), 2u);
  EXPECT_EQ(sim::close_count(call2), 1u);
  EXPECT_EQ(sim::close_count(call1), 0u);

  restart();
  EXPECT_EQ(sim::open_calls(), 0u);
  for (void* h : handles) EXPECT_EQ(sim::name(h), "?");
  DivaAppHandle fresh_app = register_app();
  DivaCallHandle fresh_call = create_call(fresh_app);
  EXPECT_EQ(sim::name(fresh_app), "app1");
  EXPECT_EQ(sim::name(fresh_call), "call1");
  // The names start again at app1 and call1, but the handle values must be new ones. If a value
  // came back, a handle kept from before the restart would pass for a current one.
  for (void* h : handles) {
    EXPECT_NE(h, fresh_app);
    EXPECT_NE(h, fresh_call);
  }
  // A handle from before the reset is unknown to the operations too.
  EXPECT_EQ(DivaCloseCall(call1), 1u);
  EXPECT_EQ(sim::violations(), strings{"DivaCloseCall: unknown handle"});
}

TEST_F(SimTest, RegistrationsAndTerminationsAreCounted) {
  sim::reset();  // the board not started
  EXPECT_EQ(DivaInitialize(), 0u);
  DivaAppHandle app1 = register_app();
  DivaAppHandle app2 = register_app();
  EXPECT_TRUE(sim::registered());
  EXPECT_EQ(DivaUnregister(app1), 0u);
  EXPECT_TRUE(sim::registered());
  EXPECT_EQ(DivaUnregister(app1), 1u);  // not registered any more: refused, not counted
  EXPECT_EQ(DivaUnregister(app2), 0u);
  EXPECT_FALSE(sim::registered());
  // Both calls succeed and both are counted. Neither is a violation, because no application is
  // registered by then.
  EXPECT_EQ(DivaTerminate(), 0u);
  EXPECT_EQ(DivaTerminate(), 0u);

  EXPECT_EQ(sim::initializations(), 1u);
  EXPECT_EQ(sim::registrations(), 2u);
  EXPECT_EQ(sim::unregistrations(), 2u);
  EXPECT_EQ(sim::terminations(), 2u);
  EXPECT_EQ(sim::violations(), strings{"DivaUnregister: app1 not registered"});
}

// --- the board contract ----------------------------------------------------

TEST_F(SimTest, EachBreachOfTheContractIsReported) {
  // Each row runs from a fresh start and lists all the violations it should cause, in order. The
  // actions capture nothing and reach register_app through the fixture passed to them.
  struct row {
    std::string what;
    std::function<void(SimTest&)> act;
    strings violations;
  };
  const std::vector<row> rows = {
      {"terminate while registered",
       [](SimTest& t) {
         // Of the two applications only the first is unregistered, so the report must name app2
         // and leave out app1.
         DivaAppHandle app1 = t.register_app();
         t.register_app();
         DivaUnregister(app1);
         DivaTerminate();
       },
       {"DivaTerminate: app2 still registered"}},
      {"unregister an unknown app", [](SimTest&) { DivaUnregister(reinterpret_cast<void*>(0x1234)); },
       {"DivaUnregister: ? not registered"}},
      {"listen after unregistering",
       [](SimTest& t) {
         DivaAppHandle app = t.register_app();
         DivaUnregister(app);
         DivaListen(app, 0xFFFFFFFFu, 0, 0);
       },
       {"DivaListen: app1 not registered"}},
      {"create a call on an unregistered app",
       [](SimTest& t) {
         DivaAppHandle app = t.register_app();
         DivaUnregister(app);
         DivaCallHandle call = nullptr;
         DivaCreateCall(app, nullptr, &call);
       },
       {"DivaCreateCall: app1 not registered"}},
      {"close twice",
       [](SimTest&) {
         // The first close is correct and each further one is reported, so three closes give two
         // violations but a close count of 3.
         DivaCallHandle call = sim::offer_call();
         DivaCloseCall(call);
         DivaCloseCall(call);
         DivaCloseCall(call);
         EXPECT_EQ(sim::close_count(call), 3u);
       },
       {"DivaCloseCall: call1 already closed", "DivaCloseCall: call1 already closed"}},
      {"close an unknown handle", [](SimTest&) { DivaCloseCall(reinterpret_cast<void*>(0x1234)); },
       {"DivaCloseCall: unknown handle"}},
      {"close null", [](SimTest&) { DivaCloseCall(nullptr); }, {"DivaCloseCall: null handle"}},
      {"an app handle as a call",
       [](SimTest& t) {
         // The simulator knows this handle, so it reports it by name as not being a call instead
         // of as unknown. The last line unregisters it properly and adds no violation.
         DivaAppHandle app = t.register_app();
         DivaDial(app, "1");
         DivaCloseCall(app);
         DivaUnregister(app);
       },
       {"DivaDial: app1 is not a call", "DivaCloseCall: app1 is not a call"}},
      {"line-device record of the wrong size",
       [](SimTest&) {
         sim::set_line_devices({{30, 1, 0}});
         auto record = line_record(60);
         DivaGetLineDeviceInfo(1, record.data());
         EXPECT_EQ(record, line_record(60));  // nothing written
       },
       {"DivaGetLineDeviceInfo: record size 60"}},
      {"call-info record of the wrong size",
       [](SimTest&) {
         auto info = call_info_record(851);
         DivaGetCallInfo(sim::offer_call(), info.data());
       },
       {"DivaGetCallInfo: record size 851"}},
      {"call-info record not zeroed",
       [](SimTest&) {
         // Built from bytes, not words, so that only the very last byte, at offset 851, can be
         // set. The check for zeros has to cover the whole record to find it.
         std::vector<unsigned char> info(852, 0);
         const uint32_t size = 852;
         std::memcpy(info.data(), &size, 4);
         info[851] = 1;
         DivaGetCallInfo(sim::offer_call(), info.data());
       },
       {"DivaGetCallInfo: record not zeroed"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Numbering and violations start afresh for each row, which is why every row can expect app1
    // or call1. It also drops applications that an earlier row left registered.
    restart();
    r.act(*this);
    EXPECT_EQ(sim::violations(), r.violations);
  }
}

// Each operation is tried with four handles: null, an open call, a closed call and an unknown
// address. Only the last two may be reported, in that order. Accepting null silently sets these
// operations apart from DivaCloseCall, which reports it.
TEST_F(SimTest, CallOperationsReportClosedAndUnknownHandlesButAcceptNull) {
  struct row {
    std::string op;
    std::function<void(DivaCallHandle)> call;
  };
  const uint32_t value = 5;
  const char block[4] = {};
  const std::vector<row> rows = {
      {"DivaSetCallProperties", [&](DivaCallHandle c) { DivaSetCallProperties(c, 113, &value, 4); }},
      {"DivaDial", [](DivaCallHandle c) { DivaDial(c, "1"); }},
      {"DivaAnswer", [](DivaCallHandle c) { DivaAnswer(c, nullptr, 0); }},
      {"DivaEnableEchoCanceller", [](DivaCallHandle c) { DivaEnableEchoCanceller(c, 1); }},
      {"DivaGetCallInfo",
       [](DivaCallHandle c) {
         // The record is valid, so the only violations this row can cause are about the handle.
         auto info = call_info_record();
         DivaGetCallInfo(c, info.data());
       }},
      {"DivaReceiveData",
       [](DivaCallHandle c) {
         char buffer[640];
         uint32_t length;
         DivaReceiveData(c, buffer, 640, &length);
       }},
      {"DivaSendData", [&](DivaCallHandle c) { DivaSendData(c, block, 4, 0); }},
      {"DivaClearDTMFBuffer", [](DivaCallHandle c) { DivaClearDTMFBuffer(c); }},
      {"DivaSendDTMF", [](DivaCallHandle c) { DivaSendDTMF(c, "1"); }},
      {"DivaSendVoiceFile", [](DivaCallHandle c) { DivaSendVoiceFile(c, "a.wav", 0, 7); }},
      {"DivaStopSendingVoiceFile", [](DivaCallHandle c) { DivaStopSendingVoiceFile(c); }},
      {"DivaReportDTMF", [](DivaCallHandle c) { DivaReportDTMF(c, 1); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.op);
    restart();
    DivaCallHandle open = sim::offer_call();
    // The second call offered after the restart, hence call2 in the expected text.
    DivaCallHandle closed = sim::offer_call();
    DivaCloseCall(closed);
    r.call(nullptr);
    r.call(open);
    r.call(closed);
    r.call(reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(sim::violations(), (strings{r.op + ": call2 used after close", r.op + ": unknown handle"}));
  }
}

// --- receiving ---------------------------------------------------------------

TEST_F(SimTest, QueuedBlocksAreReceivedInOrderPerCall) {
  DivaCallHandle call1 = sim::offer_call();
  DivaCallHandle call2 = sim::offer_call();
  // The last argument queues the block twice. With the BB block that makes three waiting for this
  // call, while the other call's queue stays separate.
  sim::queue_receive(call1, "AAAA", 4, 2);
  sim::queue_receive(call1, "BB", 2);
  sim::queue_receive(call2, "C", 1);
  EXPECT_EQ(sim::receive_waiting(call1), 3u);
  EXPECT_EQ(sim::receive_waiting(call2), 1u);

  std::vector<std::string> received;
  // Four receives for three blocks. The last finds nothing waiting and still returns 0, but with
  // length 0, which gives the empty string at the end of the list.
  for (int i = 0; i < 4; ++i) {
    char buffer[640] = {};
    uint32_t length = 99;
    EXPECT_EQ(DivaReceiveData(call1, buffer, sizeof buffer, &length), 0u);
    received.emplace_back(buffer, length);
  }
  EXPECT_EQ(received, (strings{"AAAA", "AAAA", "BB", ""}));
  EXPECT_EQ(sim::receive_waiting(call1), 0u);
  EXPECT_EQ(sim::receive_waiting(call2), 1u);

  // A block longer than the buffer is cut to the buffer's size.
  const std::vector<char> big(160, 'x');
  // The block has 160 bytes and the buffer 100. The remaining 60 are dropped and not kept for the
  // next receive, so nothing is waiting afterwards.
  sim::queue_receive(call1, big.data(), 160);
  char small[100];
  uint32_t length = 0;
  EXPECT_EQ(DivaReceiveData(call1, small, sizeof small, &length), 0u);
  EXPECT_EQ(length, 100u);
  EXPECT_EQ(std::string(small, 100), std::string(100, 'x'));
  EXPECT_EQ(sim::receive_waiting(call1), 0u);

  // Closing a call drops what waits for it, and nothing more can be queued.
  DivaCloseCall(call2);
  EXPECT_EQ(sim::receive_waiting(call2), 0u);
  // Queuing on a closed call is ignored without an exception or a violation. An application handle
  // or an unknown address makes queue_receive throw instead.
  sim::queue_receive(call2, "C", 1);
  EXPECT_EQ(sim::receive_waiting(call2), 0u);
  EXPECT_TRUE(sim::violations().empty());
}

TEST_F(SimTest, AMisreportedBlockStoresTheLengthGivenAndWritesOnlyItsBytes) {
  DivaCallHandle call = sim::offer_call();
  // Three real bytes with a stated length of 0xFFFFFFFF, queued twice. The ordinary block queued
  // behind them shows that the false length does not carry over.
  sim::queue_receive_misreported(call, "abc", 3, 0xFFFFFFFFu, 2);
  sim::queue_receive(call, "d", 1);
  for (int i = 0; i < 2; ++i) {
    char buffer[8] = {'-', '-', '-', '-', '-', '-', '-', '-'};
    uint32_t length = 0;
    EXPECT_EQ(DivaReceiveData(call, buffer, sizeof buffer, &length), 0u);
    EXPECT_EQ(length, 0xFFFFFFFFu);
    // The string is built from the buffer's fixed 8 bytes, since the stored length is far beyond
    // it. The five dashes prove that only the three real bytes were written.
    EXPECT_EQ(std::string(buffer, 8), "abc-----");
  }
  char buffer[8] = {};
  uint32_t length = 0;
  EXPECT_EQ(DivaReceiveData(call, buffer, sizeof buffer, &length), 0u);
  EXPECT_EQ(length, 1u) << "the next block as it is";
  EXPECT_EQ(sim::ops().back(), "DivaReceiveData(" + sim::name(call) + ", 8, 1)");
  EXPECT_TRUE(sim::violations().empty());
  DivaCloseCall(call);
}

TEST_F(SimTest, AutoModeFillsEveryReceiveWithNothingQueued) {
  DivaCallHandle call = sim::offer_call();
  sim::set_receive_auto(160);
  sim::queue_receive(call, "Q", 1);

  struct row {
    uint32_t size;
    std::string expected;
  };
  std::string pattern;
  // Byte i of an automatic block has the value i, so a block that is shifted or cut in the wrong
  // place does not match.
  for (int i = 0; i < 160; ++i) pattern += static_cast<char>(i);
  const std::vector<row> rows = {
      {640, "Q"},                    // a queued block comes first
      {640, pattern},
      {100, pattern.substr(0, 100)},  // cut to the buffer
  };
  for (const auto& r : rows) {
    std::vector<char> buffer(r.size, '\x7f');
    uint32_t length = 0;
    EXPECT_EQ(DivaReceiveData(call, buffer.data(), r.size, &length), 0u);
    EXPECT_EQ(std::string(buffer.data(), length), r.expected);
  }
  // Zero turns automatic filling off again, and an empty queue then gives length 0.
  sim::set_receive_auto(0);
  char buffer[640];
  uint32_t length = 99;
  EXPECT_EQ(DivaReceiveData(call, buffer, sizeof buffer, &length), 0u);
  EXPECT_EQ(length, 0u);
}

TEST_F(SimTest, QueueReceiveRejectsWhatNoBoardCouldDeliver) {
  DivaAppHandle app = register_app();
  DivaCallHandle call = sim::offer_call();
  // One byte over 640. The two other attempts pass only 4 bytes, so it is their handle that gets
  // them refused.
  const std::vector<char> block(641, 'x');
  EXPECT_THROW(sim::queue_receive(call, block.data(), 641), std::invalid_argument);
  EXPECT_THROW(sim::queue_receive(app, block.data(), 4), std::invalid_argument);
  EXPECT_THROW(sim::queue_receive(reinterpret_cast<void*>(0x1234), block.data(), 4), std::invalid_argument);
  EXPECT_EQ(sim::receive_waiting(call), 0u);
}

// --- events ------------------------------------------------------------------

TEST_F(SimTest, FireDeliversToTheLatestRegistrationOnTheCallersThread) {
  int object = 0;
  EXPECT_FALSE(sim::fire(4, &object, 1));

  int engine1 = 0;
  int engine2 = 0;
  DivaAppHandle app1 = register_app(&engine1);
  EXPECT_TRUE(sim::fire(11, &object, 7));
  DivaAppHandle app2 = register_app(&engine2);
  // Both applications are registered now, and the event goes only to the newer one: events[1]
  // carries engine2, and there are two events in all, not three.
  EXPECT_TRUE(sim::fire(12, &object, 8));

  auto events = event_recorder::instance().events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].context, &engine1);
  EXPECT_EQ(events[0].event, 11);
  EXPECT_EQ(events[0].object, &object);
  EXPECT_EQ(events[0].parameter, 7u);
  EXPECT_EQ(events[0].thread, std::this_thread::get_id());
  EXPECT_EQ(events[1].context, &engine2);
  EXPECT_EQ(events[1].event, 12);

  DivaUnregister(app2);
  EXPECT_TRUE(sim::fire(13, &object));  // app1 is still registered
  DivaUnregister(app1);
  EXPECT_FALSE(sim::fire(13, &object));
  EXPECT_EQ(event_recorder::instance().events().size(), 3u);

  // Registered again so that the reset has a registration to drop. The recorder then stays at
  // three events: 11, 12 and the first 13.
  register_app(&engine1);
  sim::reset();
  EXPECT_FALSE(sim::fire(13, &object));
  EXPECT_EQ(event_recorder::instance().events().size(), 3u);
}

// --- hooks -------------------------------------------------------------------

TEST_F(SimTest, HookSeesTheLoggedCallWithTheLockFree) {
  DivaAppHandle app = register_app();
  DivaCallHandle call = create_call(app);
  std::vector<sim::board_call> seen;
  std::size_t log_size_inside = 0;
  sim::set_hook("DivaDial", [&](const sim::board_call& entry) {
    seen.push_back(entry);
    log_size_inside = sim::log_size();  // would deadlock if the lock were held
    // The hook can call back into the simulator: this event is delivered while DivaDial has not
    // returned yet, and it is the one event counted below.
    EXPECT_TRUE(sim::fire(4, entry.handle));
  });
  sim::set_results("DivaDial", {4});
  EXPECT_EQ(DivaDial(call, "123"), 4u);

  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].op, "DivaDial");
  EXPECT_EQ(seen[0].handle, call);
  EXPECT_EQ(seen[0].text, "123");
  // The entry passed to the hook already holds the programmed result, although DivaDial returns it
  // only after the hook has run.
  EXPECT_EQ(seen[0].result, 4u);
  // The three entries are the registration, the new call and the DivaDial that is still running.
  EXPECT_EQ(log_size_inside, 3u);  // the entry was already in the log
  EXPECT_EQ(event_recorder::instance().events().size(), 1u);

  // A null function removes the hook, so the next DivaDial leaves seen at one entry.
  sim::set_hook("DivaDial", nullptr);
  DivaDial(call, "1");
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(SimTest, OperationInsideAHookIsLoggedAfterTheOuterOne) {
  DivaCallHandle call = sim::offer_call();
  // The entry for DivaDial is in the log before its hook runs, so the nested DivaSendDTMF comes
  // second. It has no hook of its own, so the nesting ends there.
  sim::set_hook("DivaDial", [call](const sim::board_call&) { DivaSendDTMF(call, "9"); });
  DivaDial(call, "123");
  DivaCloseCall(call);
  EXPECT_EQ(sim::ops(), (strings{"DivaDial(call1, \"123\")", "DivaSendDTMF(call1, \"9\")", "DivaCloseCall(call1)"}));
}

TEST_F(SimTest, HooksRunWithLoggingOffAndGoAwayOnReset) {
  int runs = 0;
  sim::set_hook("DivaReportDTMF", [&](const sim::board_call& entry) {
    ++runs;
    EXPECT_EQ(entry.args, std::vector<uint32_t>{1});
  });
  sim::set_logging(false);
  // The null handle is accepted here and the hook still runs. With logging off, the entry is still
  // made for the hook, with its numbers, but is not kept.
  DivaReportDTMF(nullptr, 1);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(sim::log_size(), 0u);
  sim::reset();
  DivaReportDTMF(nullptr, 1);
  EXPECT_EQ(runs, 1);
}

TEST_F(SimTest, SendDataReportsBytesChangedBeforeItReturned) {
  struct row {
    std::string what;
    bool logging;
    bool change;
  };
  const std::vector<row> rows = {
      {"changed, logging on", true, true},
      {"changed, logging off", false, true},
      {"unchanged", true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Clears the violations of the row before and removes its hook, which refers to a block that
    // no longer exists once that row has ended.
    sim::reset();
    sim::set_logging(r.logging);
    DivaCallHandle call = sim::offer_call();
    char block[160];
    std::memset(block, 'a', sizeof block);
    // The hook runs after the simulator has taken its copy of the bytes and before DivaSendData
    // returns, which is the moment at which a change has to be caught.
    sim::set_hook("DivaSendData", [&](const sim::board_call& entry) {
      EXPECT_EQ(entry.text, std::string(160, 'a'));
      // Only the last of the 160 bytes changes, so a comparison that stopped short would miss it.
      if (r.change) block[159] = 'b';  // the module reusing the block too early
    });
    EXPECT_EQ(DivaSendData(call, block, sizeof block, 0), 0u);
    EXPECT_EQ(sim::violations(), r.change ? strings{"DivaSendData: data of call1 changed before the call returned"}
                                          : strings{});
    if (r.logging) {
      EXPECT_EQ(sim::log().at(0).text, std::string(160, 'a'));  // the bytes on entry
    }
  }
}

}  // namespace
TEST_F(SimTest, HeldBlocksAreCheckedWhenConfirmedOrClosed) {
  struct row {
    std::string what;
    bool change;    // the module reuses the block while the board holds it
    bool confirm;   // released by confirm_sent, else by DivaCloseCall
    bool holding;
  };
  const std::vector<row> rows = {
      {"changed, confirmed", true, true, true},
      {"changed, closed", true, false, true},
      {"unchanged, confirmed", false, true, true},
      {"unchanged, closed", false, false, true},
      {"changed, not holding", true, true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    sim::reset();
    sim::set_hold_sent(r.holding);
    DivaCallHandle call = sim::offer_call();
    char first[4] = {'a', 'a', 'a', 'a'};
    // The second block is never changed. It shows that confirm_sent releases one block at a time,
    // and that only block 1 is reported.
    char second[4] = {'b', 'b', 'b', 'b'};
    EXPECT_EQ(DivaSendData(call, first, sizeof first, 0), 0u);
    EXPECT_EQ(DivaSendData(call, second, sizeof second, 0), 0u);
    EXPECT_EQ(sim::in_flight(call), r.holding ? 2u : 0u);
    // Both sends have returned by now, so this change is one that only the check of held blocks
    // can find, not the check made inside DivaSendData.
    if (r.change) first[0] = 'x';
    if (r.confirm) {
      // Returns true if a block was released. Without holding there is nothing to confirm, so it
      // returns false.
      EXPECT_EQ(sim::confirm_sent(call), r.holding);
      EXPECT_EQ(sim::in_flight(call), r.holding ? 1u : 0u) << "the oldest is confirmed first";
    }
    // Closing releases whatever is still held: both blocks if nothing was confirmed, otherwise
    // just the second. In the row that is changed and then closed, the report has to come from
    // here.
    EXPECT_EQ(DivaCloseCall(call), 0u);
    EXPECT_EQ(sim::in_flight(call), 0u);
    EXPECT_EQ(sim::violations(),
              r.change && r.holding
                  ? strings{"DivaSendData: block 1 of call1 changed at the board before it was sent"}
                  : strings{});
  }
}

TEST_F(SimTest, HeldBlocksCanBeCheckedWhileTheyStayHeld) {
  sim::set_hold_sent(true);
  DivaCallHandle call = sim::offer_call();
  char block[2] = {'a', 'a'};
  EXPECT_EQ(DivaSendData(call, block, sizeof block, 0), 0u);
  sim::set_results("DivaSendData", {5});
  EXPECT_EQ(DivaSendData(call, block, sizeof block, 0), 5u);
  EXPECT_EQ(sim::in_flight(call), 1u) << "a refused block is not at the board";
  // Checking compares the held blocks without releasing them. The block is still unchanged, so
  // nothing is reported, and the same block can be checked again after the change below.
  sim::check_in_flight();
  EXPECT_EQ(sim::violations(), strings{});
  block[1] = 'z';
  sim::check_in_flight();
  EXPECT_EQ(sim::in_flight(call), 1u);
  EXPECT_EQ(sim::violations(),
            strings{"DivaSendData: block 1 of call1 changed at the board before it was sent"});
  EXPECT_EQ(DivaCloseCall(call), 0u);
}

}  // namespace sim_test
