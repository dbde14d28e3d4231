// The live board's files: the record folder's and report file's checks at
// start, the recordings, the report.
#include "sim/live_outputs.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "sim/live_wav.h"

namespace dssdk_sim {
namespace live {

namespace {

namespace fs = std::filesystem;

std::string in_quotes(const std::string& name) { return "\"" + name + "\""; }

// The reason errno gives, as strerror would (thread-safe).
std::string errno_reason() { return std::generic_category().message(errno); }

// "" when folder is an existing folder this process may create files in.
std::string folder_problem(const std::string& folder) {
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  if (error) return error.message();
  if (!fs::is_directory(status)) return std::generic_category().message(ENOTDIR);
#if defined(_WIN32)
  if (_access(folder.c_str(), 2) != 0) return errno_reason();
#else
  if (access(folder.c_str(), W_OK | X_OK) != 0) return errno_reason();
#endif
  return "";
}

// "" when file can be opened for writing now. Opened for appending, so an
// existing file keeps what it holds; one made only for the check is removed.
std::string file_problem(const std::string& file) {
  std::error_code error;
  const bool existed = fs::exists(file, error);
  std::FILE* opened = std::fopen(file.c_str(), "ab");
  if (opened == nullptr) return errno_reason();
  std::fclose(opened);
  if (!existed) fs::remove(file, error);
  return "";
}

}  // namespace

void speak_up(const std::string& message) { std::fprintf(stderr, "dssdk: %s\n", message.c_str()); }

std::vector<std::string> check_outputs(scenario& s) {
  std::vector<std::string> problems;
  if (!s.record_dir.empty()) {
    const std::string why =
        wav_supported ? folder_problem(s.record_dir) : std::string("this build of the board has no WAV support");
    if (!why.empty()) {
      problems.push_back("record folder " + in_quotes(s.record_dir) + ": " + why + "; nothing is recorded");
      s.record_dir.clear();
    }
  }
  if (!s.report_file.empty()) {
    const std::string why = file_problem(s.report_file);
    if (!why.empty()) {
      problems.push_back("report file " + in_quotes(s.report_file) + ": " + why + "; no report is written");
      s.report_file.clear();
    }
  }
  for (const std::string& p : problems) speak_up(p);
  return problems;
}

std::vector<std::string> write_recording(const std::string& folder, uint32_t sample_rate, const recording& r) {
  std::vector<std::string> problems;
  const std::string stem = (fs::path(folder) / ("call" + std::to_string(r.id))).string();
  const std::pair<const char*, const std::vector<uint8_t>*> files[] = {{"-heard.wav", &r.heard},
                                                                       {"-said.wav", &r.said}};
  for (const auto& file : files) {
    const std::string name = stem + file.first;
    std::string why;
    if (!write_wav(name, sample_rate, *file.second, why)) problems.push_back("recording " + in_quotes(name) + ": " + why);
  }
  return problems;
}

std::string write_report_file(const std::string& file, const std::string& text) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) return "report file " + in_quotes(file) + ": " + errno_reason();
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fputc('\n', out) != EOF;
  const std::string why = written ? "" : errno_reason();
  if (std::fclose(out) != 0 && written) return "report file " + in_quotes(file) + ": " + errno_reason();
  return written ? "" : "report file " + in_quotes(file) + ": " + why;
}

}  // namespace live
}  // namespace dssdk_sim
