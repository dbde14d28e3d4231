// Writing the demo's voice file.
#include "voice_file.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#if defined(VX_DIVA_DEMO_HAVE_SNDFILE)
#include <sndfile.h>
#endif

namespace demo {

std::string write_voice_file() {
#if defined(VX_DIVA_DEMO_HAVE_SNDFILE)
  constexpr int rate = 8000;
  constexpr double pi = 3.14159265358979323846;
  const double notes[] = {523.25, 659.25, 783.99, 1046.5};  // a rising chord, 250 ms each
  std::vector<int16_t> samples;
  for (const double hz : notes) {
    for (int i = 0; i < rate / 4; ++i)
      samples.push_back(static_cast<int16_t>(7000.0 * std::sin(2 * pi * hz * i / rate)));
  }
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return "";
  const std::string name = (folder / "vx_diva_demo_voice.wav").string();
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(name.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return "";
  const auto frames = static_cast<sf_count_t>(samples.size());
  const bool ok = sf_writef_short(file, samples.data(), frames) == frames;
  return sf_close(file) == 0 && ok ? name : "";
#else
  return "";
#endif
}

}  // namespace demo
