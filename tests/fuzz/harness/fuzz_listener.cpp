#include "harness/fuzz_listener.h"

#include <cstring>
#include <string>

#include "harness/player.h"

namespace vx_fuzz {

void fuzz_listener::program(const program_entry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (program_.size() < 16) program_.push_back(entry);
}

void fuzz_listener::on_incoming_connected(const char* text) {
  if (text == nullptr || std::strlen(text) != 0) owner_.fault("on_incoming_connected: text not empty");
  heard(notification::incoming_connected);
}

void fuzz_listener::on_disconnected(int32_t reason) {
  if (reason != 1 && reason != 2) owner_.fault("on_disconnected: reason " + std::to_string(reason));
  heard(notification::disconnected);
}

void fuzz_listener::on_audio(const void* data, uint32_t length) {
  if (data == nullptr || length == 0 || length > 640)
    owner_.fault("on_audio: block of " + std::to_string(length) + " bytes");
  // Read the block: ASan sees a block outside the channel's ring.
  volatile unsigned char sink = length != 0 && data ? static_cast<const unsigned char*>(data)[length - 1] : 0;
  (void)sink;
  heard(notification::audio);
}

// Event thread: the reactions programmed for this notification, in order,
// each outside the program's mutex.
void fuzz_listener::heard(notification what) {
  if (freed_.load()) {
    owner_.fault("a listener was called after set_listener had replaced it and returned");
    return;
  }
  std::vector<program_entry> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < program_.size();) {
      if (program_[i].when != what) {
        ++i;
        continue;
      }
      due.push_back(program_[i]);
      if (program_[i].once) {
        program_.erase(program_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  for (const program_entry& entry : due) {
    owner_.react(index_, entry);
    if (!entry.throws) continue;
    // Played again without throwing, the notification returns here instead,
    // so that both plays do the same until the throw.
    if (!owner_.throwing()) return;
    owner_.note_throw();
    throw listener_exception();
  }
}

}  // namespace vx_fuzz
