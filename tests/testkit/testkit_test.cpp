// The test kit's own tests: the stepped board gives the same audio and
// report on every run; what an application thread does between steps
// never changes what happened before; far ends act when the test says;
// each check of the application's use fires on a case made to break it,
// and none fires on an application that behaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#if defined(VX_DIVA_TESTKIT_HAVE_SNDFILE)
#include <sndfile.h>

#include <filesystem>
#endif

#include "kit_line.h"
#include "vx_diva/board/dssdk.h"
#include "vx_diva/testkit/board.h"

namespace {

using kit_test::block_samples;
using kit_test::kit_line;
using kit_test::line_plan;
using ::testing::HasSubstr;
using virelo::testkit::board;
using virelo::testkit::call_record;
using virelo::testkit::check;
using virelo::testkit::far_end;
using virelo::testkit::far_end_script;
using virelo::testkit::finding;

// The test's application: a kit_line on every channel. Its lines detach
// themselves, so they go before the board stops (leave()), as an
// application's listeners go before the engine's erase.
struct application {
  // Lines are made in channel order, so lines[i] serves channel i for as long as the vector is not
  // cleared; the tests rely on this when they read lines[0].
  application(board& b, line_plan plan) {
    for (uint32_t i = 0; i < b.channels(); ++i) lines.push_back(std::make_unique<kit_line>(b.channel(i), plan));
  }
  // Destroys the lines, so their digits and received audio must be read before this call, and the
  // references taken into lines end here.
  void leave() { lines.clear(); }
  std::vector<std::unique_ptr<kit_line>> lines;
};

// An empty call list counts as not closed: all_of over nothing is true, and a run_until on this
// test would otherwise stop before the first call. Calls that are still to come are not seen, so a
// test that waits for a known number of calls checks the size as well.
bool all_closed(const board& b) {
  const std::vector<call_record> calls = b.calls();
  return !calls.empty() && std::all_of(calls.begin(), calls.end(), [](const call_record& c) { return c.closed(); });
}

// --- the same every run ------------------------------------------------------

struct run_result {
  std::vector<std::vector<int16_t>> heard, said;
  std::vector<std::string> digits;  // what each line collected
  std::string report;
  std::vector<finding> findings;
};

// Scenario callers and the test's own, a dialled call and a busy number,
// digits and hang-ups from both sides, an echoing application.
run_result run_the_same_steps() {
  // The scenario brings three callers, at 0, 50 and 130 ms, and the test offers a fourth. With six
  // channels they all find a place while channel 5 is kept for dialling.
  board b(R"({"line_devices": [{"channels": 6}],
              "far_ends": {"talker": {"dtmf": [{"at_ms": 300, "digits": "12#"}]},
                           "leaver": {"tone_hz": 500, "hangup_after_ms": 700}},
              "offered": [{"at_ms": 0, "every_ms": 130, "count": 2, "caller": "0301{n}", "far_end": "talker"},
                          {"at_ms": 50, "count": 1, "caller": "0309", "far_end": "leaver"}],
              "dialled": {"0302": "voice"}})");
  // The lines echo, write three blocks of their own at the connection and do not hold up the
  // board's thread.
  application app(b, line_plan{true, 3, 0});
  b.route("0303", far_end_script().busy_after(250));
  far_end mine = b.offer("0305", far_end_script().says_tone(900));
  b.advance(90);
  EXPECT_EQ(b.channel(5).dial("0302000001"), 0u);
  b.advance(400);
  mine.press("4#");
  far_end dialled = b.dialled("0302000001");
  // This brings the board to 90 + 400 + 1200 = 1690 ms, well past the scripted digits and the
  // leaver's own hang-up.
  b.advance(1200);
  dialled.hang_up();
  // Channel 5 dials again right after this, so the board needs some time to take the first dialled
  // call through its disconnect and close.
  b.advance(100);
  EXPECT_EQ(b.channel(5).dial("0303"), 0u);
  EXPECT_TRUE(b.run_until([&] { return all_closed(b); }, 10000)) << b.report();

  run_result r;
  // Audio is collected in the order of the board's call list, so the same index in two runs means
  // the same call.
  for (const call_record& c : b.calls()) {
    r.heard.push_back(b.call(c.id).heard());
    r.said.push_back(b.call(c.id).said());
  }
  // The digits live in the lines, which leave() destroys, so they are copied first.
  for (const auto& line : app.lines) r.digits.push_back(line->digits());
  app.leave();
  // The report is taken after the stop, so that two runs are compared at their very end and not
  // halfway.
  r.findings = b.stop();
  r.report = b.report();
  return r;
}

TEST(testkit_runs, two_runs_of_the_same_scenario_and_steps_give_the_same_audio_and_report) {
  const run_result first = run_the_same_steps();
  const run_result second = run_the_same_steps();
  EXPECT_EQ(first.findings, std::vector<finding>{}) << virelo::testkit::describe(first.findings);
  ASSERT_EQ(first.heard.size(), 6u) << "four offered calls and two dialled ones, one of them busy";
  // Whole vectors are compared, sample for sample and call for call, so a shift by a single sample
  // between the runs fails here.
  EXPECT_EQ(first.heard, second.heard);
  EXPECT_EQ(first.said, second.said);
  EXPECT_EQ(first.digits, second.digits);
  EXPECT_EQ(first.report, second.report);
  // Echoed: every call that talked heard something that was said.
  for (std::size_t i = 0; i < first.heard.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i + 1));
    // The busy call never talked. Its heard audio is empty too, and zero silent samples out of
    // zero would fail the comparison below.
    if (first.said[i].empty()) continue;
    // If the count of zero samples equals the size, the far end heard nothing but silence.
    EXPECT_NE(std::count(first.heard[i].begin(), first.heard[i].end(), int16_t{0}),
              static_cast<std::ptrdiff_t>(first.heard[i].size()));
  }
}

// --- application threads between steps --------------------------------------------------

struct between_steps {
  std::vector<int16_t> before_write;  // heard when the step ended
  std::vector<int16_t> after_write;   // heard once the thread wrote, before the next step
  std::vector<int16_t> after_step;    // heard after the next step
};

// Runs one call in which a thread writes ten blocks of the given value while the board stands
// still, and takes what the caller heard before the write, after it and after the next step. Two
// runs with different values show what the write could change.
between_steps write_between_steps(int16_t value) {
  board b(R"({"line_devices": [{"channels": 1}]})");
  application app(b, line_plan{});
  far_end caller = b.offer("0301");
  b.advance(500);
  between_steps r;
  r.before_write = caller.heard();
  std::thread writer([&] {
    const std::vector<int16_t> block(block_samples, value);
    for (int k = 0; k < 10; ++k) b.channel(0).write_audio(block.data(), kit_test::block_bytes);
  });
  // Joined before the second snapshot, so all ten writes have returned by then, and audio heard
  // too early would be in it.
  writer.join();
  r.after_write = caller.heard();
  // Ten blocks of 20 ms need 200 ms to play, so 500 ms leaves room for all of them to be heard in
  // this one step.
  b.advance(500);
  r.after_step = caller.heard();
  caller.hang_up();
  // The hang-up has to reach the application and the call has to be closed before the stop, or the
  // call_not_closed check would add a finding.
  b.advance(100);
  app.leave();
  EXPECT_EQ(b.stop(), std::vector<finding>{});
  return r;
}

TEST(testkit_threads, an_application_thread_writing_between_steps_changes_nothing_before_the_step) {
  const between_steps a = write_between_steps(1111);
  const between_steps b = write_between_steps(2222);
  // With nothing heard at all, the comparisons below would hold without proving anything.
  ASSERT_FALSE(a.before_write.empty());
  EXPECT_EQ(a.after_write, a.before_write) << "nothing is heard while the board stands still";
  EXPECT_EQ(a.before_write, b.before_write) << "what came before the write is the same whatever was written";
  for (const between_steps* r : {&a, &b}) {
    // Also guards the next line: the three-iterator std::equal reads as many samples from
    // after_step as before_write has.
    ASSERT_GT(r->after_step.size(), r->before_write.size());
    EXPECT_TRUE(std::equal(r->before_write.begin(), r->before_write.end(), r->after_step.begin()));
  }
  // From the step's time on, the thread's blocks: all ten, whole, in order.
  const auto tail = [](const between_steps& r, int16_t value) {
    // Counts behind the part heard before the write, so only audio of the next step is taken.
    // Comparing for the exact number catches lost samples as well as repeated ones.
    return std::count(r.after_step.begin() + static_cast<std::ptrdiff_t>(r.before_write.size()), r.after_step.end(),
                      value);
  };
  EXPECT_EQ(tail(a, 1111), 10 * static_cast<std::ptrdiff_t>(block_samples));
  EXPECT_EQ(tail(b, 2222), 10 * static_cast<std::ptrdiff_t>(block_samples));
}

// A thread that keeps writing while the test steps (under ThreadSanitizer a
// race between the kit, the board and the module): what was heard by the
// end of a step is never changed by a later one.
TEST(testkit_threads, what_was_heard_by_a_step_stays_while_an_application_thread_keeps_writing) {
  board b(R"({"line_devices": [{"channels": 2}]})");
  application app(b, line_plan{});
  far_end caller = b.offer("0301");
  // The offered call is connected before the writer starts, so its blocks go to a call that is
  // already up.
  b.advance(60);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int16_t value = 1;
    while (!stop.load()) {
      // Keeps the queue short. A thread that wrote without this bound would run far ahead of the
      // board and bring an audio_ahead finding at the stop.
      if (b.channel(0).get_queued_audio() < 4) {
        // Each block has its own value, so a block that was replaced or moved after it was heard
        // shows in the comparison. The 1000 steps make 334 * 20 + 666 * 7 = 11342 ms, about 567
        // blocks, so the value stays far inside int16_t.
        const std::vector<int16_t> block(block_samples, value++);
        b.channel(0).write_audio(block.data(), kit_test::block_bytes);
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::vector<int16_t> previous = caller.heard();
  for (int step = 0; step < 1000; ++step) {
    // Steps of 20, 7 and 7 ms end at changing places within the 20 ms period, so snapshots are not
    // taken at block borders alone.
    b.advance(step % 3 == 0 ? 20 : 7);
    const std::vector<int16_t> now = caller.heard();
    // Equal sizes are allowed, since a 7 ms step may bring no new block; a shorter result would
    // make std::equal below read past the end.
    ASSERT_GE(now.size(), previous.size());
    ASSERT_TRUE(std::equal(previous.begin(), previous.end(), now.begin())) << "step " << step;
    previous = now;
  }
  stop.store(true);
  // The writer uses the board and channel 0, so it has to be gone before the call is hung up, the
  // lines leave and the board stops.
  writer.join();
  caller.hang_up();
  b.advance(100);
  app.leave();
  EXPECT_EQ(b.stop(), std::vector<finding>{});
}

// --- far ends the test scripts -------------------------------------------------------------

struct dialled_case {
  // Also the name of the test instance, so it may hold only letters, digits and underscores and
  // must be unique in the list.
  const char* name;
  far_end_script script;
  double ends_at_ms;      // board time of on_connected or on_disconnected; -1: neither within 60 s
  bool connects;
  // What get_cause() gives at ends_at_ms; it is not compared when ends_at_ms is negative.
  uint32_t cause;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; without it, a failing
// case would be shown as the raw bytes of the struct.
void PrintTo(const dialled_case& c, std::ostream* out) { *out << c.name; }

class testkit_dialled : public ::testing::TestWithParam<dialled_case> {};

TEST_P(testkit_dialled, a_dialled_far_end_answers_refuses_or_rings_as_scripted_at_its_board_time) {
  const dialled_case& c = GetParam();
  board b(R"({"line_devices": [{"channels": 1}]})");
  application app(b, line_plan{});
  b.route("0302", c.script);
  ASSERT_EQ(b.channel(0).dial("0302123"), 0u);
  kit_line& line = *app.lines[0];
  // Either notification ends the wait, and the board stops at that moment, which is why now_ms()
  // can be compared exactly below.
  const bool told = b.run_until([&] { return line.connected.load() + line.disconnected.load() != 0; }, 60000);
  far_end callee = b.dialled("0302123");
  // The call still rings after the full 60 s, so our side ends it, and the record shows the reason
  // at once, without another step.
  if (c.ends_at_ms < 0) {
    EXPECT_FALSE(told);
    EXPECT_EQ(callee.record().state, "ringing");
    b.channel(0).hangup();
    EXPECT_EQ(callee.record().end, "our side gave up");
  } else {
    ASSERT_TRUE(told);
    EXPECT_EQ(b.now_ms(), c.ends_at_ms);
    EXPECT_EQ(line.connected.load(), c.connects ? 1 : 0);
    EXPECT_EQ(b.channel(0).get_cause(), c.cause);
    // A refused call has already ended; an answered one must be hung up here so that it is closed
    // before the stop.
    if (c.connects) b.channel(0).hangup();
  }
  b.advance(100);
  app.leave();
  EXPECT_EQ(b.stop(), std::vector<finding>{});
}

INSTANTIATE_TEST_SUITE_P(outcomes, testkit_dialled,
                         ::testing::Values(dialled_case{"answers", far_end_script().answers_after(500), 500, true, 0},
                                           dialled_case{"busy", far_end_script().busy_after(300), 300, false, 17},
                                           dialled_case{"no_answer", far_end_script().no_answer_after(700), 700, false, 19},
                                           dialled_case{"never", far_end_script().never_answers(), -1, false, 0}),
                         [](const ::testing::TestParamInfo<dialled_case>& p) { return p.param.name; });

TEST(testkit_far_ends, a_far_end_says_presses_and_hangs_up_when_the_test_says_and_hears_every_sample) {
  board b(R"({"line_devices": [{"channels": 1}]})");
  application app(b, line_plan{false, 3, 0});
  far_end caller = b.offer("0301", far_end_script().named("scripted"));
  b.advance(100);
  const call_record r = caller.record();
  EXPECT_EQ(r.state, "connected");
  EXPECT_EQ(r.connected_at_ms, 20) << "the board's answer delay";
  EXPECT_EQ(r.far_end, "scripted");

  // What the application wrote at the connection, heard sample for sample
  // from the second period on (the first block reaches the board with the
  // first audio event).
  const std::vector<int16_t> heard = caller.heard();
  // From the connection at 20 ms to 100 ms there are 80 ms, which is four blocks: one of silence
  // and the three the application wrote.
  ASSERT_GE(heard.size(), 4 * block_samples);
  for (std::size_t i = 0; i < block_samples; ++i) EXPECT_EQ(heard[i], 0) << i;
  for (int16_t k = 0; k < 3; ++k) {
    // Block 1 holds 1000, block 2 holds 1001 and block 3 holds 1002, so a swapped or missing block
    // is seen at its first sample.
    for (std::size_t i = 0; i < block_samples; ++i) ASSERT_EQ(heard[(1 + k) * block_samples + i], 1000 + k);
  }

  // Samples the test makes it say reach the application whole, in order.
  std::vector<int16_t> words(3 * block_samples);
  // A ramp from -500 in steps of 7, so neighbouring samples differ and a lost or doubled one is
  // noticed. For small i the unsigned subtraction wraps, and the cast brings it back: i = 0 gives
  // -500, i = 72 gives 4.
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<int16_t>(i * 7 - 500);
  // The board stands still between steps, so the next sample the application receives is the first
  // of words, and this size is its index.
  const std::size_t received_before = app.lines[0]->received().size();
  caller.say(words);
  b.advance(100);
  const std::vector<int16_t> received = app.lines[0]->received();
  ASSERT_GE(received.size(), received_before + words.size());
  EXPECT_TRUE(std::equal(words.begin(), words.end(), received.begin() + static_cast<std::ptrdiff_t>(received_before)));

  // Digits at the time given: the first 300 ms on, the next one gap later.
  const double pressed_at = b.now_ms() + 300;
  caller.press("7#", 300);
  // Stops as soon as the first digit is collected, before '#' is due, so the time of that digit
  // alone is checked.
  EXPECT_TRUE(b.run_until([&] { return app.lines[0]->digits() == "7"; }, 1000));
  EXPECT_EQ(b.now_ms(), pressed_at);
  EXPECT_TRUE(b.run_until([&] { return caller.record().closed(); }, 1000)) << "'#' hangs up";
  EXPECT_EQ(b.now_ms(), pressed_at + 100);

  // A call not connected any more refuses, with the board's reason.
  try {
    // Caught by hand rather than with EXPECT_THROW, because the message is checked too.
    caller.press("1");
    ADD_FAILURE() << "pressed on a closed call";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("not open at the board"));
  }
  app.leave();
  EXPECT_EQ(b.stop(), std::vector<finding>{});
}

#if defined(VX_DIVA_TESTKIT_HAVE_SNDFILE)

// Writes mono 16-bit PCM at 8000 Hz, which keeps int16_t samples exactly, so the tests can compare
// them one by one. Returns an empty string when the file cannot be opened.
std::string write_wav(const std::string& name, const std::vector<int16_t>& samples) {
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
  if (out == nullptr) return "";
  sf_write_short(out, samples.data(), static_cast<sf_count_t>(samples.size()));
  // Closing completes the header and the data on disk, so the path is given out only after it.
  sf_close(out);
  return path;
}

TEST(testkit_far_ends, a_far_end_says_its_wav_file_then_the_one_the_test_gives_sample_for_sample) {
  std::vector<int16_t> first(2 * block_samples), second(3 * block_samples);
  // The first file rises from 1 and the second falls from -1. Neither has a zero sample, so the
  // files can be told from each other and from the silence between them.
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<int16_t>(3 * i + 1);
  for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<int16_t>(-5 * static_cast<int>(i) - 1);
  const std::string first_file = write_wav("vx_diva_testkit_first.wav", first);
  const std::string second_file = write_wav("vx_diva_testkit_second.wav", second);
  ASSERT_FALSE(first_file.empty());
  ASSERT_FALSE(second_file.empty());

  board b(R"({"line_devices": [{"channels": 1}]})");
  application app(b, line_plan{});
  far_end caller = b.offer("0301", far_end_script().says_wav(first_file));
  b.advance(200);
  std::vector<int16_t> said = caller.said();
  // Two blocks of the file and at least one more, so that the check for silence below has samples
  // to look at.
  ASSERT_GE(said.size(), first.size() + block_samples);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), said.begin()));
  EXPECT_TRUE(std::all_of(said.begin() + static_cast<std::ptrdiff_t>(first.size()), said.end(),
                          [](int16_t v) { return v == 0; }))
      << "then silence";
  // What has been said so far ends here, so the second file has to begin at exactly this index.
  const std::size_t before = said.size();
  caller.say_wav(second_file);
  b.advance(100);
  said = caller.said();
  ASSERT_GE(said.size(), before + second.size());
  EXPECT_TRUE(std::equal(second.begin(), second.end(), said.begin() + static_cast<std::ptrdiff_t>(before)));
  EXPECT_EQ(app.lines[0]->received(), said) << "the application received every sample said";
  caller.hang_up();
  b.advance(20);
  app.leave();
  EXPECT_EQ(b.stop(), std::vector<finding>{});
  std::filesystem::remove(first_file);
  std::filesystem::remove(second_file);
}

#endif  // VX_DIVA_TESTKIT_HAVE_SNDFILE

// --- the checks -----------------------------------------------------------------------------

// On a board of two channels.
struct check_case {
  const char* name;
  line_plan plan;
  bool attach = true;  // the application attaches its listeners
  // Drives the board while the application is attached, and has to leave no second kind of misuse
  // behind, since the test accepts exactly one finding.
  std::function<void(board&)> act;
  check fires;
  const char* says;
};

void PrintTo(const check_case& c, std::ostream* out) { *out << c.name; }

class testkit_checks : public ::testing::TestWithParam<check_case> {};

TEST_P(testkit_checks, each_check_fires_on_a_case_made_to_break_it_and_only_there) {
  const check_case& c = GetParam();
  board b(R"({"line_devices": [{"channels": 2}]})");
  std::unique_ptr<application> app;
  if (c.attach) app = std::make_unique<application>(b, c.plan);
  c.act(b);
  // The lines detach before the stop, as with leave(); without an application this does nothing.
  app.reset();
  const std::vector<finding> found = b.stop();
  // Exactly one, so a case that sets off a neighbouring check fails as well; it also makes
  // found[0] below valid.
  ASSERT_EQ(found.size(), 1u) << virelo::testkit::describe(found);
  EXPECT_EQ(found[0].kind, c.fires);
  EXPECT_THAT(found[0].message, HasSubstr(c.says));
}

// A caller that hangs up by itself: every call ends.
void one_short_call(board& b) {
  // The hang-up at 400 ms leaves the rest of the 1000 ms for closing the call, so call_not_closed
  // stays quiet in the cases that use this.
  b.offer("0301", far_end_script().hangs_up_after(400));
  b.advance(1000);
}

// Each case breaks one rule by its plan or by its act. For audio_ahead the line writes 60 blocks
// at the connection, 60 * 20 = 1200 ms of audio; for slow_notification it holds the connected
// event for 80 ms and writes nothing.
INSTANTIATE_TEST_SUITE_P(
    cases, testkit_checks,
    ::testing::Values(
        check_case{"slow_notification", line_plan{false, 0, 80}, true, one_short_call, check::slow_notification,
                   "of event 4 (connected) of call 1 at 0.020 s held the board's thread"},
        check_case{"offer_not_taken", line_plan{}, true,
                   [](board& b) {
                     // Three callers for two channels: the first two are taken, and the third,
                     // from 0303, finds none free.
                     for (const char* caller : {"0301", "0302", "0303"})
                       b.offer(caller, far_end_script().hangs_up_after(400));
                     b.advance(1000);
                   },
                   check::offer_not_taken, "the call offered from 0303 (call 3) found no listening channel"},
        check_case{"audio_ahead", line_plan{false, 60, 0}, true, one_short_call, check::audio_ahead,
                   "channel 0 had 60 blocks (1200 ms) of audio queued ahead of the board from 0.020 s"},
        check_case{"call_not_closed", line_plan{}, true,
                   [](board& b) {
                     // The far end answers and never hangs up, and neither does the application,
                     // so the call is still connected when the board stops at 1000 ms.
                     b.route("*", far_end_script().answers_after(100));
                     b.channel(1).dial("0302");
                     b.advance(1000);
                   },
                   check::call_not_closed, "call 1 (dialled to 0302) was never closed: still connected at 1.000 s"},
        check_case{"contract_breach", line_plan{}, true,
                   [](board& b) {
                     // A proper call runs first and is closed, so the one finding comes from the
                     // made-up handle passed straight to the board's own function.
                     one_short_call(b);
                     int not_a_call = 0;
                     DivaCloseCall(&not_a_call);
                   },
                   check::contract_breach, "board contract: DivaCloseCall: unknown handle"}),
    [](const ::testing::TestParamInfo<check_case>& p) { return p.param.name; });

TEST(testkit_checks_silent, no_check_fires_on_an_application_that_behaves) {
  board b(R"({"line_devices": [{"channels": 2}]})");
  // Five blocks are 100 ms of audio, written ahead without setting off audio_ahead.
  application app(b, line_plan{true, 5, 0});
  b.offer("0301", far_end_script().presses(200, "12#"));
  b.route("*", far_end_script().hangs_up_after(500));
  b.channel(1).dial("0302");
  // The size is checked too, so the wait cannot end while one of the two calls is missing from the
  // list.
  EXPECT_TRUE(b.run_until([&] { return all_closed(b) && b.calls().size() == 2; }, 5000));
  // Asked while the application is still attached; the stop below then shows that leaving adds
  // nothing.
  EXPECT_EQ(b.findings(), std::vector<finding>{});
  app.leave();
  EXPECT_EQ(b.stop(), std::vector<finding>{});
}

TEST(testkit_start, a_scenario_file_that_cannot_be_read_and_a_second_board_are_refused) {
  // The scenario_file wrapper marks the text as a path; a plain string is taken as the scenario
  // itself, as in the other tests.
  EXPECT_THROW(board(virelo::testkit::scenario_file{"/no/such/scenario.json"}), std::runtime_error);
  board b(R"({"line_devices": [{"channels": 1}]})");
  EXPECT_EQ(b.channels(), 1u);
  // The first board is still alive here, which is what makes the second one refused; the stop
  // after it shows that the attempt left no finding on the first.
  EXPECT_THROW(board second, std::runtime_error);
  EXPECT_EQ(b.stop(), std::vector<finding>{});
}

}  // namespace
