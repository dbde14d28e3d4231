// PURPOSE: a small voice menu. For every offered call (the module answers
//          it) it plays a prompt with write_audio, only a few blocks ahead
//          of the board: get_queued_audio() says how many still wait, and
//          on_audio (one queued block leaves for each block received) tops
//          the queue up to --ahead blocks. The caller's first digit cuts the
//          prompt short (barge-in): flush_audio() drops what is still queued
//          and says how many blocks that was. Digits are collected up to
//          '#'; then a short reply tone, and the IVR hangs up once the reply
//          has gone to the board. The prompt: a generated two-tone pattern
//          (--prompt-seconds), or a mono 8 kHz WAV file (--prompt, where
//          libsndfile is available).
// USAGE:   cookbook_ivr [--prompt FILE | --prompt-seconds S] [--ahead N]
//                       [--calls N] [--timeout S]        (--help lists them)
//          On the simulated board, with the scenario shipped beside this file:
//            export DSSDK_SCENARIO=examples/cookbook/ivr.json DSSDK_CLOCK=virtual
//            build/plain/bin/cookbook_ivr --calls 3
//          One line per call as it ends, then a summary:
//            channel 0: digits "123", prompt 49 of 200 blocks sent, barge-in dropped 4, reply sent
//            channel 1: digits "9", prompt 200 of 200 blocks sent, no barge-in, reply sent
//            ivr: 3 calls, 2 with barge-in
//          It stops after --calls calls (0: at Ctrl-C or --timeout). Exit
//          status 0 when they were served, 1 when the engine does not start
//          or fewer calls came before --timeout, 2 for bad options.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#if defined(VX_DIVA_COOKBOOK_HAVE_SNDFILE)
#include <sndfile.h>
#endif

#include "cookbook.h"
#include "ivr_menu.h"

namespace {

using ivr::call_report;
using ivr::line;

#if defined(VX_DIVA_COOKBOOK_HAVE_SNDFILE)
// A mono WAV file at the board's rate, padded with silence to whole blocks.
std::vector<int16_t> read_prompt(const std::string& file) {
  SF_INFO format{};
  SNDFILE* in = sf_open(file.c_str(), SFM_READ, &format);
  if (in == nullptr) throw CLI::ValidationError("--prompt", file + ": " + sf_strerror(nullptr));
  std::vector<int16_t> samples(static_cast<std::size_t>(format.frames));
  const bool ok = format.channels == 1 && format.samplerate == static_cast<int>(cookbook::sample_rate) &&
                  sf_readf_short(in, samples.data(), format.frames) == format.frames;
  sf_close(in);
  if (!ok) throw CLI::ValidationError("--prompt", file + ": not a readable mono 8 kHz file");
  samples.resize((samples.size() + cookbook::block_samples - 1) / cookbook::block_samples * cookbook::block_samples);
  return samples;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::string prompt_file;
  double prompt_seconds = 4;
  unsigned ahead = 5;
  unsigned calls = 0;
  double timeout_s = 0;
  CLI::App app("A voice menu: a prompt the caller can interrupt, digits up to '#', a reply tone, hang up.");
  auto* seconds = app.add_option("--prompt-seconds", prompt_seconds, "length of the generated prompt")
                      ->check(CLI::Range(0.5, 600.0))
                      ->capture_default_str();
#if defined(VX_DIVA_COOKBOOK_HAVE_SNDFILE)
  app.add_option("--prompt", prompt_file, "the prompt: a mono 8 kHz WAV file")
      ->check(CLI::ExistingFile)
      ->excludes(seconds);
#else
  (void)seconds;
#endif
  app.add_option("--ahead", ahead, "prompt blocks kept queued ahead of the board")
      ->check(CLI::Range(1u, 100u))
      ->capture_default_str();
  app.add_option("--calls", calls, "stop after this many calls (0: at Ctrl-C or --timeout)")->capture_default_str();
  app.add_option("--timeout", timeout_s, "real seconds before stopping (0: never)")
      ->check(CLI::Range(0.0, 86400.0))
      ->capture_default_str();
  std::vector<int16_t> prompt;
  try {
    app.parse(argc, argv);
#if defined(VX_DIVA_COOKBOOK_HAVE_SNDFILE)
    prompt = prompt_file.empty() ? ivr::generated_prompt(prompt_seconds) : read_prompt(prompt_file);
#else
    prompt = ivr::generated_prompt(prompt_seconds);
#endif
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  const std::vector<int16_t> reply = cookbook::tone(880.0, 0.4);
  cookbook::catch_interrupt();

  try {
    cookbook::session session;
    cookbook::mailbox<call_report> done;
    std::vector<std::unique_ptr<line>> lines;  // after the session: detached before its erase
    for (uint32_t i = 0; i < session.channels(); ++i)
      lines.push_back(std::make_unique<line>(session.engine().get_channel(i), i, prompt, reply, ahead, done));

    const auto deadline = cookbook::deadline_after(timeout_s);
    unsigned served = 0;
    unsigned barge_ins = 0;
    call_report r;
    while ((calls == 0 || served < calls) && done.take(r, deadline)) {
      ++served;
      std::string barge = "no barge-in";
      if (r.barge_in) {
        ++barge_ins;
        barge = "barge-in dropped " + std::to_string(r.dropped);
      }
      std::printf("channel %zu: digits \"%s\", prompt %zu of %zu blocks sent, %s, %s\n", r.channel, r.digits.c_str(),
                  r.prompt_sent, r.prompt_blocks, barge.c_str(), r.end.c_str());
      std::fflush(stdout);
    }
    std::printf("ivr: %u calls, %u with barge-in\n", served, barge_ins);
    return served < calls ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ivr: %s\n", e.what());
    return 1;
  }
}
