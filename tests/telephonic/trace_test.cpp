// The opt-in trace: a header for every start, a line for every board call
// and every board event, the per-call counts when the audio lines are off,
// and nothing at all while it is off.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "board/trace.h"
#include "trace_fixture.h"

namespace vx_test {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

// ECMAScript regular expressions on every platform (GoogleTest's own are
// POSIX ones on Linux and a small subset without [] or {} on Windows).
MATCHER_P(matches_regex, pattern, "matches " + std::string(pattern)) {
  // The whole line has to match, so a pattern must account for everything from the time to the
  // last character.
  return std::regex_match(arg, std::regex(pattern));
}
MATCHER_P(contains_regex, pattern, "contains " + std::string(pattern)) {
  // A match anywhere is enough here, which is why patterns that must reach the end of a line carry
  // their own $.
  return std::regex_search(arg, std::regex(pattern));
}

// A pointer as the trace prints it on every platform.
#define POINTER "0x[0-9a-f]+"
// The capture groups are read by position elsewhere: 1 is the process id, 2 to 7 are year to
// second, 8 is the audio setting. Another group placed before one of these would shift the indexes
// used on the parsed header.
#define HEADER                                                                              \
  "# vx_diva trace version=[0-9]+\\.[0-9]+\\.[0-9]+ pid=([0-9]+) "                         \
  "started=([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})\\.[0-9]{6}Z " \
  "audio=(on|off)"

// A null value removes the variable. On Windows that is done by storing an empty value, which
// _putenv_s treats as removal.
void set_environment(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

int process_id() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// The tests share one scripted run, make_traffic, and compare the trace file with the handle and
// context it leaves in the members.
class trace_test : public traced_board_test {
 protected:
  // The context the module gave the board with the latest DivaCreateCall.
  static void* last_context() {
    // Walks the whole log and keeps the last successful entry, so the result is null when no call
    // was created. It depends on the simulator's logging, and the threaded test, which switches
    // that off, collects contexts through a hook instead.
    void* context = nullptr;
    for (const dssdk_sim::board_call& entry : dssdk_sim::log())
      if (entry.op == "DivaCreateCall" && entry.result == 0) context = entry.context;
    return context;
  }

  // A call's life with its events: dialled, connected, audio both ways,
  // digits, an event for something that is no call, an unhandled event
  // number (passed on), disconnected with a cause; then an offered call and a null
  // offer, and a late event of the closed call. Leaves the dialled call's
  // handle and context behind.
  void make_traffic() {
    engine* e = start_channels(2);
    e->get_channel(0)->set_listener(&answering);  // channel 0 takes the offered call
    channel* c = e->get_channel(1);
    // A failed ASSERT returns from this helper, not from the test that called it, so the caller
    // would go on to read a shorter trace.
    ASSERT_EQ(c->dial("0301234"), 0u);
    // Handle and context are taken right after the dial, so that both belong to this call for the
    // rest of the script.
    dialled = last_created_call();
    context = last_context();
    dssdk_sim::fire(4, context);
    ASSERT_EQ(c->write_audio("abcd", 4), 0);
    ASSERT_EQ(c->write_audio("efgh", 4), 0);
    dssdk_sim::queue_receive(dialled, "x", 1, 3);
    dssdk_sim::fire(11, context);  // three blocks in, two out
    dssdk_sim::fire(12, context);
    ASSERT_EQ(c->send_dtmf("12#"), 0u);
    dssdk_sim::fire(13, context, '7');
    // The address of a local stands in for an object the module never handed out as a context.
    int not_a_call = 0;
    dssdk_sim::fire(12, &not_a_call);
    dssdk_sim::fire(30, context);
    // Set before the disconnect event, because the trace is expected to show this cause in the
    // DivaGetCallInfo line.
    dssdk_sim::set_call_info_cause(16);
    dssdk_sim::fire(5, context);
    dssdk_sim::fire(12, context);  // late: the call has been closed
    dssdk_sim::fire(0, dssdk_sim::offer_call());
    dssdk_sim::fire(0, nullptr);
    // Erasing the engine here puts the unregister and terminate calls into the file before a test
    // reads it.
    vx_telephonic_engine_erase(e);
  }

  recording_listener answering;
  // Both outlive the call they belong to. After make_traffic the tests use them as values for hex
  // to print.
  void* dialled = nullptr;
  void* context = nullptr;
};

TEST_F(trace_test, off_writes_nothing) {
  make_traffic();
  EXPECT_FALSE(virelo::board::trace::on());
  EXPECT_FALSE(std::ifstream(path).good());
}

TEST_F(trace_test, every_board_call_and_event_gets_a_line_with_time_and_thread) {
  // Must come before the traffic: the header and the DivaInitialize line are written when the
  // engine starts.
  virelo::board::trace::testing::redirect(path.c_str());
  make_traffic();
  const std::vector<std::string> all = lines();
  ASSERT_GT(all.size(), 1u);
  EXPECT_THAT(all.front(), matches_regex(HEADER));
  EXPECT_THAT(all.front(), HasSubstr(" version=" VX_DIVA_EXPECTED_VERSION " "))
      << "the version engine::get_version gives";
  // Starts at the second line, since the header has neither a time in seconds nor a thread number
  // in front.
  EXPECT_THAT(std::vector<std::string>(all.begin() + 1, all.end()),
              Each(matches_regex("[0-9]+\\.[0-9]{6} t[0-9]+ .*")));
  const std::string call = hex(dialled), ctx = hex(context);
  // Board calls: operation, handle (and context), the arguments that
  // matter, what the operation stored, result.
  for (const std::string& op : std::vector<std::string>{
           "DivaInitialize() -> 0", std::string("DivaRegister(app=0x"),
        std::string("DivaGetNumLineDevices(count=1) -> 0"),
        std::string("DivaGetLineDeviceInfo(device=1) -> 0"), std::string("DivaListen(app=0x"),
        "context=" + ctx + ", call=" + call + ") -> 0",
        "DivaSetCallProperties(call=" + call + ", property=113, value=5) -> 0",
        "DivaDial(call=" + call + ", number=\"0301234\") -> 0",
        "DivaEnableEchoCanceller(call=" + call + ", on=1) -> 0",
        "DivaReceiveData(call=" + call + ", size=640, length=1) -> 0",
        "DivaSendData(call=" + call + ", data=0x", std::string("length=4, flags=0) -> 0"),
        "DivaSendDTMF(call=" + call + ", digits=\"12#\") -> 0",
        "DivaClearDTMFBuffer(call=" + call + ") -> 0",
        "DivaGetCallInfo(call=" + call + ", cause=16) -> 0",
        "DivaReportDTMF(call=", "DivaStopSendingVoiceFile(call=",
        "DivaCloseCall(call=" + call + ") -> 0", std::string("DivaAnswer(call=0x"),
        std::string("DivaUnregister(app=0x"), std::string("DivaTerminate() -> 0")}) {
    // Looks for the text anywhere in any line, so the order of the calls is not checked. The
    // streamed text names the operation that is missing.
    EXPECT_THAT(all, Contains(HasSubstr(op))) << op;
  }
  // Events: number, name, object, the call of a known context, parameter,
  // where each went.
  const std::string of_call = " object=" + ctx + " call=" + call;
  // The parameter of the digit event is the character code: '7' is 55.
  for (const std::string& event : std::vector<std::string>{
           "event 4 connected" + of_call + " parameter=0 -> channel 1",
        "event 11 data-available" + of_call + " parameter=0 -> channel 1",
        "event 12 data-sent" + of_call + " parameter=0 -> channel 1",
        "event 13 dtmf" + of_call + " parameter=55 digit=\"7\" -> channel 1",
        "event 30" + of_call + " parameter=0 -> channel 1",  // on to the observer
        "event 5 disconnected" + of_call + " parameter=0 -> channel 1"}) {
    EXPECT_THAT(all, Contains(HasSubstr(event))) << event;
  }
  // The pattern has the parameter directly after the object, so a call= field printed for an
  // unknown object would fail it.
  EXPECT_THAT(all, Contains(contains_regex("event 12 data-sent object=" POINTER
                                           " parameter=0 -> ignored: not a call$")));
  // Late: its context names a call no more.
  EXPECT_THAT(all, Contains(::testing::EndsWith(
                       " event 12 data-sent object=" + ctx +
                       " parameter=0 -> ignored: not the channel's call (channel 1)")));
  EXPECT_THAT(all, Contains(contains_regex("event 0 offered object=" POINTER
                                           " parameter=0 -> channel 0$")));
  EXPECT_THAT(all,
              Contains(HasSubstr("event 0 offered object=0x0 parameter=0 -> ignored: no call")));
  EXPECT_THAT(all, Not(Contains(HasSubstr("counts ")))) << "the audio lines are on";
  // Event lines end in "-> channel 1", which does not contain "-> 1", so delivered events do not
  // trip this. Any result starting with 1, such as 16, would.
  EXPECT_THAT(all, Not(Contains(HasSubstr("-> 1")))) << "every board call here succeeded";
}

TEST_F(trace_test, audio_off_counts_each_call_at_its_close_instead_of_a_line_per_block) {
  virelo::board::trace::testing::redirect(path.c_str(), false);
  make_traffic();
  const std::vector<std::string> all = lines();
  ASSERT_FALSE(all.empty());
  EXPECT_THAT(all.front(), HasSubstr(" audio=off"));
  EXPECT_THAT(all, Not(Contains(HasSubstr("DivaReceiveData"))));
  EXPECT_THAT(all, Not(Contains(HasSubstr("DivaSendData"))));
  // The two dropped events 12 end in "ignored" and so do not match here.
  EXPECT_THAT(all, Not(Contains(contains_regex("event 1[12] .*-> channel"))));
  // What was dropped, not delivered, is still written.
  EXPECT_THAT(all, Contains(HasSubstr("event 12 data-sent object=")));
  // Finds the close of the dialled call, because its counts line has to be the very next one. If
  // no close is found, the index ends at all.size() and the ASSERT below stops the test before it
  // reads past the end.
  std::size_t close = 0;
  while (close < all.size() &&
         all[close].find("DivaCloseCall(call=" + hex(dialled) + ")") == std::string::npos) {
    ++close;
  }
  ASSERT_LT(close + 1, all.size());
  // Three queued blocks give received=3 although one event 11 announced them, and the two writes
  // give sent=2. Event 12 was fired three times, but one had a foreign object and one came after
  // the close, which leaves data-sent=1.
  EXPECT_THAT(all[close + 1], matches_regex("[0-9.]+ t[0-9]+ counts call=" + hex(dialled) +
                                            " context=" + hex(context) +
                                            " received=3 sent=2 data-available=1 data-sent=1"));
}

TEST_F(trace_test, audio_off_still_writes_a_failed_block_call) {
  virelo::board::trace::testing::redirect(path.c_str(), false);
  engine* e = start_channels(1);
  channel* c = e->get_channel(0);
  ASSERT_EQ(c->dial("1"), 0u);
  void* const call = last_created_call();
  dssdk_sim::fire(4, last_context());
  ASSERT_EQ(c->write_audio("abcd", 4), 0);
  dssdk_sim::queue_receive(call, "x", 1);
  // Set after write_audio has already returned 0. The expected sent=0 holds because the block
  // reaches the board during the event 11 below, where it meets this result.
  dssdk_sim::set_results("DivaSendData", {3});
  dssdk_sim::fire(11, last_context());
  // Nothing hangs up first, so the close that produces the counts line comes from erasing the
  // engine, and the file is read after it.
  vx_telephonic_engine_erase(e);
  const std::vector<std::string> all = lines();
  // With the audio lines off a successful send leaves no line, so finding one shows that the
  // failure was written.
  EXPECT_THAT(all, Contains(HasSubstr("DivaSendData(call=" + hex(call))));
  EXPECT_THAT(all, Contains(HasSubstr("counts call=" + hex(call) +
                                      " context=" + hex(last_context()) +
                                      " received=1 sent=0 data-available=1 data-sent=0")));
}

// A quoted text as the trace writes it.
struct quoted_case {
  std::string text;
  // How many characters of the text are kept before the cut mark.
  std::size_t keep;
  std::string expected;
};

TEST(trace_quote, marks_a_cut_and_escapes_what_would_break_the_line) {
  const std::string long_number(1000, '5');
  // A text of exactly 64 characters stays unmarked, while "12345" with 3 kept becomes 123, an
  // ellipsis (three bytes in UTF-8) and the full length of 5. Quote and backslash get a backslash,
  // and control characters become \x and two hex digits.
  const quoted_case cases[] = {
      {"0301234", 64, "\"0301234\""},
      {"", 64, "\"\""},
      {std::string(64, '1'), 64, "\"" + std::string(64, '1') + "\""},
      {long_number, 64, "\"" + std::string(64, '5') + "\xe2\x80\xa6\" (cut, 1000 chars)"},
      {"a\"b\\c\nd\x7f", 64, "\"a\\\"b\\\\c\\x0ad\\x7f\""},
      {"12345", 3, "\"123\xe2\x80\xa6\" (cut, 5 chars)"},
  };
  for (const quoted_case& c : cases) {
    // An escaped character can take four bytes, as in \x0a, hence four for each of the 64 kept.
    char buffer[16 + 4 * 64];
    EXPECT_EQ(virelo::board::trace::quote(buffer, sizeof buffer, c.text.c_str(), c.keep),
              c.expected)
        << c.text;
  }
  char buffer[8];
  EXPECT_STREQ(virelo::board::trace::quote(buffer, sizeof buffer, nullptr, 64), "\"\"");
  // Eight bytes hold the opening quote, six digits and the terminating zero, so the closing quote
  // is lost as well.
  EXPECT_STREQ(virelo::board::trace::quote(buffer, sizeof buffer, "1234567890", 64), "\"123456")
      << "never more than the buffer";
}

TEST_F(trace_test, numbers_and_digits_cut_for_the_line_are_marked) {
  virelo::board::trace::testing::redirect(path.c_str());
  channel* c = start_channels(1)->get_channel(0);
  ASSERT_EQ(c->dial(std::string(1000, '5').c_str()), 0u);
  // One more than the 64 kept, the shortest text that gets the mark.
  ASSERT_EQ(c->send_dtmf(std::string(65, '#').c_str()), 0u);
  c->hangup();
  const std::vector<std::string> all = lines();
  EXPECT_THAT(all, Contains(HasSubstr("number=\"" + std::string(64, '5') +
                                      "\xe2\x80\xa6\" (cut, 1000 chars)) -> 0")));
  EXPECT_THAT(all, Contains(HasSubstr("digits=\"" + std::string(64, '#') +
                                      "\xe2\x80\xa6\" (cut, 65 chars)) -> 0")));
}

TEST_F(trace_test, every_start_writes_a_header_with_the_process_and_the_wall_clock) {
  virelo::board::trace::testing::redirect(path.c_str());
  start_channels(1);
  // The same path again, now with audio off, so the two headers can be told apart by their last
  // field.
  virelo::board::trace::testing::redirect(path.c_str(), false);  // a second run, appended
  vx_telephonic_engine_erase(vx_telephonic_engine_create());
  std::vector<std::string> headers;
  for (const std::string& line : lines())
    if (line.rfind("#", 0) == 0) headers.push_back(line);
  ASSERT_EQ(headers.size(), 2u);
  const std::regex header(HEADER);
  const std::time_t now = std::time(nullptr);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    std::smatch parts;
    // The match results point into headers[i], so that string must stay unchanged while parts is
    // in use.
    ASSERT_TRUE(std::regex_match(headers[i], parts, header)) << headers[i];
    EXPECT_EQ(std::stoi(parts[1]), process_id());
    EXPECT_EQ(parts[8], i == 0 ? "on" : "off");
    // The wall clock (UTC), not the time since the trace started.
    std::tm utc{};
    // std::tm counts years from 1900 and months from 0: March 2024 is stored as 124 and 2.
    utc.tm_year = std::stoi(parts[2]) - 1900;
    utc.tm_mon = std::stoi(parts[3]) - 1;
    utc.tm_mday = std::stoi(parts[4]);
    utc.tm_hour = std::stoi(parts[5]);
    utc.tm_min = std::stoi(parts[6]);
    utc.tm_sec = std::stoi(parts[7]);
    const std::time_t local_reading = std::mktime(&utc);  // off by the zone, at most a day
    // Two days cover any zone offset, while a time counted from the start of the trace would be
    // decades away.
    EXPECT_LT(std::fabs(std::difftime(local_reading, now)), 2 * 24 * 3600.0) << headers[i];
  }
  const std::vector<std::string> all = lines();
  EXPECT_THAT(all.back(), HasSubstr("DivaTerminate() -> 0"))
      << "the second run's lines follow its header";
}

TEST_F(trace_test, a_file_that_cannot_be_opened_is_named_once_on_stderr_and_the_trace_stays_off) {
  const std::string missing = ::testing::TempDir() + "vx_diva_no_such_folder/trace.txt";
  // Shows that the path really cannot be opened, and leaves in errno the reason the module's
  // message is expected to repeat.
  std::FILE* probe = std::fopen(missing.c_str(), "ab");
  ASSERT_EQ(probe, nullptr) << missing << " should not be writable";
  const std::string reason = std::strerror(errno);
  // No redirect is made in this test, so the path reaches the module through the environment and
  // must be set before the engine starts.
  set_environment("VX_DIVA_TRACE", missing.c_str());
  ::testing::internal::CaptureStderr();
  engine* e = start_channels(1);
  // A second start within the same capture: if the module named the file again, the single-line
  // pattern below would fail.
  e->terminate();
  EXPECT_EQ(e->initialize(), 0) << "the module goes on without the trace";
  const std::string said = ::testing::internal::GetCapturedStderr();
  // Removed so that later tests in this process do not inherit it. An ASSERT between setting and
  // removing could return early and leave it set.
  set_environment("VX_DIVA_TRACE", nullptr);
  vx_telephonic_engine_erase(e);
  EXPECT_FALSE(virelo::board::trace::on());
  EXPECT_THAT(said, HasSubstr(missing));
  EXPECT_THAT(said, HasSubstr(reason));
  EXPECT_THAT(said, matches_regex("vx_diva: [^\n]*\n"))
      << "one line, naming the file and why";
}

// Board calls from application threads and events from the board's one
// event thread at once, the audio counted: every line whole, every closed
// call counted once.
TEST_F(trace_test, lines_and_counts_stay_whole_under_threads) {
  virelo::board::trace::testing::redirect(path.c_str(), false);
  constexpr uint32_t channels = 4;
  constexpr int calls_each = 50;
  engine* e = start_channels(channels);
  dssdk_sim::set_logging(false);
  dssdk_sim::set_receive_auto(160);
  // The latest context of each channel, as the board saw it given.
  std::vector<std::atomic<void*>> contexts(channels);
  // Each application thread stores its own channel number here, and the hook reads it on the
  // thread that creates the call. Having static storage, it needs no capture in the lambdas.
  static thread_local uint32_t dialling_channel = 0;
  dssdk_sim::set_hook("DivaCreateCall", [&contexts](const dssdk_sim::board_call& made) {
    contexts[dialling_channel].store(made.context);
  });
  std::atomic<bool> done{false};
  // Not atomic: the board thread alone changes it, and the test reads it after joining that
  // thread.
  std::size_t fired = 0;  // of each, 11 and 12
  std::thread board([&] {
    while (!done.load()) {
      // A slot is null until its channel first dials, and keeps the old context after a hangup.
      // Events therefore also hit calls that are already closed.
      for (std::atomic<void*>& held : contexts) {
        if (void* object = held.load()) {
          // One counter stands for both events, so the totals below agree only if event 11 is
          // accepted as often as event 12.
          fired += dssdk_sim::fire(11, object) ? 1 : 0;
          ASSERT_TRUE(dssdk_sim::fire(12, object));
        }
      }
    }
  });
  std::vector<std::thread> apps;
  for (uint32_t n = 0; n < channels; ++n) {
    // The channel number is captured by value, because the loop goes on changing n while the
    // threads run.
    apps.emplace_back([e, n] {
      dialling_channel = n;
      channel* c = e->get_channel(n);
      for (int i = 0; i < calls_each; ++i) {
        c->dial("0301234");
        c->write_audio("abcd", 4);
        c->hangup();
      }
    });
  }
  // The application threads are joined before done is set, so events keep arriving through the
  // last hangup.
  for (std::thread& t : apps) t.join();
  done.store(true);
  board.join();
  // The hook holds a reference to the local contexts, so it must not outlive this test.
  dssdk_sim::set_hook("DivaCreateCall", nullptr);
  vx_telephonic_engine_erase(e);

  const std::vector<std::string> all = lines();
  std::size_t closes = 0, counts = 0, available = 0, sent = 0;
  const std::regex counted("[0-9.]+ t[0-9]+ counts call=" POINTER " context=" POINTER
                           " received=[0-9]+ sent=[0-9]+ data-available=([0-9]+) "
                           "data-sent=([0-9]+)");
  for (std::size_t i = 1; i < all.size(); ++i) {
    ASSERT_THAT(all[i], matches_regex("[0-9]+\\.[0-9]{6} t[0-9]+ [a-zA-Z]+[ (].*[^ ]"));
    if (all[i].find("DivaCloseCall(") != std::string::npos) ++closes;
    // An event line in this file is one that was dropped, for instance because it came after the
    // close. Delivered ones appear in the counts lines added below.
    if (all[i].find(" event 11 ") != std::string::npos) ++available;
    if (all[i].find(" event 12 ") != std::string::npos) ++sent;
    std::smatch parts;
    if (std::regex_match(all[i], parts, counted)) {
      ++counts;
      available += std::stoul(parts[1]);
      sent += std::stoul(parts[2]);
    }
  }
  // Every event either written or counted for its call, never both.
  EXPECT_EQ(available, fired);
  EXPECT_EQ(sent, fired);
  // Four channels with 50 calls each make 200 closes.
  EXPECT_EQ(closes, static_cast<std::size_t>(channels * calls_each));
  EXPECT_EQ(counts, closes) << "each closed call counted once";
}

}  // namespace
}  // namespace vx_test
