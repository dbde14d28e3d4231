// Audio end to end on the live board: a voice file heard intact by the far
// end, and blocks in flight left alone by a dial on their channel.
#include <cstdio>
#include <filesystem>

#if defined(VX_DIVA_TEST_HAVE_SNDFILE)
#include <sndfile.h>
#endif

#include "live_fixture.h"

namespace live_test {
namespace {

#if defined(VX_DIVA_TEST_HAVE_SNDFILE)

std::vector<int16_t> read_samples(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  std::vector<int16_t> samples(static_cast<std::size_t>(info.frames));
  samples.resize(static_cast<std::size_t>(sf_readf_short(f, samples.data(), info.frames)));
  sf_close(f);
  return samples;
}

bool write_samples(const std::string& path, const std::vector<int16_t>& samples) {
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return false;
  const auto n = static_cast<sf_count_t>(samples.size());
  const bool ok = sf_writef_short(f, samples.data(), n) == n;
  return sf_close(f) == 0 && ok;
}

TEST_F(live_board_test, voice_file_reaches_the_far_end_intact) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vx_diva_live_voice_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // 0.9 s that no two blocks share, and an odd length (not whole blocks).
  std::vector<int16_t> file(7211);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<int16_t>((i * 2654435761u) >> 16);
  const std::string wav = (dir / "prompt.wav").string();
  ASSERT_TRUE(write_samples(wav, file));

  line_plan plan;
  plan.echo = false;
  plan.voice_file = wav;
  start(scenario({{"far_ends", {{"listener", {{"hangup_after_ms", 1500}}}}},
                  {"offered", {{{"count", 1}, {"far_end", "listener"}}}},
                  {"record", dir.string()}}),
        plan);
  ASSERT_TRUE(board_done());
  const json r = finish();
  EXPECT_EQ(r["voice_files"], 1);
  EXPECT_EQ(r["calls"][0]["voice_file"], wav);

  // What the far end heard: the file, whole and unchanged, padded with
  // silence to the end of its last block.
  std::vector<int16_t> heard = read_samples((dir / "call1-heard.wav").string());
  ASSERT_GE(heard.size(), file.size());
  EXPECT_LT(heard.size(), file.size() + 160);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), heard.begin()));
  for (std::size_t i = file.size(); i < heard.size(); ++i) EXPECT_EQ(heard[i], 0) << i;
  std::filesystem::remove_all(dir);
}

#endif

// The board reads a block given to DivaSendData when it sends it, or one last
// time when its call closes. A dial that recycled the blocks of the call it
// replaces before closing that call lets another writer's bytes into them:
// the board then counts them corrupted.
TEST_F(live_board_test, dial_while_blocks_are_in_flight_leaves_far_end_audio_intact) {
  start(scenario({{"far_ends", {{"talker", {{"ring_ms", 0}}}}}, {"dialled", {{"*", "talker"}}}}));
  ASSERT_EQ(line(1)->dial("2"), 0u);
  ASSERT_TRUE(eventually([this] { return listener(1).audio.load() > 0; }));

  // Another writer takes buffers from the pool all the time, a few blocks
  // ahead of what its channel sends.
  std::atomic<bool> stop{false};
  std::thread writer([this, &stop] {
    const std::vector<uint8_t> other(320, 0xEE);
    uint64_t written = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      if (written < listener(1).audio.load() + 8) {
        if (line(1)->write_audio(other.data(), 320) == 0) ++written;
      } else {
        std::this_thread::yield();
      }
    }
  });

  for (int i = 0; i < 300; ++i) {
    const uint64_t seen = listener(0).audio.load();
    ASSERT_EQ(line(0)->dial("1"), 0u);
    // Echoed blocks are in flight again on the new call.
    ASSERT_TRUE(eventually([&] { return listener(0).audio.load() >= seen + 3; }));
  }
  stop = true;
  writer.join();
  line(0)->hangup();
  line(1)->hangup();
  const json r = finish();  // checks blocks_corrupted == 0
  EXPECT_EQ(r["dialled"], 301);
}

}  // namespace
}  // namespace live_test
