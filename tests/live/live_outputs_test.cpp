// What the live board writes to disk: a record folder or report file that
// cannot be used is said at DivaInitialize, once, and the run goes on;
// recordings are on disk as soon as their call has ended, not only at
// DivaTerminate.
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#if defined(VX_DIVA_TEST_HAVE_SNDFILE)
#include <sndfile.h>
#endif

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gmock/gmock.h>

#include "live_fixture.h"

namespace live_test {
namespace {

namespace fs = std::filesystem;

#if defined(VX_DIVA_TEST_HAVE_SNDFILE)
constexpr bool have_wav = true;
#else
constexpr bool have_wav = false;
#endif

void set_variable(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());  // "" removes it
#else
  if (value.empty())
    unsetenv(name);
  else
    setenv(name, value.c_str(), 1);
#endif
}

std::string reason(int error) { return std::generic_category().message(error); }

// A folder of the test's own, removed afterwards, and standard error caught
// from the engine's start to its end.
class live_outputs_test : public live_board_test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    folder_ = fs::temp_directory_path() / ("vx_diva_outputs_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    live_board_test::TearDown();
    set_variable("DSSDK_RECORD", "");
    set_variable("DSSDK_REPORT", "");
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::owner_all, ignored);
    fs::remove_all(folder_, ignored);
  }

  // A short run: one offered call, which the far end ends after 300 ms.
  static json one_call(json keys = json::object()) {
    keys["offered"] = {{{"count", 1}, {"far_end", "caller"}}};
    keys["far_ends"] = {{"caller", {{"hangup_after_ms", 300}}}};
    return scenario(keys);
  }

  fs::path folder_;
};

// A place the board cannot write to: given in the scenario or in the
// environment, said in one line at the start, counted in the report.
struct unusable {
  const char* name;
  const char* key;       // "record" or "report"
  const char* variable;  // or through DSSDK_RECORD / DSSDK_REPORT; "" none
  const char* path;      // under the test's folder; "file" is made as a plain file
  int error;             // the reason (errno) the message names
};

class live_outputs_unusable : public live_outputs_test, public ::testing::WithParamInterface<unusable> {};

TEST_P(live_outputs_unusable, is_said_once_at_start_and_the_run_goes_on) {
  const unusable& c = GetParam();
  std::ofstream(folder_ / "file") << "not a folder";
  const std::string path = (folder_ / c.path).string();
  const bool record = std::string(c.key) == "record";
  json keys = json::object();
  if (*c.variable != '\0')
    set_variable(c.variable, path);
  else
    keys[c.key] = path;
  std::string why = reason(c.error);
  if (record && !have_wav) why = "this build of the board has no WAV support";
  const std::string message = record ? "record folder \"" + path + "\": " + why + "; nothing is recorded"
                                     : "report file \"" + path + "\": " + why + "; no report is written";

  ::testing::internal::CaptureStderr();
  start(one_call(keys));
  const bool done = board_done();
  const json r = finish();
  const std::string said = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(done);
  EXPECT_EQ(said, "dssdk: " + message + "\n");  // once: not again when the call ends or at terminate
  EXPECT_EQ(r["diagnostics_failed"], 1);
  EXPECT_EQ(r["diagnostics"], json::array({message}));
  EXPECT_EQ(r["connected"], 1);
  EXPECT_EQ(r["endings"]["far end hung up"], 1);
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
  EXPECT_EQ(fs::file_size(folder_ / "file"), 12u);  // left as it was
}

const unusable unusable_cases[] = {
    {"record_folder_missing", "record", "", "missing", ENOENT},
    {"record_folder_missing_by_variable", "record", "DSSDK_RECORD", "missing", ENOENT},
    {"record_folder_is_a_file", "record", "", "file", ENOTDIR},
    {"record_folder_under_a_file", "record", "", "file/calls", ENOTDIR},
    {"report_in_missing_folder", "report", "", "missing/report.json", ENOENT},
    {"report_in_missing_folder_by_variable", "report", "DSSDK_REPORT", "missing/report.json", ENOENT},
#if !defined(_WIN32)
    {"report_is_a_folder", "report", "", ".", EISDIR},
#endif
#if defined(_WIN32)
    // Windows's C library says a path through a file does not exist.
    {"report_under_a_file", "report", "", "file/report.json", ENOENT},
#else
    {"report_under_a_file", "report", "", "file/report.json", ENOTDIR},
#endif
};

INSTANTIATE_TEST_SUITE_P(cases, live_outputs_unusable, ::testing::ValuesIn(unusable_cases),
                         [](const ::testing::TestParamInfo<unusable>& test_info) { return std::string(test_info.param.name); });

#if defined(VX_DIVA_TEST_HAVE_SNDFILE)

// Frames of a WAV file; -1 when it is not one.
long long wav_frames(const fs::path& file) {
  SF_INFO info{};
  SNDFILE* f = sf_open(file.string().c_str(), SFM_READ, &info);
  if (f == nullptr) return -1;
  sf_close(f);
  return static_cast<long long>(info.frames);
}

// A folder this process may not write to. Root may write anywhere, so the
// case means something only for other users.
TEST_F(live_outputs_test, record_folder_without_write_permission_is_said) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write to any folder";
  const fs::path locked = folder_ / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  ::testing::internal::CaptureStderr();
  start(one_call({{"record", locked.string()}}));
  ASSERT_TRUE(board_done());
  const json r = finish();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "dssdk: record folder \"" + locked.string() + "\": " + reason(EACCES) + "; nothing is recorded\n");
  EXPECT_EQ(r["diagnostics_failed"], 1);
}

// Usable places: nothing said, nothing counted, the report and the
// recordings written; a report file that did not exist is not left behind
// by the check at the start.
TEST_F(live_outputs_test, usable_places_are_written_without_a_word) {
  const fs::path report_file = folder_ / "report.json";
  ::testing::internal::CaptureStderr();
  start(one_call({{"record", folder_.string()}, {"report", report_file.string()}}));
  const bool no_report_yet = !fs::exists(report_file);
  ASSERT_TRUE(board_done());
  const json r = finish();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(no_report_yet);
  EXPECT_EQ(r["diagnostics_failed"], 0);
  std::ifstream in(report_file);
  EXPECT_EQ(json::parse(in)["connected"], 1);
  EXPECT_GT(wav_frames(folder_ / "call1-heard.wav"), 0);
  EXPECT_GT(wav_frames(folder_ / "call1-said.wav"), 0);
}

// A call's recordings are on disk once the call has ended at the board,
// while the board still runs: one the far end ended, one our side hung up
// (after '#'). The call still connected has none yet; it gets its own when
// the engine ends it.
TEST_F(live_outputs_test, recordings_are_written_when_their_call_ends) {
  start(scenario({{"record", folder_.string()},
                  {"far_ends",
                   {{"leaves", {{"hangup_after_ms", 400}}},
                    {"presses", {{"dtmf", {{{"at_ms", 300}, {"digits", "1#"}}}}}},
                    {"stays", json::object()}}},
                  {"offered",
                   {{{"at_ms", 0}, {"count", 1}, {"caller", "1"}, {"far_end", "leaves"}},
                    {{"at_ms", 10}, {"count", 1}, {"caller", "2"}, {"far_end", "presses"}},
                    {{"at_ms", 20}, {"count", 1}, {"caller", "3"}, {"far_end", "stays"}}}}}));
  auto recorded = [this](int call) {
    return wav_frames(folder_ / ("call" + std::to_string(call) + "-heard.wav")) > 0 &&
           wav_frames(folder_ / ("call" + std::to_string(call) + "-said.wav")) > 0;
  };
  ASSERT_TRUE(eventually([&] { return recorded(1) && recorded(2); }));
  const json running = report();
  EXPECT_EQ(running["calls_active"], 1);
  EXPECT_FALSE(fs::exists(folder_ / "call3-heard.wav"));

  const json r = finish();
  EXPECT_TRUE(recorded(3));
  EXPECT_EQ(r["endings"]["far end hung up"], 1);
  EXPECT_EQ(r["endings"]["our side hung up"], 2);
  EXPECT_EQ(r["diagnostics_failed"], 0);
}

// The folder goes away during the run: the first recording that cannot be
// written is said, the rest only counted, and at the end one line says how
// many failed.
TEST_F(live_outputs_test, recordings_that_cannot_be_written_are_said_and_counted) {
  const fs::path calls = folder_ / "calls";
  fs::create_directories(calls);
  ::testing::internal::CaptureStderr();
  start(scenario({{"record", calls.string()},
                  {"far_ends", {{"caller", json::object()}}},  // waits for our side
                  {"offered", {{{"count", 3}, {"every_ms", 10}, {"far_end", "caller"}}}}}));
  const bool connected = eventually([this] { return report()["connected"] == 3; });
  fs::remove_all(calls);
  for (uint32_t i = 0; i < 3; ++i) line(i)->hangup();
  const bool done = board_done();
  const json r = finish();
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(connected && done);
  EXPECT_EQ(r["diagnostics_failed"], 6);  // two files per call
  ASSERT_EQ(r["diagnostics"].size(), 6u);
  // The first call closed at the board first: the hangups come in order, but
  // an event still working on a call holds it open a moment longer.
  EXPECT_THAT(r["diagnostics"][0].get<std::string>(),
              ::testing::MatchesRegex("recording \"" + (calls / "call[123]-heard.wav").string() + "\": .*"));
  const std::string first = "dssdk: " + r["diagnostics"][0].get<std::string>() + "\n";
  EXPECT_EQ(said, first + "dssdk: 6 recordings could not be written to \"" + calls.string() +
                      "\" (the first is said above)\n");
  EXPECT_FALSE(fs::exists(calls));
}

#endif

}  // namespace
}  // namespace live_test
