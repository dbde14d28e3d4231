// What a far end says and hears, and its check of the echo. Called with the
// board's mutex held (see live_call.h).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/live_call.h"

namespace dssdk_sim {
namespace live {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double tone_amplitude = 8000.0;

void put_sample(std::vector<uint8_t>& bytes, std::size_t i, int16_t sample) {
  const auto value = static_cast<uint16_t>(sample);
  bytes[2 * i] = static_cast<uint8_t>(value & 0xFF);
  bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
}

int16_t get_sample(const uint8_t* bytes, std::size_t i) {
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
}

int16_t saturate(int32_t value) {
  return static_cast<int16_t>(std::min<int32_t>(32767, std::max<int32_t>(-32768, value)));
}

// A voice-like signal that never repeats: noise through a one-pole low-pass,
// from a generator seeded by the call, so every call and every block differs.
int16_t generated_voice(uint64_t& state) {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  const auto noise = static_cast<int32_t>(static_cast<int16_t>(state >> 48)) / 3;
  const auto previous = static_cast<int32_t>(static_cast<int16_t>(state & 0xFFFF));
  const int32_t smoothed = (previous * 5 + noise * 3) / 8;
  state = (state & ~0xFFFFULL) | static_cast<uint16_t>(static_cast<int16_t>(smoothed));
  return saturate(smoothed);
}

}  // namespace

std::vector<uint8_t> far_end_says(live_call& call, const audio_format& format) {
  const std::size_t samples = format.block_bytes / 2;
  std::vector<uint8_t> block(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    int16_t sample = 0;
    if (call.speech) {
      // After the file: silence, as a caller who has said their piece.
      if (call.speech_pos < call.speech->size()) sample = (*call.speech)[call.speech_pos++];
    } else if (call.behaviour != nullptr && call.behaviour->tone_hz != 0) {
      const double t = static_cast<double>(call.samples_said) / format.sample_rate;
      sample = static_cast<int16_t>(tone_amplitude * std::sin(2 * pi * call.behaviour->tone_hz * t));
    } else {
      sample = generated_voice(call.voice_seed);
    }
    ++call.samples_said;
    put_sample(block, i, sample);
  }
  if (call.keep_audio) call.said.insert(call.said.end(), block.begin(), block.end());
  return block;
}

void far_end_hears(live_call& call, const uint8_t* block, std::size_t length, const audio_format& format) {
  if (!call.voice_file) {
    if (block != nullptr && call.keep_audio) call.heard.insert(call.heard.end(), block, block + length);
    return;
  }
  const std::size_t samples = std::max<std::size_t>(format.block_bytes, length) / 2;
  std::vector<uint8_t> mixed(samples * 2, 0);
  const auto& file = *call.voice_file;
  for (std::size_t i = 0; i < samples; ++i) {
    int32_t sum = 0;
    if (block != nullptr && 2 * i + 1 < length) sum += get_sample(block, i);
    if (call.voice_file_pos >= file.size() && call.voice_file_continuous) call.voice_file_pos = 0;
    if (call.voice_file_pos < file.size()) sum += file[call.voice_file_pos++];
    put_sample(mixed, i, saturate(sum));
  }
  if (call.keep_audio) call.heard.insert(call.heard.end(), mixed.begin(), mixed.end());
  if (call.voice_file_pos >= file.size() && !call.voice_file_continuous) call.voice_file.reset();
}

std::string echo_verdict(const live_call& call, std::size_t min_bytes) {
  const std::vector<uint8_t>& heard = call.heard;
  const std::vector<uint8_t>& said = call.said;
  if (said.empty()) return "said nothing";
  // The echo is the end of what was heard: the first sample position from
  // which everything heard is what was said, in order, from its start.
  for (std::size_t start = 0; start + 2 <= heard.size(); start += 2) {
    const std::size_t length = heard.size() - start;
    if (length < min_bytes) break;
    if (length > said.size()) continue;
    if (std::memcmp(heard.data() + start, said.data(), length) == 0) return "ok";
  }
  return heard.empty() ? "heard nothing" : "did not hear itself back";
}

}  // namespace live
}  // namespace dssdk_sim
