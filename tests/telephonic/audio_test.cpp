// Audio streaming: write_audio, the data-available loop that paces outgoing
// blocks by received ones, data-sent, and the guards around them.
#include <cstring>
#include <numeric>
#include <thread>

#include "board_fixture.h"
#include "support/buffers_in_use.h"
#include "pool/pool_factory.h"
#include "pool/pool_testing.h"

namespace vx_test {
namespace {



class audio_test : public channel_board_test {
 protected:
  void SetUp() override {
    channel_board_test::SetUp();
    lent_before = buffers_in_use();
    c->set_listener(&listener);
  }

  void TearDown() override {
    virelo::pool_testing::reset();
    vx_telephonic_engine_erase(e);
    EXPECT_EQ(buffers_in_use(), lent_before) << "every buffer is back in the pool";
    channel_board_test::TearDown();
  }

  void* dial() {
    EXPECT_EQ(c->dial("1"), 0u);
    void* call = last_created_call();
    dssdk_sim::clear_log();
    return call;
  }

  // Writes a block of n bytes, all equal to fill.
  int32_t write(uint16_t n, char fill) {
    std::string bytes(n, fill);
    return c->write_audio(bytes.data(), n);
  }

  // What the board was handed, block by block.
  static std::vector<std::string> sent() {
    std::vector<std::string> blocks;
    for (const dssdk_sim::board_call& entry : dssdk_sim::log())
      if (entry.op == "DivaSendData") blocks.push_back(entry.text);
    return blocks;
  }
  static std::size_t count(const std::string& op) {
    std::size_t n = 0;
    for (const dssdk_sim::board_call& entry : dssdk_sim::log()) n += entry.op == op;
    return n;
  }

  std::size_t lent_before = 0;
  recording_listener listener;
};

TEST_F(audio_test, write_audio_accepts_up_to_640_bytes) {
  EXPECT_EQ(write(640, 'a'), 0);
  EXPECT_EQ(imp(c)->send_queue_size(), 1u);
  EXPECT_EQ(buffers_in_use(), lent_before + 1);

  EXPECT_EQ(write(641, 'b'), 1);
  EXPECT_EQ(imp(c)->send_queue_size(), 1u);
  EXPECT_EQ(buffers_in_use(), lent_before + 1) << "a refused block's buffer goes straight back";
}

TEST_F(audio_test, write_audio_refuses_null_data_and_missing_buffers) {
  using virelo::pool_testing::allocation;
  using virelo::pool_testing::fail_next;
  EXPECT_EQ(c->write_audio(nullptr, 10), 1);
  EXPECT_EQ(c->write_audio(nullptr, 0), 0) << "an empty block needs no data";
  EXPECT_EQ(imp(c)->send_queue_size(), 1u);

  // Take every idle buffer there is, from this thread's cache, the depot
  // and the pool, so that the next one needs fresh memory, and make that
  // fail.
  virelo::pool<virelo::telephonic::audio_buffer>* pool = virelo::pool_factory::instance()->get_pool<virelo::telephonic::audio_buffer>();
  virelo::buffer_cache<virelo::telephonic::audio_buffer>* cache = virelo::cache_of(pool);
  std::vector<virelo::telephonic::audio_buffer*> held;
  fail_next(allocation::node);
  while (virelo::telephonic::audio_buffer* b = cache->create()) held.push_back(b);
  fail_next(allocation::node);
  EXPECT_EQ(write(10, 'x'), 1);
  fail_next(allocation::element);
  EXPECT_EQ(write(10, 'x'), 1);
  EXPECT_EQ(imp(c)->send_queue_size(), 1u) << "nothing queued";
  for (virelo::telephonic::audio_buffer* b : held) cache->destroy(b);
  EXPECT_EQ(c->write_audio("y", 1), 0) << "a buffer given back is taken again";
}

TEST_F(audio_test, the_callers_bytes_are_copied_at_once) {
  void* call = dial();
  char bytes[4] = {'a', 'b', 'c', 'd'};
  ASSERT_EQ(c->write_audio(bytes, 4), 0);
  std::memset(bytes, 'z', sizeof bytes);
  dssdk_sim::queue_receive(call, "in", 2, 1);
  dssdk_sim::fire(11, ctx(c));
  EXPECT_THAT(sent(), ElementsAre("abcd"));
}

TEST_F(audio_test, blocks_written_without_a_call_are_discarded_by_the_next_dial_or_answer) {
  ASSERT_EQ(write(10, 'a'), 0);
  ASSERT_EQ(write(10, 'b'), 0);
  EXPECT_EQ(buffers_in_use(), lent_before + 2);
  dial();
  EXPECT_EQ(imp(c)->send_queue_size(), 0u);
  EXPECT_EQ(buffers_in_use(), lent_before);

  ASSERT_EQ(write(10, 'c'), 0);
  EXPECT_EQ(c->answer(), 0u);
  EXPECT_EQ(imp(c)->send_queue_size(), 0u);
  EXPECT_EQ(buffers_in_use(), lent_before);
}

struct loop_case {
  const char* name;
  uint32_t waiting;   // blocks waiting at the board
  uint32_t queued;    // blocks written before the event
  uint32_t calls;     // DivaReceiveData calls
  uint32_t received;  // of them, calls that got a block
  uint32_t sent;      // DivaSendData calls
  friend void PrintTo(const loop_case& c, std::ostream* os) { *os << c.name; }
};

class data_available : public audio_test, public ::testing::WithParamInterface<loop_case> {};

TEST_P(data_available, receives_one_block_more_than_it_sends) {
  const loop_case& l = GetParam();
  void* call = dial();
  dssdk_sim::queue_receive(call, "r", 1, l.waiting);
  for (uint32_t i = 0; i < l.queued; ++i) ASSERT_EQ(write(3, static_cast<char>('a' + i)), 0);

  dssdk_sim::fire(11, ctx(c));
  EXPECT_EQ(count("DivaReceiveData"), l.calls);
  EXPECT_EQ(dssdk_sim::receive_waiting(call), l.waiting - l.received);
  EXPECT_EQ(imp(c)->get_receive_index(), l.received);
  std::vector<std::string> expected;
  for (uint32_t i = 0; i < l.sent; ++i) expected.push_back(std::string(3, static_cast<char>('a' + i)));
  EXPECT_EQ(sent(), expected) << "in the order written";
  EXPECT_EQ(imp(c)->sent_queue_size(), l.sent);
  EXPECT_EQ(imp(c)->send_queue_size(), l.queued - l.sent);
}

INSTANTIATE_TEST_SUITE_P(
    pacing, data_available,
    ::testing::Values(loop_case{"nothing_queued_takes_one_of_five", 5, 0, 1, 1, 0},
                      loop_case{"three_queued_five_waiting", 5, 3, 4, 4, 3},
                      loop_case{"three_queued_two_waiting", 2, 3, 3, 2, 2},
                      loop_case{"nothing_waiting", 0, 2, 1, 0, 0}),
    [](const ::testing::TestParamInfo<loop_case>& test_info) { return test_info.param.name; });

TEST_F(audio_test, streaming_gates_on_audio_only) {
  void* call = dial();
  ASSERT_EQ(write(2, 'o'), 0);
  dssdk_sim::queue_receive(call, "quiet", 5, 1);
  dssdk_sim::fire(11, ctx(c));
  EXPECT_THAT(listener.heard(), IsEmpty());
  EXPECT_EQ(imp(c)->get_receive_index(), 1u);
  EXPECT_THAT(sent(), ElementsAre("oo"));

  c->enable_streaming();
  dssdk_sim::queue_receive(call, "loud", 4, 1);
  dssdk_sim::fire(11, ctx(c));
  EXPECT_THAT(listener.heard(), ElementsAre("audio(4)"));
  // Straight from the ring inside the channel, not a copy.
  EXPECT_EQ(listener.last_audio, imp(c)->receive_block(1));
  EXPECT_EQ(listener.audio_bytes.back(), "loud");
}

TEST_F(audio_test, the_receive_ring_wraps_to_block_zero) {
  void* call = dial();
  c->enable_streaming();
  for (uint32_t i = 0; i < virelo::telephonic::receive_ring_blocks; ++i) {
    dssdk_sim::queue_receive(call, "b", 1, 1);
    dssdk_sim::fire(11, ctx(c));
  }
  EXPECT_EQ(imp(c)->get_receive_index(), 0u);
  dssdk_sim::queue_receive(call, "w", 1, 1);
  dssdk_sim::fire(11, ctx(c));
  EXPECT_EQ(listener.last_audio, imp(c)->receive_block(0));
  EXPECT_EQ(imp(c)->get_receive_index(), 1u);
}

TEST_F(audio_test, a_failed_or_empty_receive_does_not_advance_the_ring) {
  void* call = dial();
  dssdk_sim::queue_receive(call, "x", 1, 2);
  dssdk_sim::set_results("DivaReceiveData", {5});
  dssdk_sim::fire(11, ctx(c));
  EXPECT_EQ(imp(c)->get_receive_index(), 0u);
  EXPECT_EQ(dssdk_sim::receive_waiting(call), 2u);
}

TEST_F(audio_test, a_block_written_from_on_audio_goes_out_in_the_same_pass) {
  void* call = dial();
  c->enable_streaming();
  listener.on_audio_do = [this] { write(5, 'e'); };
  dssdk_sim::queue_receive(call, "x", 1, 1);
  dssdk_sim::fire(11, ctx(c));
  ASSERT_THAT(sent(), ElementsAre("eeeee"));
  // The second pass found nothing more at the board.
  EXPECT_EQ(count("DivaReceiveData"), 2u);
}

TEST_F(audio_test, an_empty_block_is_sent_with_length_zero_and_ends_the_loop) {
  void* call = dial();
  ASSERT_EQ(write(0, 'x'), 0);
  ASSERT_EQ(write(3, 'y'), 0);
  dssdk_sim::queue_receive(call, "x", 1, 3);
  dssdk_sim::fire(11, ctx(c));
  EXPECT_THAT(sent(), ElementsAre(""));
  EXPECT_EQ(count("DivaReceiveData"), 1u);
  EXPECT_EQ(imp(c)->send_queue_size(), 1u);
}

TEST_F(audio_test, flush_audio_drops_only_what_the_board_has_not_been_handed) {
  void* call = dial();
  EXPECT_EQ(c->get_queued_audio(), 0u);
  EXPECT_EQ(c->flush_audio(), 0u) << "nothing queued: nothing dropped";
  for (char fill : {'a', 'b', 'c', 'd'}) ASSERT_EQ(write(1, fill), 0);
  EXPECT_EQ(c->get_queued_audio(), 4u);
  dssdk_sim::set_hold_sent(true);
  dssdk_sim::queue_receive(call, "x", 1, 1);
  dssdk_sim::fire(11, ctx(c));
  ASSERT_THAT(sent(), ElementsAre("a"));
  EXPECT_EQ(c->get_queued_audio(), 3u);

  const std::size_t lent = buffers_in_use();
  EXPECT_EQ(c->flush_audio(), 3u);
  EXPECT_EQ(c->get_queued_audio(), 0u);
  EXPECT_EQ(buffers_in_use(), lent - 3) << "the flushed blocks are back in the pool";
  EXPECT_EQ(imp(c)->sent_queue_size(), 1u) << "the block at the board stays until confirmed";
  EXPECT_EQ(dssdk_sim::in_flight(call), 1u);

  // Written after the flush: the next block the board gets.
  ASSERT_EQ(write(1, 'e'), 0);
  dssdk_sim::queue_receive(call, "x", 1, 1);
  dssdk_sim::fire(11, ctx(c));
  EXPECT_THAT(sent(), ElementsAre("a", "e"));
  dssdk_sim::set_hold_sent(false);
}

TEST_F(audio_test, a_refused_send_ends_the_loop_and_data_sent_releases_in_order) {
  void* call = dial();
  ASSERT_EQ(write(1, 'a'), 0);
  ASSERT_EQ(write(1, 'b'), 0);
  dssdk_sim::queue_receive(call, "x", 1, 4);
  dssdk_sim::set_results("DivaSendData", {8});
  dssdk_sim::fire(11, ctx(c));
  EXPECT_THAT(sent(), ElementsAre("a"));
  EXPECT_EQ(imp(c)->sent_queue_size(), 1u) << "the refused block waits in the sent queue";
  EXPECT_EQ(imp(c)->send_queue_size(), 1u);

  dssdk_sim::fire(11, ctx(c));
  EXPECT_EQ(imp(c)->sent_queue_size(), 2u);
  const std::size_t lent = buffers_in_use();
  dssdk_sim::fire(12, ctx(c));
  EXPECT_EQ(imp(c)->sent_queue_size(), 1u);
  EXPECT_EQ(buffers_in_use(), lent - 1);
  dssdk_sim::fire(12, ctx(c));
  dssdk_sim::fire(12, ctx(c));  // nothing left: nothing happens
  EXPECT_EQ(imp(c)->sent_queue_size(), 0u);
  EXPECT_EQ(buffers_in_use(), lent - 2);
}

TEST_F(audio_test, after_hangup_audio_events_do_nothing_and_queues_wait_for_the_next_call) {
  void* call = dial();
  ASSERT_EQ(write(1, 'a'), 0);
  dssdk_sim::queue_receive(call, "x", 1, 2);
  dssdk_sim::fire(11, ctx(c));
  ASSERT_EQ(write(1, 'b'), 0);
  void* const late = ctx(c);
  const std::size_t in_use = buffers_in_use();
  c->hangup();
  EXPECT_EQ(buffers_in_use(), in_use - 1) << "the call's block at the board went with it";
  dssdk_sim::clear_log();

  dssdk_sim::fire(11, late);
  dssdk_sim::fire(12, late);
  EXPECT_THAT(dssdk_sim::ops(), IsEmpty());
  EXPECT_EQ(imp(c)->send_queue_size(), 1u);
  dial();
  EXPECT_EQ(imp(c)->send_queue_size() + imp(c)->sent_queue_size(), 0u);
}

TEST_F(audio_test, a_hangup_from_on_audio_ends_the_loop_before_the_next_board_call) {
  void* call = dial();
  c->enable_streaming();
  ASSERT_EQ(write(1, 'a'), 0);
  listener.on_audio_do = [this] { c->hangup(); };
  dssdk_sim::queue_receive(call, "x", 1, 3);
  dssdk_sim::fire(11, ctx(c));
  const std::vector<std::string> ops = dssdk_sim::ops();
  EXPECT_THAT(ops, ElementsAre("DivaReceiveData(" + dssdk_sim::name(call) + ", 640, 1)",
                               "DivaReportDTMF(" + dssdk_sim::name(call) + ", 0)",
                               "DivaStopSendingVoiceFile(" + dssdk_sim::name(call) + ")",
                               "DivaCloseCall(" + dssdk_sim::name(call) + ")"));
}

TEST_F(audio_test, a_dial_on_another_thread_cannot_recycle_a_block_under_the_board) {
  void* call = dial();
  ASSERT_EQ(write(8, 's'), 0);
  dssdk_sim::queue_receive(call, "x", 1, 1);
  // While the board holds the block: another thread redials (emptying both
  // queues) and writes new audio, which would reuse the block's memory first
  // if the block had gone back to the pool.
  dssdk_sim::set_hook("DivaSendData", [this](const dssdk_sim::board_call&) {
    dssdk_sim::set_hook("DivaSendData", nullptr);
    std::thread other([this] {
      EXPECT_EQ(c->dial("2"), 0u);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(write(8, 'N'), 0);
    });
    other.join();
  });
  dssdk_sim::fire(11, ctx(c));
  EXPECT_THAT(sent(), ElementsAre("ssssssss"));
  // The simulator reports a block changed under it among the violations,
  // which the fixture checks.
}

// The board may read a block until it reports it sent or its call is
// closed; the scripted board holds each sent block and checks its bytes then.
class blocks_at_the_board : public audio_test {
 protected:
  void SetUp() override {
    audio_test::SetUp();
    dssdk_sim::set_hold_sent(true);
    other = e->get_channel(1);
  }
  // Audio written on the other channel: takes the most recently freed
  // buffers first, so it overwrites any block recycled too early.
  void write_elsewhere() {
    const std::string bytes(8, 'N');
    for (int i = 0; i < 4; ++i) EXPECT_EQ(other->write_audio(bytes.data(), 8), 0);
  }
  // Sends one block of 8 bytes of fill on call; it stays at the board.
  void send_one(void* call, char fill) {
    ASSERT_EQ(write(8, fill), 0);
    dssdk_sim::queue_receive(call, "x", 1);
    dssdk_sim::fire(11, ctx(c));
    ASSERT_EQ(dssdk_sim::in_flight(call), 1u);
  }
  channel* other = nullptr;
};

TEST_F(blocks_at_the_board, a_dial_keeps_them_until_the_old_call_is_closed) {
  void* call = dial();
  send_one(call, 's');
  dssdk_sim::set_hook("DivaCreateCall", [this](const dssdk_sim::board_call&) {
    dssdk_sim::set_hook("DivaCreateCall", nullptr);
    write_elsewhere();  // the old call is still open here
  });
  ASSERT_EQ(c->dial("2"), 0u);
  EXPECT_EQ(dssdk_sim::close_count(call), 1u);
  EXPECT_EQ(imp(c)->send_queue_size() + imp(c)->sent_queue_size(), 0u);
  EXPECT_EQ(buffers_in_use(), lent_before + 4) << "only the other channel's blocks are lent";
  // The board's check of the held block's bytes is among the violations,
  // which the fixture checks.
}

TEST_F(blocks_at_the_board, a_dial_from_on_audio_hands_them_to_the_call_the_event_still_holds) {
  void* call = dial();
  send_one(call, 's');
  c->enable_streaming();
  listener.on_audio_do = [this] {
    listener.on_audio_do = nullptr;
    EXPECT_EQ(c->dial("2"), 0u);
    write_elsewhere();  // the event still holds the old call open
  };
  dssdk_sim::queue_receive(call, "x", 1);
  dssdk_sim::fire(11, ctx(c));
  EXPECT_EQ(dssdk_sim::close_count(call), 1u) << "closed as the event let go of it";
  EXPECT_EQ(buffers_in_use(), lent_before + 4) << "the held block went back after the close";
}

TEST_F(blocks_at_the_board, a_failed_dial_leaves_them_with_the_call_that_stays) {
  void* call = dial();
  send_one(call, 's');
  dssdk_sim::set_results("DivaCreateCall", {3});
  EXPECT_EQ(c->dial("2"), 3u);
  write_elsewhere();
  EXPECT_EQ(c->get_state(), state_in_call);
  EXPECT_EQ(buffers_in_use(), lent_before + 5) << "the held block is kept by its call";
  c->hangup();
  EXPECT_EQ(buffers_in_use(), lent_before + 4);
}

TEST_F(blocks_at_the_board, a_dial_while_the_old_call_is_being_closed_elsewhere_keeps_them) {
  // A hangup on this thread lets go of the call's last share; while
  // DivaCloseCall still runs, a dial on another thread takes the queues.
  // The call can no longer be shared then, but the board may still read the
  // block until DivaCloseCall returns: it must not be recycled before.
  void* call = dial();
  send_one(call, 's');
  std::size_t in_use_while_closing = 0;
  dssdk_sim::set_hook("DivaCloseCall", [&](const dssdk_sim::board_call& entry) {
    if (entry.handle != call) return;
    std::thread([this] {
      EXPECT_EQ(c->dial("2"), 0u);
      write_elsewhere();
    }).join();
    in_use_while_closing = buffers_in_use();
  });
  c->hangup();
  dssdk_sim::set_hook("DivaCloseCall", nullptr);
  EXPECT_EQ(in_use_while_closing, lent_before + 5) << "the held block was kept while closing";
  EXPECT_EQ(buffers_in_use(), lent_before + 4) << "and went back once DivaCloseCall returned";
}

TEST_F(blocks_at_the_board, an_answer_of_the_same_call_keeps_them_with_the_call) {
  void* call = dial();
  send_one(call, 's');
  EXPECT_EQ(c->answer(), 0u);
  EXPECT_EQ(imp(c)->sent_queue_size(), 1u) << "still at the board, and still the call's";
  write_elsewhere();
  EXPECT_EQ(buffers_in_use(), lent_before + 5);
  // The board's confirmation releases it as for any block of the call.
  ASSERT_TRUE(dssdk_sim::confirm_sent(call));
  dssdk_sim::fire(12, ctx(c));
  EXPECT_EQ(buffers_in_use(), lent_before + 4);
  EXPECT_EQ(imp(c)->sent_queue_size(), 0u);
  c->hangup();
}

}  // namespace
}  // namespace vx_test
