// The demo program as a user runs it: stopped by a signal it ends its calls,
// prints its summary and leaves the finished calls' recordings behind; a
// caller WAV it cannot use is a bad option.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sndfile.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Frames of a WAV file; -1 when it is not one.
long long wav_frames(const fs::path& file) {
  SF_INFO info{};
  SNDFILE* f = sf_open(file.string().c_str(), SFM_READ, &info);
  if (f == nullptr) return -1;
  sf_close(f);
  return static_cast<long long>(info.frames);
}

bool write_wav(const fs::path& file, int channels, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(file.string().c_str(), SFM_WRITE, &info);
  if (f == nullptr) return false;
  const std::vector<int16_t> samples(static_cast<std::size_t>(channels) * 800, 1000);
  sf_writef_short(f, samples.data(), 800);
  return sf_close(f) == 0;
}

// The demo running in a folder of the test's own, its standard output and
// error going to files there.
class live_demo : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    folder_ = fs::temp_directory_path() / ("vx_diva_demo_test_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Starts the demo with these arguments and extra environment entries.
  void launch(const std::vector<std::string>& args, const std::vector<std::string>& variables = {}) {
    std::vector<std::string> argv_text{VX_DIVA_DEMO_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env_text(variables);
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);  // the first entry of a name wins
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, (folder_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, (folder_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&files);
  }

  // The demo's exit status; -1 when it did not exit by itself within a
  // minute of real time, or was killed by a signal.
  int wait_for_exit() {
    int status = 0;
    for (int i = 0; i < 60000; ++i) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
  }

  std::string out() const { return read_text(folder_ / "stdout"); }
  std::string err() const { return read_text(folder_ / "stderr"); }

  fs::path folder_;
  pid_t pid_ = -1;
};

struct stop_case {
  const char* name;
  int signal;
  int status;
};

class live_demo_stopped : public live_demo, public ::testing::WithParamInterface<stop_case> {};

// In real time the default run lasts well over ten seconds; it is stopped
// as soon as the first calls have ended (their recordings are on disk).
TEST_P(live_demo_stopped, ends_its_calls_prints_the_summary_and_keeps_the_recordings) {
  const fs::path calls = folder_ / "calls";
  fs::create_directories(calls);
  const fs::path report_file = folder_ / "report.json";
  launch({"--clock", "real", "--no-progress", "--record", calls.string()}, {"DSSDK_REPORT=" + report_file.string()});
  bool recorded = false;
  for (int i = 0; i < 30000 && !recorded; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (const auto& entry : fs::directory_iterator(calls)) recorded = recorded || wav_frames(entry.path()) > 0;
  }
  ASSERT_TRUE(recorded) << "no call ended within 30 s";
  ASSERT_EQ(::kill(pid_, GetParam().signal), 0);
  ASSERT_EQ(wait_for_exit(), GetParam().status) << err();

  const std::string text = out();
  EXPECT_THAT(text, ::testing::HasSubstr("\nsummary:"));
  EXPECT_THAT(text, ::testing::ContainsRegex("\ndemo: calls=[0-9]+ answered=[0-9]+ .* open=0\n$"));
  EXPECT_THAT(err(), ::testing::HasSubstr(std::string("demo: ") + GetParam().name + ": ending the calls"));

  // The board's report, written at DivaTerminate: the run was cut short,
  // and every call that connected has both its recordings.
  std::ifstream in(report_file);
  const json report = json::parse(in);
  EXPECT_EQ(report["done"], false);
  EXPECT_EQ(report["open_calls"], 0);
  EXPECT_EQ(report["diagnostics_failed"], 0);
  int connected = 0;
  for (const json& c : report["calls"]) {
    const std::string end = c["end"];
    if (end != "our side hung up" && end != "far end hung up") continue;
    ++connected;
    const std::string stem = c["call"];
    EXPECT_GE(wav_frames(calls / (stem + "-heard.wav")), 0) << stem;
    EXPECT_GE(wav_frames(calls / (stem + "-said.wav")), 0) << stem;
  }
  EXPECT_GT(connected, 0);
}

INSTANTIATE_TEST_SUITE_P(signals, live_demo_stopped,
                         ::testing::Values(stop_case{"SIGINT", SIGINT, 130}, stop_case{"SIGTERM", SIGTERM, 130}),
                         [](const ::testing::TestParamInfo<stop_case>& test_info) { return std::string(test_info.param.name); });

// A caller WAV the board could not use is a bad option: exit 2, with the
// file and the reason named.
struct wav_case {
  const char* name;
  int channels;  // 0: not a sound file; -1: no file at all
  int rate;
  const char* reason;
};

class live_demo_caller_wav : public live_demo, public ::testing::WithParamInterface<wav_case> {};

TEST_P(live_demo_caller_wav, that_cannot_be_used_is_a_bad_option) {
  const wav_case& c = GetParam();
  const fs::path wav = folder_ / "caller.wav";
  if (c.channels > 0)
    ASSERT_TRUE(write_wav(wav, c.channels, c.rate));
  else if (c.channels == 0)
    std::ofstream(wav) << "RIFF, but not really";
  launch({"--no-progress", "--caller-wav", wav.string()});
  EXPECT_EQ(wait_for_exit(), 2);
  EXPECT_THAT(err(), ::testing::HasSubstr("--caller-wav: "));
  EXPECT_THAT(err(), ::testing::HasSubstr(wav.string()));
  EXPECT_THAT(err(), ::testing::HasSubstr(c.reason));
  EXPECT_EQ(out(), "");  // refused before the engine started
}

INSTANTIATE_TEST_SUITE_P(
    cases, live_demo_caller_wav,
    ::testing::Values(wav_case{"missing", -1, 0, "does not exist"},
                      wav_case{"not_a_sound_file", 0, 0, "not a sound file"},
                      wav_case{"stereo", 2, 8000, "2 channel(s) at 8000 Hz"},
                      wav_case{"wrong_rate", 1, 16000, "1 channel(s) at 16000 Hz"}),
    [](const ::testing::TestParamInfo<wav_case>& test_info) { return std::string(test_info.param.name); });

// A run too long for its --timeout stops within one poll of the board's
// status (which costs the same however long the run): exit 1 and the line
// saying so, then the summary of the run so far. (Without the timeout
// holding, the run takes minutes and the wait below gives up.)
TEST_F(live_demo, a_long_run_ends_at_its_timeout) {
  launch({"--no-progress", "--devices", "4", "--channels", "120", "--calls", "100000", "--timeout", "1"});
  EXPECT_EQ(wait_for_exit(), 1);
  EXPECT_THAT(err(), ::testing::HasSubstr("demo: not finished after 1.0 s"));
  EXPECT_THAT(out(), ::testing::ContainsRegex("\ndemo: calls=[0-9]+ .* open=0\n$"));
}

// A scenario of one's own that keeps few per-call records: the calls
// without a record are not mismatches (the digit check uses the board's
// counts of every call's digits).
TEST_F(live_demo, calls_without_a_record_are_no_mismatch) {
  const fs::path scenario = folder_ / "scenario.json";
  std::ofstream(scenario) << R"({"clock": "virtual", "report_calls": 5,
    "far_ends": {"caller": {"dtmf": [{"at_ms": 100, "digits": "12#"}], "hangup_after_ms": 3000, "check_echo": true}},
    "offered": [{"at_ms": 0, "every_ms": 50, "count": 40, "far_end": "caller"}]})";
  launch({"--no-progress", "--scenario", scenario.string()});
  EXPECT_EQ(wait_for_exit(), 0) << out() << err();
  EXPECT_THAT(out(), ::testing::ContainsRegex("calls closed / with a record in the report +40 / 5 *\n"));
  EXPECT_THAT(out(), ::testing::ContainsRegex("digit strings pressed / collected +40 +40\n"));
  EXPECT_THAT(out(), ::testing::EndsWith("mismatches=0 lent=0 open=0\n"));
}

// A record folder the demo may not write to: the board's line on standard
// error, the summary row, and the run goes on to its usual end. Root may
// write anywhere, so the case means something only for other users.
TEST_F(live_demo, record_folder_it_may_not_write_to_is_said_and_the_run_goes_on) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write to any folder";
  const fs::path locked = folder_ / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  launch({"--no-progress", "--record", locked.string()});
  const int status = wait_for_exit();
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_EQ(status, 0);
  const std::string line = "record folder \"" + locked.string() + "\": Permission denied; nothing is recorded";
  EXPECT_EQ(err(), "dssdk: " + line + "\n");
  EXPECT_THAT(out(), ::testing::HasSubstr("    " + line + "\n"));
  EXPECT_THAT(out(), ::testing::EndsWith("mismatches=0 lent=0 open=0\n"));
  EXPECT_TRUE(fs::is_empty(locked));
}

}  // namespace
