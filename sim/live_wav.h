// WAV files of the live board, read and written with libsndfile. Without it
// (the Windows cross build) every function fails and wav_supported is false.
// Plain functions on their arguments: no shared state.
#ifndef VX_DIVA_SIM_LIVE_WAV_H
#define VX_DIVA_SIM_LIVE_WAV_H

#include <cstdint>
#include <string>
#include <vector>

namespace dssdk_sim {
namespace live {

extern const bool wav_supported;

// The samples of a mono WAV file at sample_rate, as 16-bit signed values.
// False, with error set, when the file cannot be read or has another layout.
bool read_wav(const std::string& path, uint32_t sample_rate, std::vector<int16_t>& samples,
              std::string& error);

// Writes bytes (16-bit signed little-endian mono samples, the line format) as a
// WAV file; false, with error set to the reason, when it cannot.
bool write_wav(const std::string& path, uint32_t sample_rate, const std::vector<uint8_t>& bytes,
               std::string& error);

}  // namespace live
}  // namespace dssdk_sim

#endif
