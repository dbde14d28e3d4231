// The IVR's menu (cookbook_ivr, ivr.cpp): one listener per channel that
// plays a prompt the caller can interrupt with a digit (barge-in), collects
// digits up to '#', plays a reply and hangs up. Kept apart from the program
// so that tests drive the very same menu on the test kit's board
// (tests/testkit/ivr_test.cpp).
//
// Threads: a line's fields are touched only by its notifications (the
// board's event thread); what it has to say leaves through the mailbox.
#ifndef VX_DIVA_EXAMPLES_COOKBOOK_IVR_MENU_H
#define VX_DIVA_EXAMPLES_COOKBOOK_IVR_MENU_H

#include <cstdint>
#include <string>
#include <vector>

#include "cookbook.h"

namespace ivr {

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
inline std::vector<int16_t> generated_prompt(double seconds) {
  std::vector<int16_t> prompt;
  for (int part = 0; part < static_cast<int>(seconds * 2 + 0.5); ++part) {
    const std::vector<int16_t> half = cookbook::tone(part % 2 == 0 ? 440.0 : 660.0, 0.5);
    prompt.insert(prompt.end(), half.begin(), half.end());
  }
  return prompt;
}

}  // namespace ivr

#endif
