// PURPOSE: records every offered call to a WAV file of its own. The module
//          answers offered calls itself; the recorder enables streaming in
//          on_incoming_connected and writes each block received in on_audio
//          with libsndfile (16-bit PCM, mono, 8 kHz), until the caller hangs
//          up, or --max-seconds of the call have been recorded and the
//          recorder hangs up itself. Files are named by the order the calls
//          connected and their channel: DIR/call001-ch00.wav, ...
// USAGE:   cookbook_recorder --out DIR [--calls N] [--max-seconds S]
//                            [--timeout S]              (--help lists them)
//          On the simulated board, with the scenario shipped beside this file:
//            export DSSDK_SCENARIO=examples/cookbook/recorder.json DSSDK_CLOCK=virtual
//            build/plain/bin/cookbook_recorder --out /tmp/calls --calls 3 --max-seconds 3
//          One line per call as it ends, then a summary:
//            channel 0  blocks    49     0.98 s  /tmp/calls/call001-ch00.wav
//            ...
//            recorder: 3 calls, 323 blocks, 6.46 s
//          It stops after --calls calls (0: at Ctrl-C or --timeout). At
//          Ctrl-C the calls still being recorded are closed and told too,
//          marked "(cut short)". Exit status 0 when it recorded them, 1 when
//          the engine does not start, a file cannot be written, or fewer
//          calls came before --timeout; 130 at Ctrl-C; 2 for bad options.
#include <CLI/CLI.hpp>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cookbook.h"

namespace {

using virelo::telephonic::channel;

struct recording {
  std::size_t channel = 0;
  uint64_t blocks = 0;
  uint64_t samples = 0;
  std::string file;
  std::string error;  // why the file could not be written; "" when it was
};

// One channel's recorder. Its fields are touched only by its notifications
// (the event thread), and by its destructor once it has detached itself.
class line final : public virelo::telephonic::channel_listener {
 public:
  line(channel* ch, std::size_t index, std::filesystem::path folder, uint64_t max_samples,
       std::atomic<unsigned>& numbering, cookbook::mailbox<recording>& done)
      : channel_(ch), index_(index), folder_(std::move(folder)), max_samples_(max_samples),
        numbering_(numbering), done_(done) {
    channel_->set_listener(this);
  }
  ~line() { detach(); }

  // Main thread: no notification after this. True, with the recording so
  // far, when a call was being recorded: it is cut short by the end of the
  // run, its file closed.
  bool detach(recording* cut = nullptr) {
    if (detached_) return false;
    detached_ = true;
    channel_->set_listener(nullptr);  // waits for a notification under way
    close();
    if (!recording_) return false;
    recording_ = false;
    if (cut != nullptr) *cut = current_;
    return true;
  }

  void on_incoming_connected(const char*) override {
    close();
    char name[48];
    std::snprintf(name, sizeof name, "call%03u-ch%02zu.wav", numbering_.fetch_add(1) + 1, index_);
    current_ = recording{index_, 0, 0, (folder_ / name).string(), ""};
    SF_INFO format{};
    format.samplerate = static_cast<int>(cookbook::sample_rate);
    format.channels = 1;
    format.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    file_ = sf_open(current_.file.c_str(), SFM_WRITE, &format);
    if (file_ == nullptr) current_.error = sf_strerror(nullptr);
    recording_ = true;
    channel_->enable_streaming();
  }

  // The block's bytes are the board's little-endian samples, as this
  // machine's int16_t are (every target of vx_diva is little-endian).
  void on_audio(const void* data, uint32_t length) override {
    if (!recording_) return;
    int16_t samples[320];  // a block is at most 640 bytes
    const uint32_t count = std::min<uint32_t>(length, sizeof samples) / sizeof(int16_t);
    std::memcpy(samples, data, count * sizeof(int16_t));
    if (file_ != nullptr && sf_write_short(file_, samples, count) != count) {
      current_.error = sf_strerror(file_);
      close();
    }
    ++current_.blocks;
    current_.samples += count;
    if (current_.samples < max_samples_) return;
    channel_->hangup();  // our own hangup: no on_disconnected follows
    finish();
  }

  void on_disconnected(int32_t) override {
    if (recording_) finish();
  }

 private:
  void finish() {
    recording_ = false;
    close();
    done_.post(current_);
  }
  void close() {
    if (file_ != nullptr && sf_close(file_) != 0 && current_.error.empty()) current_.error = "close failed";
    file_ = nullptr;
  }

  channel* const channel_;
  const std::size_t index_;
  const std::filesystem::path folder_;
  const uint64_t max_samples_;
  std::atomic<unsigned>& numbering_;
  cookbook::mailbox<recording>& done_;
  bool recording_ = false;
  bool detached_ = false;
  recording current_;
  SNDFILE* file_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  unsigned calls = 0;
  double max_seconds = 60;  // about 1 MB of WAV per call
  double timeout_s = 0;
  CLI::App app("Answers offered calls and records each caller to a WAV file of its own.");
  app.add_option("--out", folder, "folder for the WAV files (made when missing)")->required();
  app.add_option("--calls", calls, "stop after this many calls (0: at Ctrl-C or --timeout)")->capture_default_str();
  app.add_option("--max-seconds", max_seconds, "hang up a call after this many seconds recorded")
      ->check(CLI::Range(0.02, 86400.0))
      ->capture_default_str();
  app.add_option("--timeout", timeout_s, "real seconds before stopping (0: never)")
      ->check(CLI::Range(0.0, 86400.0))
      ->capture_default_str();
  try {
    app.parse(argc, argv);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder)) throw CLI::ValidationError("--out", "cannot make " + folder);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  cookbook::catch_interrupt();

  try {
    cookbook::session session;
    cookbook::mailbox<recording> done;
    std::atomic<unsigned> numbering{0};
    const auto max_samples = static_cast<uint64_t>(max_seconds * cookbook::sample_rate);
    std::vector<std::unique_ptr<line>> lines;  // after the session: detached before its erase
    for (uint32_t i = 0; i < session.channels(); ++i)
      lines.push_back(std::make_unique<line>(session.engine().get_channel(i), i, folder, max_samples, numbering, done));

    const auto deadline = cookbook::deadline_after(timeout_s);
    unsigned recorded = 0;
    uint64_t blocks = 0;
    uint64_t samples = 0;
    bool failed = false;
    const auto tell = [&](const recording& r, const char* mark) {
      ++recorded;
      blocks += r.blocks;
      samples += r.samples;
      std::printf("channel %zu  blocks %5llu  %7.2f s  %s%s%s\n", r.channel, static_cast<unsigned long long>(r.blocks),
                  cookbook::seconds_of(r.samples), r.file.c_str(), r.error.empty() ? "" : (" (" + r.error + ")").c_str(),
                  mark);
      std::fflush(stdout);
      failed = failed || !r.error.empty();
    };
    recording r;
    while ((calls == 0 || recorded < calls) && done.take(r, deadline)) tell(r, "");
    const bool interrupted = cookbook::interrupted().load();
    if (interrupted) {
      // Ctrl-C: the calls that ended meanwhile, then those still being
      // recorded, each closed as it stands.
      std::vector<recording> cut;
      for (auto& l : lines)
        if (l->detach(&r)) cut.push_back(r);
      while (done.take(r, std::chrono::steady_clock::now())) tell(r, "");
      for (const recording& c : cut) tell(c, " (cut short)");
    }
    std::printf("recorder: %u calls, %llu blocks, %.2f s%s\n", recorded, static_cast<unsigned long long>(blocks),
                cookbook::seconds_of(samples), interrupted ? ", stopped by Ctrl-C" : "");
    if (interrupted) return 130;  // as a shell reports a program ended by SIGINT
    return failed || recorded < calls ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "recorder: %s\n", e.what());
    return 1;
  }
}
