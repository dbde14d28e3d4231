// The cookbook's applications, each run as a program of its own on the
// simulated board's live mode in virtual time, with the scenario shipped
// beside it (examples/cookbook/*.json), changed here where a case needs it.
// Their printed lines are checked against the board's own account of the
// same calls (its report, DSSDK_REPORT, and on Linux its recordings of what
// each far end said, DSSDK_RECORD).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#if defined(VX_DIVA_COOKBOOK_HAVE_SNDFILE)
#include <sndfile.h>
#endif

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

constexpr double block_seconds = 0.02;    // the board's 20 ms block
constexpr uint32_t block_samples = 160;

// A program of the build. On Windows (under Wine) by the name beside this
// test's own executable, so that the command interpreter gets a Windows path.
std::string program(const char* path) {
#if defined(_WIN32)
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  return (fs::path(std::string(self, n)).parent_path() / fs::path(path).filename()).string();
#else
  return path;
#endif
}

// The scenario shipped beside a recipe: examples/cookbook/<recipe>.json.
json scenario(const char* recipe) {
  std::ifstream in(fs::path(COOKBOOK_SCENARIOS) / (std::string(recipe) + ".json"));
  return json::parse(in, nullptr, false);
}

struct run_result {
  int status = -1;
  std::vector<std::string> lines;  // standard output
  std::string errors;              // standard error
  json report;                     // the board's, at the engine's erase
};

class cookbook_test : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
#if defined(_WIN32)
    const std::string process = "w";
#else
    const std::string process = std::to_string(getpid());
#endif
    folder = fs::temp_directory_path() / ("vx_diva_cookbook_" + std::string(info->name()) + "_" + process);
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(folder);
  }

  static void set_environment(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
  }

  // Runs program with args (already quoted as needed) on a live board in
  // virtual time set up by `setup`; records into record_dir when given.
  run_result run(const std::string& program, const std::string& args, const json& setup,
                 const std::string& record_dir = "") {
    const fs::path report = folder / "report.json";
    const fs::path errors = folder / "stderr.txt";
    fs::remove(report);
    set_environment("DSSDK_SCENARIO", setup.dump());
    set_environment("DSSDK_CLOCK", "virtual");
    set_environment("DSSDK_REPORT", report.string());
    set_environment("DSSDK_RECORD", record_dir);
    const std::string command = "\"" + program + "\" " + args + " 2>\"" + errors.string() + "\"";
    run_result r;
#if defined(_WIN32)
    FILE* out = _popen(("\"" + command + "\"").c_str(), "r");
#else
    FILE* out = popen(command.c_str(), "r");
#endif
    if (out == nullptr) return r;
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) != 0;) text.append(buffer, n);
#if defined(_WIN32)
    r.status = _pclose(out);
#else
    const int status = pclose(out);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      r.lines.push_back(line);
    }
    std::ifstream e(errors);
    r.errors.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
    std::ifstream in(report);
    if (in) r.report = json::parse(in, nullptr, false);
    return r;
  }

  // The board kept its contract with the module, and every call is closed.
  static void expect_clean_board(const json& report) {
    ASSERT_TRUE(report.is_object()) << "no board report";
    EXPECT_EQ(report.value("violations", json::array()), json::array());
    EXPECT_EQ(report.value("open_calls", -1), 0);
    EXPECT_EQ(report.value("blocks_corrupted", -1), 0);
  }

  // The board's record of each closed call whose `key` is `value`.
  static std::vector<json> calls_where(const json& report, const std::string& key, const std::string& value) {
    std::vector<json> found;
    for (const json& call : report.value("calls", json::array()))
      if (call.value(key, "") == value) found.push_back(call);
    return found;
  }

  fs::path folder;
};

// --- dialler -------------------------------------------------------------

struct dialled_line {
  std::string outcome;
  double talk = -1;  // answered calls only
  int channel = -1;
};

// "0303             answered         talk   1.48 s    channel 0"
std::map<std::string, dialled_line> dialled_lines(const run_result& r) {
  static const std::regex pattern(R"(^(\S+)\s+(.+?)\s+(?:talk\s+([0-9.]+) s\s+)?channel (\d+)$)");
  std::map<std::string, dialled_line> lines;
  for (const std::string& line : r.lines) {
    std::smatch m;
    if (!std::regex_match(line, m, pattern)) continue;
    lines[m[1]] = {m[2], m[3].matched ? std::stod(m[3]) : -1, std::stoi(m[4])};
  }
  return lines;
}

// dialler.json: 0301 busy, 0302 not answering, 0303 answering and hanging
// up after 1.5 s, 0304 answering and staying; no far end for other numbers.
TEST_F(cookbook_test, the_dialler_names_each_outcome_from_the_cause_and_times_the_answered_calls) {
  const fs::path list = folder / "numbers.txt";
  std::ofstream(list) << "0303\n# a comment line\n\n  0304  \n0399\n";
  const run_result r =
      run(program(COOKBOOK_DIALLER), "--parallel 2 --talk 2 0301 0302 --file \"" + list.string() + "\"", scenario("dialler"));
  ASSERT_EQ(r.status, 0) << r.errors;
  expect_clean_board(r.report);

  struct expected {
    const char* number;
    const char* outcome;
    const char* board_end;  // how the board saw the call end
  };
  const expected table[] = {
      {"0301", "busy", "busy"},
      {"0302", "no answer", "no answer"},
      {"0303", "answered", "far end hung up"},
      {"0304", "answered", "our side hung up"},  // after --talk 2
      {"0399", "unknown number", "unknown number"},
  };
  const auto lines = dialled_lines(r);
  EXPECT_EQ(lines.size(), std::size(table));
  for (const expected& e : table) {
    SCOPED_TRACE(e.number);
    ASSERT_EQ(lines.count(e.number), 1u);
    const dialled_line& got = lines.at(e.number);
    EXPECT_EQ(got.outcome, e.outcome);
    EXPECT_TRUE(got.channel == 0 || got.channel == 1) << "--parallel 2: channels 0 and 1 only";
    const auto board = calls_where(r.report, "number", e.number);
    ASSERT_EQ(board.size(), 1u);
    EXPECT_EQ(board[0].value("end", ""), e.board_end);
    // The talk time is the audio the board sent while the call was up.
    if (got.outcome == "answered")
      EXPECT_NEAR(got.talk, board[0].value("blocks_in", 0) * block_seconds, 0.005);
    else
      EXPECT_EQ(got.talk, -1);
  }
  EXPECT_NEAR(lines.at("0304").talk, 2.0, 0.005) << "hung up by the dialler after --talk";
  EXPECT_NEAR(lines.at("0303").talk, 1.5, block_seconds + 0.005) << "the far end hung up after 1.5 s";
  EXPECT_EQ(r.lines.back(),
            "dialler: 5 numbers: 2 answered, 1 busy, 1 no answer, 1 unknown number, 0 other");
}

TEST_F(cookbook_test, the_dialler_calls_a_disconnect_without_a_connect_another_cause) {
  // Every connected event lost: the call that is answered and then hung up
  // by its far end never reaches on_connected, and ends with cause 0.
  json faulty = scenario("dialler");
  faulty["faults"] = {{"seed", 1}, {"events", {{"drop", 1.0}, {"only", {4}}}}};
  const run_result r = run(program(COOKBOOK_DIALLER), "0303 0301", faulty);
  ASSERT_EQ(r.status, 0) << r.errors;
  const auto lines = dialled_lines(r);
  ASSERT_EQ(lines.count("0303"), 1u);
  EXPECT_EQ(lines.at("0303").outcome, "other cause 0");
  ASSERT_EQ(lines.count("0301"), 1u);
  EXPECT_EQ(lines.at("0301").outcome, "busy") << "the busy signal is a disconnect of its own";
  EXPECT_EQ(r.lines.back(),
            "dialler: 2 numbers: 0 answered, 1 busy, 0 no answer, 0 unknown number, 1 other");
}

// --- ivr -----------------------------------------------------------------

struct ivr_line {
  int channel = -1;
  std::string digits;
  int sent = -1;        // prompt blocks that went to the board
  int of = -1;          // prompt blocks in all
  int dropped = -1;     // by the barge-in's flush; -1 when there was none
  std::string end;
};

// channel 0: digits "123", prompt 49 of 200 blocks sent, barge-in dropped 4, reply sent
std::vector<ivr_line> ivr_lines(const run_result& r) {
  static const std::regex pattern(
      R"re(^channel (\d+): digits "([^"]*)", prompt (\d+) of (\d+) blocks sent, (?:barge-in dropped (\d+)|no barge-in), (.+)$)re");
  std::vector<ivr_line> lines;
  for (const std::string& line : r.lines) {
    std::smatch m;
    if (!std::regex_match(line, m, pattern)) continue;
    lines.push_back({std::stoi(m[1]), m[2], std::stoi(m[3]), std::stoi(m[4]),
                     m[5].matched ? std::stoi(m[5]) : -1, m[6]});
  }
  return lines;
}

constexpr int reply_blocks = 20;  // the IVR's 0.4 s reply tone

// ivr.json, against the IVR's 4 s prompt: the first caller presses "12"
// during it and "3#" later, the second "9#" only after it, the third "4"
// during it and then hangs up.
TEST_F(cookbook_test, the_ivr_flushes_its_prompt_at_the_first_digit_and_collects_digits_up_to_hash) {
  struct expected {
    const char* far_end;
    const char* digits;
    bool barge_in;
    const char* end;
  };
  const expected table[] = {
      {"interrupts", "123", true, "reply sent"},
      {"waits", "9", false, "reply sent"},
      {"gives_up", "4", true, "caller hung up"},
  };
  for (const int ahead : {2, 5, 12}) {
    SCOPED_TRACE("--ahead " + std::to_string(ahead));
    const run_result r = run(program(COOKBOOK_IVR), "--calls 3 --ahead " + std::to_string(ahead), scenario("ivr"));
    ASSERT_EQ(r.status, 0) << r.errors;
    expect_clean_board(r.report);
    const auto lines = ivr_lines(r);
    ASSERT_EQ(lines.size(), std::size(table));
    for (const expected& e : table) {
      SCOPED_TRACE(e.far_end);
      const auto board = calls_where(r.report, "far_end", e.far_end);
      ASSERT_EQ(board.size(), 1u);
      const auto line = std::find_if(lines.begin(), lines.end(), [&](const ivr_line& l) { return l.digits == e.digits; });
      ASSERT_NE(line, lines.end());
      EXPECT_EQ(line->end, e.end);
      EXPECT_EQ(line->of, 200) << "4 s of 20 ms blocks";
      if (e.barge_in) {
        EXPECT_GT(line->dropped, 0) << "the barge-in dropped queued prompt blocks";
        EXPECT_LE(line->dropped, ahead) << "never more queued than --ahead";
        EXPECT_LT(line->sent, line->of);
      } else {
        EXPECT_EQ(line->dropped, -1);
        EXPECT_EQ(line->sent, line->of) << "played to the end";
      }
      // What reached the far end: the prompt blocks sent and the reply, and
      // not one of the flushed blocks.
      const int reply = std::string(e.end) == "reply sent" ? reply_blocks : 0;
      EXPECT_EQ(board[0].value("blocks_out", -1), line->sent + reply);
      EXPECT_EQ(board[0].value("digits_reported", ""), board[0].value("digits_pressed", ""));
    }
    EXPECT_EQ(r.lines.back(), "ivr: 3 calls, 2 with barge-in");
  }
}

#if defined(VX_DIVA_COOKBOOK_HAVE_SNDFILE)

struct wav {
  bool ok = false;
  int rate = 0;
  int channels = 0;
  int format = 0;
  std::vector<int16_t> samples;
};

wav read_wav(const fs::path& file) {
  wav w;
  SF_INFO info{};
  SNDFILE* in = sf_open(file.string().c_str(), SFM_READ, &info);
  if (in == nullptr) return w;
  w.rate = info.samplerate;
  w.channels = info.channels;
  w.format = info.format;
  w.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  w.ok = sf_read_short(in, w.samples.data(), static_cast<sf_count_t>(w.samples.size())) ==
         static_cast<sf_count_t>(w.samples.size());
  sf_close(in);
  return w;
}

void write_wav(const fs::path& file, const std::vector<int16_t>& samples) {
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(file.string().c_str(), SFM_WRITE, &info);
  ASSERT_NE(out, nullptr);
  sf_write_short(out, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(out);
}

TEST_F(cookbook_test, the_ivr_plays_a_wav_prompt_to_its_end_when_no_digit_interrupts_it) {
  const fs::path prompt = folder / "prompt.wav";
  write_wav(prompt, std::vector<int16_t>(8000 + 80, 1000));  // 1.01 s: 51 blocks, the last padded
  json waiting = scenario("ivr");
  waiting["offered"] = {waiting["offered"][1]};  // the caller that presses after 5 s
  const run_result r = run(program(COOKBOOK_IVR), "--calls 1 --prompt \"" + prompt.string() + "\"", waiting);
  ASSERT_EQ(r.status, 0) << r.errors;
  const auto lines = ivr_lines(r);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].digits, "9");
  EXPECT_EQ(lines[0].of, 51);
  EXPECT_EQ(lines[0].sent, 51);
  EXPECT_EQ(lines[0].dropped, -1);
  EXPECT_EQ(r.report["calls"][0].value("blocks_out", -1), 51 + reply_blocks);
}

// --- recorder --------------------------------------------------------------

TEST_F(cookbook_test, the_recorder_writes_each_caller_to_a_wav_file_of_exactly_what_was_said) {
  // recorder.json: a caller with a tone who hangs up after 1 s, one with a
  // voice after 2.5 s, and one with a tone who stays (until --max-seconds).
  const fs::path out = folder / "calls";
  const fs::path board_record = folder / "board";
  fs::create_directories(board_record);
  const run_result r =
      run(program(COOKBOOK_RECORDER), "--calls 3 --max-seconds 3 --out \"" + out.string() + "\"", scenario("recorder"),
          board_record.string());
  ASSERT_EQ(r.status, 0) << r.errors;
  expect_clean_board(r.report);

  // What each far end said, as the board recorded it.
  std::vector<std::vector<int16_t>> said;
  for (const auto& entry : fs::directory_iterator(board_record)) {
    if (entry.path().string().find("-said.wav") != std::string::npos) said.push_back(read_wav(entry.path()).samples);
  }
  ASSERT_EQ(said.size(), 3u);

  // "channel 0  blocks    49     0.98 s  /tmp/.../call001-ch00.wav"
  static const std::regex pattern(R"(^channel (\d+)\s+blocks\s+(\d+)\s+([0-9.]+) s\s+(.+)$)");
  std::vector<double> seconds;
  for (const std::string& line : r.lines) {
    std::smatch m;
    if (!std::regex_match(line, m, pattern)) continue;
    SCOPED_TRACE(line);
    const std::size_t blocks = std::stoul(m[2]);
    const wav file = read_wav(m[4].str());
    ASSERT_TRUE(file.ok) << "a WAV file libsndfile reads";
    EXPECT_EQ(file.rate, 8000);
    EXPECT_EQ(file.channels, 1);
    EXPECT_EQ(file.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(file.samples.size(), blocks * block_samples);
    EXPECT_NEAR(std::stod(m[3]), blocks * block_seconds, 0.005);
    EXPECT_EQ(std::count(said.begin(), said.end(), file.samples), 1) << "exactly what one caller said";
    seconds.push_back(std::stod(m[3]));
  }
  ASSERT_EQ(seconds.size(), 3u);
  std::sort(seconds.begin(), seconds.end());
  // Each as long as its caller talked: until the far end hung up (the
  // block due at that moment is not sent), or --max-seconds.
  EXPECT_NEAR(seconds[0], 1.0, block_seconds + 0.005);
  EXPECT_NEAR(seconds[1], 2.5, block_seconds + 0.005);
  EXPECT_NEAR(seconds[2], 3.0, 0.005);
  EXPECT_THAT(r.lines.back(), ::testing::StartsWith("recorder: 3 calls, "));
}

#if !defined(_WIN32)
TEST_F(cookbook_test, the_recorder_at_ctrl_c_tells_the_call_in_progress_and_exits_130) {
  // In real time: a caller who hangs up after 0.2 s, and one who stays far
  // longer than the run. Ctrl-C comes once the first call has been told,
  // while the second is still being recorded. The calls come 0.3 s after
  // the start: the recorder attaches its listeners once the engine has
  // started, and a call offered before that is closed, unheard (on a busy
  // machine, offers at 0 s now and then came first, and the run waited for
  // its whole timeout).
  const json setup = {{"clock", "real"},
                      {"line_devices", {{{"channels", 2}, {"count", 1}}}},
                      {"far_ends", {{"short", {{"tone_hz", 440}, {"hangup_after_ms", 200}}},
                                    {"stays", {{"tone_hz", 1000}}}}},
                      {"offered", {{{"at_ms", 300}, {"count", 1}, {"caller", "01"}, {"far_end", "short"}},
                                   {{"at_ms", 300}, {"count", 1}, {"caller", "02"}, {"far_end", "stays"}}}}};
  set_environment("DSSDK_SCENARIO", setup.dump());
  set_environment("DSSDK_CLOCK", "real");
  set_environment("DSSDK_REPORT", "");
  set_environment("DSSDK_RECORD", "");
  const fs::path out = folder / "calls";
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(output[1], 1);
    close(output[0]);
    close(output[1]);
    execl(COOKBOOK_RECORDER, COOKBOOK_RECORDER, "--out", out.c_str(), "--timeout", "60", nullptr);
    _exit(127);
  }
  close(output[1]);
  FILE* from = fdopen(output[0], "r");
  ASSERT_NE(from, nullptr);
  std::vector<std::string> lines;
  char line[512];
  bool interrupted = false;
  while (std::fgets(line, sizeof line, from) != nullptr) {
    lines.emplace_back(line);
    if (!interrupted) {
      interrupted = true;
      kill(child, SIGINT);
    }
  }
  std::fclose(from);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  ASSERT_EQ(lines.size(), 3u) << "the ended call, the one cut short, the summary";
  EXPECT_THAT(lines[0], ::testing::Not(HasSubstr("(cut short)")));
  EXPECT_THAT(lines[1], HasSubstr("(cut short)"));
  EXPECT_THAT(lines[2], ::testing::StartsWith("recorder: 2 calls, "));
  EXPECT_THAT(lines[2], HasSubstr("stopped by Ctrl-C"));
  // The call cut short is a whole WAV file, as long as the line says.
  static const std::regex pattern(R"(^channel \d+\s+blocks\s+(\d+)\s+[0-9.]+ s\s+(\S+) \(cut short\)\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[1], m, pattern)) << lines[1];
  const wav file = read_wav(m[2].str());
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(file.samples.size(), std::stoul(m[1]) * block_samples);
}
#endif

#endif  // VX_DIVA_COOKBOOK_HAVE_SNDFILE

// --- every program: --help and bad options -------------------------------------

TEST_F(cookbook_test, each_program_explains_its_options_and_refuses_bad_ones) {
  struct recipe {
    std::string path;
    std::vector<std::string> options;  // named in --help
    std::string refused;               // arguments it exits 2 for
  };
  std::vector<recipe> programs = {
      {program(COOKBOOK_DIALLER), {"--file", "--parallel", "--talk", "--timeout"}, "--parallel 0 0301"},
      {program(COOKBOOK_DIALLER), {}, ""},  // nothing to dial
      {program(COOKBOOK_IVR), {"--prompt-seconds", "--ahead", "--calls", "--timeout"}, "--ahead 0"},
  };
#if defined(VX_DIVA_COOKBOOK_HAVE_SNDFILE)
  programs.push_back({program(COOKBOOK_RECORDER), {"--out", "--calls", "--max-seconds", "--timeout"}, "--calls 1"});
  programs.push_back({program(COOKBOOK_IVR), {"--prompt"}, "--prompt no_such_file.wav"});
#endif
  for (const recipe& p : programs) {
    SCOPED_TRACE(p.path + " " + p.refused);
    const run_result help = run(p.path, "--help", json::object());
    EXPECT_EQ(help.status, 0);
    std::string text;
    for (const std::string& line : help.lines) text += line + "\n";
    for (const std::string& option : p.options) EXPECT_THAT(text, HasSubstr(option));
    EXPECT_EQ(run(p.path, p.refused, json::object()).status, 2);
    EXPECT_EQ(run(p.path, "--no-such-option", json::object()).status, 2);
  }
}

}  // namespace
