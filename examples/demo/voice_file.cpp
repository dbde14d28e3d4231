// Writing the demo's voice file.
#include "voice_file.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#if defined(VX_DIVA_DEMO_HAVE_SNDFILE)
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace demo {

// Builds the whole melody in memory before opening the file, so one write call covers it and a
// short count means failure.
std::string write_voice_file() {
#if defined(VX_DIVA_DEMO_HAVE_SNDFILE)
  constexpr int rate = 8000;
  constexpr double pi = 3.14159265358979323846;
  const double notes[] = {523.25, 659.25, 783.99, 1046.5};  // a rising chord, 250 ms each
  std::vector<int16_t> samples;
  for (const double hz : notes) {
    // Each note gets 8000 / 4 = 2000 samples, so the four make 8000, one second. Restarting i at 0
    // begins each note at zero phase, and the peak of 7000 fits int16_t.
    for (int i = 0; i < rate / 4; ++i)
      samples.push_back(static_cast<int16_t>(7000.0 * std::sin(2 * pi * hz * i / rate)));
  }
  std::error_code error;
  // The error_code overload reports a missing folder through error instead of throwing.
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) {
    std::fprintf(stderr, "demo: no temporary folder for the voice file: %s; that call gets the greeting\n",
                 error.message().c_str());
    return "";
  }
  // One of this process's own: demos running side by side do not share it.
  const std::string name = (folder / ("vx_diva_demo_voice_" + std::to_string(getpid()) + ".wav")).string();
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(name.c_str(), SFM_WRITE, &info);
  bool ok = file != nullptr;
  // A failed open leaves no handle to ask, so the reason comes from the library's global error
  // state.
  std::string why = ok ? "" : sf_strerror(nullptr);
  if (ok) {
    const auto frames = static_cast<sf_count_t>(samples.size());
    ok = sf_writef_short(file, samples.data(), frames) == frames;
    if (!ok) why = sf_strerror(file);
    // Closing can fail too, and then the file does not count as written. An earlier write error
    // keeps its own reason.
    if (sf_close(file) != 0 && ok) {
      ok = false;
      why = "cannot close it";
    }
  }
  if (ok) return name;
  std::fprintf(stderr, "demo: cannot write the voice file %s: %s; that call gets the greeting\n", name.c_str(),
               why.c_str());
  return "";
#else
  return "";
#endif
}

std::string caller_wav_problem(const std::string& path) {
#if defined(VX_DIVA_DEMO_HAVE_SNDFILE)
  constexpr int rate = 8000;
  // libsndfile wants format zero when reading; sf_open then fills in the rest from the header.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return path + ": not a sound file the board can read (" + sf_strerror(nullptr) + ")";
  sf_close(file);
  // info is a local copy, still valid after the close. A stereo file at 44100 Hz is refused with
  // both figures in the message.
  if (info.channels != 1 || info.samplerate != rate)
    return path + ": " + std::to_string(info.channels) + " channel(s) at " + std::to_string(info.samplerate) +
           " Hz; callers say mono at 8000 Hz";
  return "";
#else
  return path + ": this build has no WAV support";
#endif
}

}  // namespace demo
