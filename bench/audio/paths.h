// The outgoing audio paths the benchmark drives, behind one shape:
//
//   bool write(c, data, length)   application writer thread: queue one block
//                                 on channel c; false when it was refused
//   void data_available(c)        board thread: one received block is waiting
//                                 at the board for channel c's call
//   void data_sent(c)             board thread: the oldest block handed to the
//                                 board on channel c is done
//
// module_path goes through the module's public interface and the board's
// event callback, called the way the board's event thread calls it. The three
// references (baseline, floor, limit) call the board operations directly on
// the same call handles, with the same loop as the module's data-available
// handler (receive; if a block came in, send the oldest queued block; repeat
// while blocks are sent and received). With one block queued per event, every
// path makes exactly these board calls per block: receive, send, receive.
//
// forecast_path is not the module's path but a forecast of it: the module's
// own building blocks for one owner per block (the buffer cache's make, the
// lock-free send queue, a chain of blocks at the board) composed as the
// channel is to use them, without the channel's dispatch around them, and
// calling the board as the references do.
//
// Two more paths measure the board's own share, to be subtracted:
//   board_path         those three board calls and nothing else: the board's
//                      share of the references;
//   board_events_path  the same three calls made from inside an event
//                      delivered through a function pointer, and a second,
//                      empty event for data sent: the board's share of ours.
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
#include "pool/block_chain.h"
#include "pool/buffer_cache.h"
#include "pool/pool_factory.h"
#include "telephonic/channel.h"
#include "telephonic/dispatcher.h"
#include "telephonic/send_queue.h"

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

// How the board's event thread reaches the module: through the function
// pointer given to DivaRegister. Volatile, so that every path pays the same
// indirect call.
typedef void (*event_callback)(void*, int32_t, void*, uint32_t);
extern event_callback volatile module_callback;

// The module: write_audio, and the board events 11 and 12 delivered to the
// module's event callback exactly as the board's event thread delivers them.
class module_path {
 public:
  explicit module_path(const std::vector<endpoint>& endpoints) : endpoints_(endpoints) {}

  bool write(unsigned c, const uint8_t* data, uint16_t length) {
    return endpoints_[c].channel->write_audio(data, length) == 0;
  }
  void data_available(unsigned c) {
    module_callback(nullptr, virelo::board::event_data_available, endpoints_[c].context, 0);
  }
  void data_sent(unsigned c) {
    module_callback(nullptr, virelo::board::event_data_sent, endpoints_[c].context, 0);
  }

 private:
  const std::vector<endpoint>& endpoints_;
};

// The board calls of one data-available event with one block queued:
// receive, send that block, receive again.
inline void board_calls(void* call, uint8_t* received, const uint8_t* outgoing) {
  uint32_t length = 0;
  if (DivaReceiveData(call, received, block_bytes, &length) != 0 || length == 0) return;
  if (DivaSendData(call, outgoing, block_bytes, virelo::board::send_flags) != 0) return;
  (void)DivaReceiveData(call, received, block_bytes, &length);
}

// The board alone, as the references call it.
class board_path {
 public:
  explicit board_path(const std::vector<endpoint>& endpoints) : calls_(endpoints.size()) {
    for (std::size_t c = 0; c < endpoints.size(); ++c) calls_[c] = endpoints[c].call;
    std::memset(outgoing_, 0x5a, sizeof outgoing_);
  }
  bool write(unsigned, const uint8_t*, uint16_t) { return true; }
  void data_available(unsigned c) { board_calls(calls_[c], received_, outgoing_); }
  void data_sent(unsigned) {}

 private:
  std::vector<void*> calls_;
  uint8_t received_[block_bytes];
  uint8_t outgoing_[block_bytes];
};

// The board alone, as the module sees it: the same calls from inside an
// event delivered through a function pointer, and an empty data-sent event.
class board_events_path {
 public:
  explicit board_events_path(const std::vector<endpoint>& endpoints) : calls_(endpoints.size()) {
    for (std::size_t c = 0; c < endpoints.size(); ++c) calls_[c] = endpoints[c].call;
    std::memset(outgoing_, 0x5a, sizeof outgoing_);
  }
  bool write(unsigned, const uint8_t*, uint16_t) { return true; }
  void data_available(unsigned c) {
    callback_(this, virelo::board::event_data_available, calls_[c], 0);
  }
  void data_sent(unsigned c) { callback_(this, virelo::board::event_data_sent, calls_[c], 0); }

 private:
  static void on_event(void* self, int32_t event, void* call, uint32_t) {
    if (event != virelo::board::event_data_available) return;
    board_events_path* p = static_cast<board_events_path*>(self);
    board_calls(call, p->received_, p->outgoing_);
  }
  event_callback volatile callback_ = &on_event;
  std::vector<void*> calls_;
  uint8_t received_[block_bytes];
  uint8_t outgoing_[block_bytes];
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

// The limit: per channel a single-producer single-consumer ring of buffer
// pointers each way, and one copy into a recycled 64-byte-aligned buffer.
// The writer takes a buffer from the free ring, copies into it and puts it
// on the ready ring; the board thread sends from the ready ring's oldest,
// keeps it in a list of its own until data-sent, and then puts it back on
// the free ring. Each ring has one shared index, written by its producer;
// the consumer's index is its own, since a ring never holds more than the
// channel's buffers.
class limit_path {
 public:
  static constexpr uint32_t slots = 32;    // per ring, a power of two
  static constexpr uint32_t buffers = 24;  // per channel: lead, at the board, in flight
  static_assert(buffers <= slots && (slots & (slots - 1)) == 0, "rings never overflow");

  explicit limit_path(const std::vector<endpoint>& endpoints)
      : channels_(new channel[endpoints.size()]), count_(endpoints.size()) {
    for (std::size_t c = 0; c < count_; ++c) {
      channel& ch = channels_[c];
      ch.call = endpoints[c].call;
      for (uint32_t i = 0; i < buffers; ++i) ch.free_ring[i] = new block;
      ch.free_head.store(buffers, std::memory_order_relaxed);
    }
  }
  ~limit_path() {
    for (std::size_t c = 0; c < count_; ++c) {
      channel& ch = channels_[c];
      // Every buffer is on exactly one of the three: free, ready, sent.
      for (uint32_t i = ch.free_tail; i != ch.free_head.load(); ++i) delete ch.free_ring[i % slots];
      for (uint32_t i = ch.ready_tail; i != ch.ready_head.load(); ++i)
        delete ch.ready_ring[i % slots];
      for (uint32_t i = ch.sent_tail; i != ch.sent_head; ++i) delete ch.sent[i % slots];
    }
  }
  limit_path(const limit_path&) = delete;
  limit_path& operator=(const limit_path&) = delete;

  bool write(unsigned c, const uint8_t* data, uint16_t length) {
    channel& ch = channels_[c];
    const uint32_t tail = ch.free_tail;
    // acquire: the board thread is done with the buffer before it is reused.
    if (tail == ch.free_head.load(std::memory_order_acquire)) return false;
    block* b = ch.free_ring[tail % slots];
    ch.free_tail = tail + 1;
    std::memcpy(b->data, data, length);
    b->length = length;
    const uint32_t head = ch.ready_head.load(std::memory_order_relaxed);  // this thread's
    ch.ready_ring[head % slots] = b;
    // release: the copy is visible before the board thread sees the buffer.
    ch.ready_head.store(head + 1, std::memory_order_release);
    return true;
  }

  void data_available(unsigned c) {
    channel& ch = channels_[c];
    uint32_t length = 0;
    for (;;) {
      if (DivaReceiveData(ch.call, ch.received, block_bytes, &length) != 0) return;
      if (length == 0) return;
      const uint32_t tail = ch.ready_tail;
      // acquire: pairs with the writer's release of ready_head.
      if (tail == ch.ready_head.load(std::memory_order_acquire)) return;
      block* b = ch.ready_ring[tail % slots];
      ch.ready_tail = tail + 1;
      ch.sent[ch.sent_head++ % slots] = b;
      if (DivaSendData(ch.call, b->data, b->length, virelo::board::send_flags) != 0) return;
    }
  }

  void data_sent(unsigned c) {
    channel& ch = channels_[c];
    if (ch.sent_tail == ch.sent_head) return;
    block* b = ch.sent[ch.sent_tail++ % slots];
    const uint32_t head = ch.free_head.load(std::memory_order_relaxed);  // this thread's
    ch.free_ring[head % slots] = b;
    // release: the board thread's reads of the buffer come before its reuse.
    ch.free_head.store(head + 1, std::memory_order_release);
  }

 private:
  struct alignas(64) block {
    uint16_t length;
    alignas(32) uint8_t data[block_bytes];
  };
  struct alignas(64) channel {
    // The writer's line: the ready ring's shared index, the free ring's own.
    alignas(64) std::atomic<uint32_t> ready_head{0};
    uint32_t free_tail = 0;
    // The board thread's line: the free ring's shared index, the rest its own.
    alignas(64) std::atomic<uint32_t> free_head{0};
    uint32_t ready_tail = 0;
    uint32_t sent_head = 0, sent_tail = 0;
    void* call = nullptr;
    block* sent[slots];
    alignas(64) block* ready_ring[slots];  // written by the writer
    alignas(64) block* free_ring[slots];   // written by the board thread
    alignas(64) uint8_t received[block_bytes];
  };
  std::unique_ptr<channel[]> channels_;
  std::size_t count_;
};

// The forecast (see the top of this file): write_audio's share finds the pool
// and its cache and makes a block with one owner, copies into it and pushes
// it on the channel's send queue; data-available takes the oldest block and
// keeps it in the channel's chain of blocks at the board; data-sent drops the
// oldest block at the board, which gives its buffer back to the board
// thread's cache.
class forecast_path {
 public:
  typedef virelo::telephonic::audio_buffer block;

  explicit forecast_path(const std::vector<endpoint>& endpoints)
      : channels_(new channel[endpoints.size()]) {
    for (std::size_t c = 0; c < endpoints.size(); ++c) channels_[c].call = endpoints[c].call;
  }

  bool write(unsigned c, const uint8_t* data, uint16_t length) {
    virelo::pool<block>* buffers = virelo::pool_factory::instance()->get_pool<block>();
    virelo::buffer_cache<block>* cache = buffers != nullptr ? virelo::cache_of(buffers) : nullptr;
    if (cache == nullptr || length > block::capacity) return false;
    virelo::owned_buffer<block> b = cache->make();
    if (!b) return false;
    std::memcpy(b->data, data, length);
    b->length = length;
    channels_[c].queue.push(std::move(b));
    return true;
  }

  void data_available(unsigned c) {
    channel& ch = channels_[c];
    uint32_t length = 0;
    for (;;) {
      if (DivaReceiveData(ch.call, ch.received, block_bytes, &length) != 0) return;
      if (length == 0) return;
      virelo::owned_buffer<block> b = ch.queue.take_front();
      if (!b) return;
      const block* sending = b.get();
      ch.at_board.push_back(std::move(b));
      if (DivaSendData(ch.call, sending->data, sending->length, virelo::board::send_flags) != 0)
        return;
    }
  }

  void data_sent(unsigned c) { channels_[c].at_board.take_front(); }

 private:
  struct alignas(64) channel {
    virelo::telephonic::audio_send_queue queue;
    virelo::block_chain<block> at_board;  // the board thread's alone
    void* call = nullptr;
    uint8_t received[block_bytes];
  };
  std::unique_ptr<channel[]> channels_;
};

}  // namespace audio_bench

#endif
