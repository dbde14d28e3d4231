// WAV files through libsndfile.
#include "sim/live_wav.h"

#if defined(VX_DIVA_SIM_HAVE_SNDFILE)
#include <sndfile.h>
#endif

namespace dssdk_sim {
namespace live {

#if defined(VX_DIVA_SIM_HAVE_SNDFILE)

// Moves mono 16-bit audio between WAV files and memory: reading yields samples, writing takes the
// line's raw bytes. Each function opens, transfers and closes within one call, so no file handle
// outlives it. Which set of definitions is built depends on one macro; the second set fails at
// once, with an error text.
const bool wav_supported = true;

bool read_wav(const std::string& path, uint32_t sample_rate, std::vector<int16_t>& samples,
              std::string& error) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    error = path + ": " + sf_strerror(nullptr);
    return false;
  }
  bool ok = true;
  // Nothing here resamples or mixes channels, so another layout is refused. The flag, not an early
  // return, lets sf_close still run.
  if (info.channels != 1 || info.samplerate != static_cast<int>(sample_rate)) {
    error = path + ": " + std::to_string(info.channels) + " channel(s) at " +
            std::to_string(info.samplerate) + " Hz, the line is mono at " + std::to_string(sample_rate) + " Hz";
    ok = false;
  } else {
    samples.resize(static_cast<std::size_t>(info.frames));
    const sf_count_t read = sf_readf_short(file, samples.data(), info.frames);
    // Cuts the buffer to the frames delivered; a negative count gives an empty vector.
    samples.resize(static_cast<std::size_t>(read < 0 ? 0 : read));
  }
  sf_close(file);
  return ok;
}

bool write_wav(const std::string& path, uint32_t sample_rate, const std::vector<uint8_t>& bytes,
               std::string& error) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(sample_rate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    error = sf_strerror(nullptr);
    return false;
  }
  std::vector<int16_t> samples(bytes.size() / 2);
  // Low byte first whatever the host's byte order: 0xFE 0xFF gives 0xFFFE, stored as -2. An odd
  // last byte is dropped.
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  const sf_count_t frames = static_cast<sf_count_t>(samples.size());
  const bool written = sf_writef_short(file, samples.data(), frames) == frames;
  // Must come before sf_close, which ends the handle's life.
  if (!written) error = sf_strerror(file);
  const bool closed = sf_close(file) == 0;
  if (written && !closed) error = "cannot close the file";
  return written && closed;
}

#else

const bool wav_supported = false;

bool read_wav(const std::string& path, uint32_t, std::vector<int16_t>&, std::string& error) {
  error = path + ": this build of the board has no WAV support";
  return false;
}

bool write_wav(const std::string&, uint32_t, const std::vector<uint8_t>&, std::string& error) {
  error = "this build of the board has no WAV support";
  return false;
}

#endif

}  // namespace live
}  // namespace dssdk_sim
