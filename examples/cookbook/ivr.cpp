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

namespace {

using virelo::telephonic::channel;

struct call_report {
  std::size_t channel = 0;
  std::string digits;
  std::size_t prompt_sent = 0;  // prompt blocks that went to the board
  std::size_t prompt_blocks = 0;
  bool barge_in = false;
  uint32_t dropped = 0;  // what flush_audio dropped at the barge-in
  std::string end;       // "reply sent" or "caller hung up"
};

// Feeds one clip to a channel, keeping at most `ahead` blocks queued.
class player {
 public:
  void start(const std::vector<int16_t>& clip) {
    clip_ = &clip;
    next_ = 0;
  }
  void stop() { clip_ = nullptr; }
  std::size_t written() const { return next_; }  // blocks handed to write_audio
  bool all_written() const { return clip_ == nullptr || next_ * cookbook::block_samples >= clip_->size(); }
  void top_up(channel& ch, uint32_t ahead) {
    while (!all_written() && ch.get_queued_audio() < ahead) {
      // Refused (no buffer to be had): the same block again at the next on_audio.
      if (ch.write_audio(&(*clip_)[next_ * cookbook::block_samples], cookbook::block_bytes) != 0) return;
      ++next_;
    }
  }

 private:
  const std::vector<int16_t>* clip_ = nullptr;
  std::size_t next_ = 0;
};

// One channel's menu. Its fields are touched only by its notifications (the
// event thread).
class line final : public virelo::telephonic::channel_listener {
 public:
  line(channel* ch, std::size_t index, const std::vector<int16_t>& prompt, const std::vector<int16_t>& reply,
       uint32_t ahead, cookbook::mailbox<call_report>& done)
      : channel_(*ch), prompt_(prompt), reply_(reply), ahead_(ahead), done_(done) {
    report_.channel = index;
    channel_.set_listener(this);
  }
  ~line() { channel_.set_listener(nullptr); }  // no notification after this

  void on_incoming_connected(const char*) override {
    report_ = call_report{report_.channel, "", 0, prompt_.size() / cookbook::block_samples, false, 0, ""};
    phase_ = phase::prompt;
    channel_.enable_streaming();  // on_audio paces the prompt
    channel_.enable_dtmf_report();
    player_.start(prompt_);
    player_.top_up(channel_, ahead_);
  }

  // One queued block leaves for the board after this returns.
  void on_audio(const void*, uint32_t) override {
    if (phase_ == phase::prompt) {
      player_.top_up(channel_, ahead_);
      if (player_.all_written() && channel_.get_queued_audio() == 0) {
        report_.prompt_sent = player_.written();
        phase_ = phase::digits;  // played to the end
      }
    } else if (phase_ == phase::reply) {
      player_.top_up(channel_, ahead_);
      if (player_.all_written() && channel_.get_queued_audio() == 0) {
        channel_.hangup();  // our own hangup: no on_disconnected follows
        finish("reply sent");
      }
    }
  }

  void on_dtmf(char digit) override {
    if (phase_ == phase::prompt) {  // barge-in
      report_.barge_in = true;
      report_.dropped = channel_.flush_audio();
      report_.prompt_sent = player_.written() - report_.dropped;
      player_.stop();
      phase_ = phase::digits;
    }
    if (phase_ != phase::digits) return;
    if (digit != '#') {
      report_.digits += digit;
      return;
    }
    phase_ = phase::reply;
    player_.start(reply_);
    player_.top_up(channel_, ahead_);
  }

  void on_disconnected(int32_t) override {
    if (phase_ == phase::prompt) report_.prompt_sent = player_.written() - channel_.get_queued_audio();
    if (phase_ != phase::none) finish("caller hung up");
  }

 private:
  enum class phase { none, prompt, digits, reply };

  void finish(const char* end) {
    phase_ = phase::none;
    player_.stop();
    report_.end = end;
    done_.post(report_);
  }

  channel& channel_;
  const std::vector<int16_t>& prompt_;
  const std::vector<int16_t>& reply_;
  const uint32_t ahead_;
  cookbook::mailbox<call_report>& done_;
  phase phase_ = phase::none;
  player player_;
  call_report report_;
};

// Half a second of 440 Hz, half a second of 660 Hz, over and over.
std::vector<int16_t> generated_prompt(double seconds) {
  std::vector<int16_t> prompt;
  for (int part = 0; part < static_cast<int>(seconds * 2 + 0.5); ++part) {
    const std::vector<int16_t> half = cookbook::tone(part % 2 == 0 ? 440.0 : 660.0, 0.5);
    prompt.insert(prompt.end(), half.begin(), half.end());
  }
  return prompt;
}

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
    prompt = prompt_file.empty() ? generated_prompt(prompt_seconds) : read_prompt(prompt_file);
#else
    prompt = generated_prompt(prompt_seconds);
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
