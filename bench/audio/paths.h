// The three outgoing audio paths the benchmark drives, behind one shape:
//
//   bool write(c, data, length)   application writer thread: queue one block
//                                 on channel c; false when it was refused
//   void data_available(c)        board thread: one received block is waiting
//                                 at the board for channel c's call
//   void data_sent(c)             board thread: the oldest block handed to the
//                                 board on channel c is done
//
// module_path goes through the module's public interface and the simulated
// board's events. The two references call the board operations directly on
// the same call handles, with the same loop as the module's data-available
// handler (receive; if a block came in, send the oldest queued block; repeat
// while blocks are sent and received), so that the simulator's share of the
// cost is the same for all three.
#ifndef VX_DIVA_BENCH_AUDIO_PATHS_H
#define VX_DIVA_BENCH_AUDIO_PATHS_H

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "board/constants.h"
#include "board/dssdk.h"
#include "sim/dssdk_sim.h"
#include "telephonic/channel.h"

namespace audio_bench {

constexpr uint32_t block_bytes = static_cast<uint32_t>(virelo::board::block_size);

// One channel as the benchmark knows it: the module's channel, the board call
// it holds, and the context the module gave the board for that call (the
// object every event of the call carries).
struct endpoint {
  virelo::telephonic::channel* channel = nullptr;
  void* call = nullptr;
  void* context = nullptr;
};

// The module: write_audio, and the board events 11 and 12 delivered through
// the simulator exactly as its event thread would deliver them.
class module_path {
 public:
  explicit module_path(const std::vector<endpoint>& endpoints) : endpoints_(endpoints) {}

  bool write(unsigned c, const uint8_t* data, uint16_t length) {
    return endpoints_[c].channel->write_audio(data, length) == 0;
  }
  void data_available(unsigned c) {
    dssdk_sim::fire(virelo::board::event_data_available, endpoints_[c].context, 0);
  }
  void data_sent(unsigned c) {
    dssdk_sim::fire(virelo::board::event_data_sent, endpoints_[c].context, 0);
  }

 private:
  const std::vector<endpoint>& endpoints_;
};

// What a user would write by hand: a heap block per write, a std::mutex and
// two std::deque per channel.
class baseline_path {
 public:
  explicit baseline_path(const std::vector<endpoint>& endpoints)
      : channels_(new channel[endpoints.size()]), count_(endpoints.size()) {
    for (std::size_t c = 0; c < count_; ++c) channels_[c].call = endpoints[c].call;
  }
  ~baseline_path() {
    for (std::size_t c = 0; c < count_; ++c) {
      for (const block& b : channels_[c].send) std::free(b.data);
      for (const block& b : channels_[c].sent) std::free(b.data);
    }
  }
  baseline_path(const baseline_path&) = delete;
  baseline_path& operator=(const baseline_path&) = delete;

  bool write(unsigned c, const uint8_t* data, uint16_t length) {
    void* copy = std::malloc(block_bytes);
    if (copy == nullptr) return false;
    std::memcpy(copy, data, length);
    channel& ch = channels_[c];
    std::lock_guard<std::mutex> lock(ch.mutex);
    ch.send.push_back(block{copy, length});
    return true;
  }

  void data_available(unsigned c) {
    channel& ch = channels_[c];
    uint32_t length = 0;
    for (;;) {
      if (DivaReceiveData(ch.call, ch.received, block_bytes, &length) != 0) return;
      if (length == 0) return;
      block b;
      {
        std::lock_guard<std::mutex> lock(ch.mutex);
        if (ch.send.empty()) return;
        b = ch.send.front();
        ch.send.pop_front();
        ch.sent.push_back(b);
      }
      if (DivaSendData(ch.call, b.data, b.length, virelo::board::send_flags) != 0) return;
    }
  }

  void data_sent(unsigned c) {
    channel& ch = channels_[c];
    void* done = nullptr;
    {
      std::lock_guard<std::mutex> lock(ch.mutex);
      if (ch.sent.empty()) return;
      done = ch.sent.front().data;
      ch.sent.pop_front();
    }
    std::free(done);
  }

 private:
  struct block {
    void* data;
    uint16_t length;
  };
  // One cache line at least per channel, so that neighbours do not share.
  struct alignas(64) channel {
    std::mutex mutex;
    std::deque<block> send;  // written, not yet handed to the board
    std::deque<block> sent;  // handed to the board, not yet confirmed
    void* call = nullptr;
    uint8_t received[block_bytes];
  };
  std::unique_ptr<channel[]> channels_;
  std::size_t count_;
};

// The floor: a single-producer single-consumer ring of block slots per
// channel. The writer copies once into the slot at head; the board thread
// sends straight from the slot at next_send; data-sent moves released on,
// which gives the slot back to the writer.
class floor_path {
 public:
  // More than the writer's lead over the board thread plus the blocks the
  // board still holds, so that a write is never refused in the benchmark.
  static constexpr uint32_t slots = 16;
  static_assert((slots & (slots - 1)) == 0, "the slot index wraps with a mask");

  explicit floor_path(const std::vector<endpoint>& endpoints)
      : channels_(new channel[endpoints.size()]) {
    for (std::size_t c = 0; c < endpoints.size(); ++c) channels_[c].call = endpoints[c].call;
  }

  bool write(unsigned c, const uint8_t* data, uint16_t length) {
    channel& ch = channels_[c];
    const uint32_t head = ch.head.load(std::memory_order_relaxed);  // only this thread writes it
    // acquire: the board thread is done with the slot before it is reused.
    if (head - ch.released.load(std::memory_order_acquire) == slots) return false;
    const uint32_t slot = head & (slots - 1);
    std::memcpy(ch.data[slot], data, length);
    ch.length[slot] = length;
    // release: the slot's bytes are visible before the board thread sees it.
    ch.head.store(head + 1, std::memory_order_release);
    return true;
  }

  void data_available(unsigned c) {
    channel& ch = channels_[c];
    uint32_t length = 0;
    for (;;) {
      if (DivaReceiveData(ch.call, ch.received, block_bytes, &length) != 0) return;
      if (length == 0) return;
      const uint32_t next = ch.next_send;
      // acquire: pairs with the writer's release of head.
      if (next == ch.head.load(std::memory_order_acquire)) return;
      ch.next_send = next + 1;
      const uint32_t slot = next & (slots - 1);
      if (DivaSendData(ch.call, ch.data[slot], ch.length[slot], virelo::board::send_flags) != 0)
        return;
    }
  }

  void data_sent(unsigned c) {
    channel& ch = channels_[c];
    const uint32_t released = ch.released.load(std::memory_order_relaxed);  // board thread only
    if (released == ch.next_send) return;
    // release: the board thread's reads of the slot come before its reuse.
    ch.released.store(released + 1, std::memory_order_release);
  }

 private:
  struct alignas(64) channel {
    // Written by the writer.
    alignas(64) std::atomic<uint32_t> head{0};
    // Written by the board thread.
    alignas(64) std::atomic<uint32_t> released{0};
    uint32_t next_send = 0;
    void* call = nullptr;
    uint8_t received[block_bytes];
    // The slots; written by the writer, read by the board thread.
    alignas(64) uint16_t length[slots];
    alignas(64) uint8_t data[slots][block_bytes];
  };
  std::unique_ptr<channel[]> channels_;
};

}  // namespace audio_bench

#endif
