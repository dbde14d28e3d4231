// Board input that no sound board gives, refused instead of used: a line
// device with an absurd channel count, a received length beyond the block,
// an offer of a handle the module already holds, and a start that ran out
// of memory (the next start begins afresh). Each refusal is one trace line.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "board/trace.h"
#include "trace_fixture.h"
#include "telephonic/board_input.h"
#include "telephonic/engine_imp.h"

// The sanitizers reserve terabytes of address space for their shadow
// memory, so a bounded address space makes them fail, not the module.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VX_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VX_TEST_SANITIZED 1
#endif
#endif

namespace vx_test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using virelo::telephonic::board_input::max_device_channels;

// The registration handle the engine holds.
void* registration_of(engine* e) {
  return static_cast<virelo::telephonic::engine_imp*>(e)->application();
}

// --- line devices -----------------------------------------------------------

class device_count_test : public board_test, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(device_count_test, a_device_with_more_channels_than_a_board_has_is_not_used) {
  // The absurd device sits between two sane ones.
  engine* e = start({{2, 1, 0}, {GetParam(), 1, 0}, {3, 1, 0}});
  const virelo::telephonic::engine_info* info = e->get_info();
  ASSERT_NE(info, nullptr) << "initialize went on with the other devices";
  EXPECT_EQ(info->line_device_count, 3u);
  EXPECT_EQ(info->channel_count, 5u);
  EXPECT_NE(e->get_channel(4), nullptr);
  EXPECT_EQ(e->get_channel(5), nullptr);
}

INSTANTIATE_TEST_SUITE_P(absurd_counts, device_count_test,
                         ::testing::Values(max_device_channels + 1, (1u << 24) + 5, 0xFFFFFFFFu),
                         [](const ::testing::TestParamInfo<uint32_t>& p) {
                           return "channels_" + std::to_string(p.param);
                         });

TEST_F(board_test, a_device_of_the_most_channels_a_board_may_have_is_used) {
  // Large, but sound: every channel is built.
  engine* e = start({{1, 1, 0}, {max_device_channels, 1, 0}});
  EXPECT_EQ(e->get_info()->channel_count, max_device_channels + 1);
}

// --- received lengths -------------------------------------------------------

struct misreport_case {
  const char* name;
  uint32_t written;   // bytes the board wrote into the block
  uint32_t reported;  // the length it reported
  bool last_block;    // the block is the ring's last, right before the channel's end
  friend void PrintTo(const misreport_case& m, std::ostream* os) { *os << m.name; }
};

class received_length_test : public channel_board_test,
                             public ::testing::WithParamInterface<misreport_case> {};

TEST_P(received_length_test, a_length_beyond_the_block_reaches_on_audio_as_the_block) {
  const misreport_case& m = GetParam();
  recording_listener heard;
  c->set_listener(&heard);
  ASSERT_EQ(c->dial("7"), 0u);
  void* call = last_created_call();
  c->enable_streaming();
  const std::vector<char> quiet(160, 'q');
  if (m.last_block) {
    // Each event receives one block while nothing is queued to send.
    for (uint32_t i = 0; i < virelo::telephonic::receive_ring_blocks - 1; ++i) {
      dssdk_sim::queue_receive(call, quiet.data(), 160);
      dssdk_sim::fire(11, ctx(c));
    }
    ASSERT_EQ(imp(c)->get_receive_index(), virelo::telephonic::receive_ring_blocks - 1);
  }
  const std::vector<char> sent(m.written, 'x');
  dssdk_sim::queue_receive_misreported(call, sent.data(), m.written, m.reported);
  dssdk_sim::fire(11, ctx(c));
  ASSERT_FALSE(heard.audio_bytes.empty());
  const std::string got = heard.audio_bytes.back();
  ASSERT_EQ(got.size(), 640u) << "clamped to the block";
  EXPECT_EQ(got.substr(0, m.written), std::string(sent.begin(), sent.end()));

  // The next sound block arrives whole.
  const std::vector<char> next(320, 'n');
  dssdk_sim::queue_receive(call, next.data(), 320);
  dssdk_sim::fire(11, ctx(c));
  EXPECT_EQ(heard.audio_bytes.back(), std::string(next.begin(), next.end()));
  c->set_listener(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    misreported, received_length_test,
    ::testing::Values(misreport_case{"one_byte_over", 640, 641, false},
                      misreport_case{"two_blocks", 640, 1280, false},
                      misreport_case{"short_block_long_length", 100, 100000, false},
                      misreport_case{"two_to_the_31", 640, 0x80000000u, false},
                      misreport_case{"all_ones", 640, 0xFFFFFFFFu, false},
                      misreport_case{"all_ones_in_the_last_block", 640, 0xFFFFFFFFu, true},
                      misreport_case{"one_over_in_the_last_block", 640, 641, true}),
    [](const ::testing::TestParamInfo<misreport_case>& p) { return std::string(p.param.name); });

// --- offers of handles the module holds ---------------------------------------

enum class holder { offered_call, dialled_call, registration };

struct held_case {
  const char* name;
  holder held;
  bool idle_channel;  // another channel could take an offered call
  friend void PrintTo(const held_case& h, std::ostream* os) { *os << h.name; }
};

class held_handle_test : public board_test, public ::testing::WithParamInterface<held_case> {
 protected:
  void TearDown() override {
    for (channel* c : table) c->set_listener(nullptr);
    board_test::TearDown();
  }
  std::vector<channel*> table;
  recording_listener heard[2];
};

TEST_P(held_handle_test, an_offer_of_it_is_ignored_and_its_holder_keeps_its_call) {
  const held_case& h = GetParam();
  engine* e = start_channels(h.idle_channel ? 2 : 1);
  for (uint32_t i = 0; i < e->get_info()->channel_count; ++i) {
    table.push_back(e->get_channel(i));
    table.back()->set_listener(&heard[i]);  // every channel would take an offer
  }
  channel* first = table[0];
  // Channel 0 is busy: with the call that is offered again, or a dialled
  // one beside the registration handle.
  void* call = nullptr;
  if (h.held == holder::offered_call) {
    call = dssdk_sim::offer_call();
    ASSERT_TRUE(dssdk_sim::fire(0, call));
  } else {
    ASSERT_EQ(first->dial("7"), 0u);
    call = last_created_call();
  }
  ASSERT_EQ(first->get_state(), state_in_call);
  void* const context = ctx(first);
  void* const offered = h.held == holder::registration ? registration_of(e) : call;
  dssdk_sim::clear_log();

  ASSERT_TRUE(dssdk_sim::fire(0, offered));
  EXPECT_THAT(dssdk_sim::ops(), IsEmpty()) << "no board call on the held handle";
  EXPECT_EQ(ctx(first), context) << "the holder keeps its call";
  if (h.idle_channel) {
    EXPECT_EQ(table[1]->get_state(), state_idle);
  }
  EXPECT_EQ(dssdk_sim::close_count(call), 0u);
  EXPECT_TRUE(dssdk_sim::registered());

  // The call goes on and ends once (the fixture checks it closed once).
  dssdk_sim::fire(4, context);
  dssdk_sim::fire(5, context);
  EXPECT_EQ(dssdk_sim::close_count(call), 1u);
  EXPECT_EQ(first->get_state(), state_idle);
  for (const std::string& line : heard[1].heard()) ADD_FAILURE() << "channel 1 heard " << line;
}

INSTANTIATE_TEST_SUITE_P(
    each_holder, held_handle_test,
    ::testing::Values(held_case{"offered_call_offered_again", holder::offered_call, true},
                      held_case{"offered_call_offered_again_none_idle", holder::offered_call, false},
                      held_case{"dialled_call", holder::dialled_call, true},
                      held_case{"dialled_call_none_idle", holder::dialled_call, false},
                      held_case{"registration_handle", holder::registration, true},
                      held_case{"registration_handle_none_idle", holder::registration, false}),
    [](const ::testing::TestParamInfo<held_case>& p) { return std::string(p.param.name); });

TEST_F(board_test, a_new_offer_is_still_taken_after_a_held_handle_was_refused) {
  engine* e = start_channels(2);
  recording_listener heard[2];
  for (uint32_t i = 0; i < 2; ++i) e->get_channel(i)->set_listener(&heard[i]);
  ASSERT_EQ(e->get_channel(0)->dial("7"), 0u);
  void* dialled = last_created_call();
  dssdk_sim::fire(0, dialled);
  void* fresh = dssdk_sim::offer_call();
  dssdk_sim::fire(0, fresh);
  EXPECT_EQ(dssdk_sim::log().back().op, "DivaAnswer");
  EXPECT_EQ(dssdk_sim::log().back().handle, fresh);
  EXPECT_TRUE(imp(e->get_channel(1))->is_incoming());
  for (uint32_t i = 0; i < 2; ++i) e->get_channel(i)->set_listener(nullptr);
}

// --- a start that ran out of memory -------------------------------------------

// The board's DivaGetLineDeviceInfo for the second device runs out of
// memory (std::bad_alloc from inside the board operation), after the
// registration and the first device's channels.
class failed_start_test : public board_test {};

TEST_F(failed_start_test, the_next_initialize_releases_what_it_left_and_starts_afresh) {
  dssdk_sim::set_line_devices({{2, 1, 0}, {3, 1, 0}});
  int calls = 0;
  dssdk_sim::set_hook("DivaGetLineDeviceInfo", [&calls](const dssdk_sim::board_call&) {
    if (++calls == 2) throw std::bad_alloc();
  });
  engine* e = vx_telephonic_engine_create();
  EXPECT_THROW(e->initialize(), std::bad_alloc);
  dssdk_sim::set_hook("DivaGetLineDeviceInfo", nullptr);
  // Until then the board stays started and registered, as after any start
  // that threw.
  EXPECT_TRUE(dssdk_sim::registered());
  EXPECT_EQ(dssdk_sim::registrations(), 1u);

  // The retry, on a sane board of one device.
  dssdk_sim::set_line_devices({{4, 1, 0}});
  dssdk_sim::clear_log();
  ASSERT_EQ(e->initialize(), 0);
  EXPECT_THAT(dssdk_sim::ops(),
              ElementsAre("DivaUnregister(app1)", "DivaTerminate()", "DivaInitialize()",
                          "DivaRegister(app2, 4, 0, 0, 640)", "DivaGetNumLineDevices(1)",
                          "DivaGetLineDeviceInfo(1, 64)", "DivaListen(app2, 4294967295, 0, 0)"));
  EXPECT_EQ(dssdk_sim::registrations(), dssdk_sim::unregistrations() + 1) << "registered once";
  EXPECT_EQ(e->get_info()->channel_count, 4u);
  EXPECT_NE(e->get_channel(3), nullptr);
  EXPECT_EQ(e->get_channel(4), nullptr) << "nothing of the failed start's table";
}

TEST_F(failed_start_test, an_erase_after_it_releases_the_board_once) {
  dssdk_sim::set_line_devices({{2, 1, 0}});
  dssdk_sim::set_hook("DivaListen", [](const dssdk_sim::board_call&) { throw std::bad_alloc(); });
  engine* e = vx_telephonic_engine_create();
  EXPECT_THROW(e->initialize(), std::bad_alloc);
  dssdk_sim::clear_log();
  vx_telephonic_engine_erase(e);
  EXPECT_THAT(dssdk_sim::ops(), ElementsAre("DivaUnregister(app1)", "DivaTerminate()"));
}

#if !defined(_WIN32)
// Runs body in a child process whose address space is bounded to what it
// uses now plus `spare` bytes; the lines it writes come back as failures.
std::vector<std::string> in_bounded_child(std::size_t spare, void (*body)(std::FILE* out)) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {"no pipe"};
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    std::FILE* out = fdopen(pipe_ends[1], "w");
    unsigned long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) {
      std::fprintf(out, "cannot read /proc/self/statm\n");
    } else {
      rlimit bound{};
      getrlimit(RLIMIT_AS, &bound);
      bound.rlim_cur = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + spare;
      if (setrlimit(RLIMIT_AS, &bound) != 0) {
        std::fprintf(out, "setrlimit failed\n");
      } else {
        try {
          body(out);
        } catch (const std::exception& failure) {
          std::fprintf(out, "threw %s\n", failure.what());
        }
      }
    }
    if (statm != nullptr) std::fclose(statm);
    std::fclose(out);
    _exit(0);
  }
  close(pipe_ends[1]);
  std::vector<std::string> lines;
  std::FILE* in = fdopen(pipe_ends[0], "r");
  char text[512];
  while (in != nullptr && std::fgets(text, sizeof text, in) != nullptr) {
    lines.emplace_back(text);
    if (!lines.back().empty() && lines.back().back() == '\n') lines.back().pop_back();
  }
  if (in != nullptr) std::fclose(in);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    lines.push_back("the child did not end normally");
  return lines;
}

TEST_F(failed_start_test, out_of_memory_in_a_bounded_process_then_a_sane_board_starts_afresh) {
#if defined(VX_TEST_SANITIZED)
  GTEST_SKIP() << "a bounded address space and a sanitizer do not go together";
#else
  const std::vector<std::string> faults = in_bounded_child(256u << 20, [](std::FILE* out) {
    // 100,000 channels on devices of the most a board may have: about 64 GB.
    std::vector<dssdk_sim::line_device> devices(25, dssdk_sim::line_device{4000, 1, 0});
    dssdk_sim::set_line_devices(devices);
    engine* e = vx_telephonic_engine_create();
    bool threw = false;
    try {
      (void)e->initialize();
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    if (!threw) std::fprintf(out, "initialize did not run out of memory\n");
    if (!dssdk_sim::registered()) std::fprintf(out, "not registered after the failed start\n");

    dssdk_sim::set_line_devices({{2, 1, 0}});
    try {
      if (e->initialize() != 0) std::fprintf(out, "the retry did not start\n");
    } catch (const std::bad_alloc&) {
      std::fprintf(out, "the retry ran out of memory too\n");
    }
    if (dssdk_sim::registrations() != dssdk_sim::unregistrations() + 1)
      std::fprintf(out, "registrations %zu, unregistrations %zu\n", dssdk_sim::registrations(),
                   dssdk_sim::unregistrations());
    const virelo::telephonic::engine_info* info = e->get_info();
    if (info == nullptr || info->channel_count != 2)
      std::fprintf(out, "channel count %u, not 2\n", info == nullptr ? 0u : info->channel_count);
    vx_telephonic_engine_erase(e);
    if (dssdk_sim::registered()) std::fprintf(out, "still registered after the erase\n");
    for (const std::string& v : dssdk_sim::violations()) std::fprintf(out, "%s\n", v.c_str());
  });
  EXPECT_THAT(faults, IsEmpty());
#endif
}
#endif

// --- the trace ----------------------------------------------------------------

class board_input_trace_test : public traced_board_test {
 protected:
  void SetUp() override {
    traced_board_test::SetUp();
    if (!IsSkipped()) virelo::board::trace::testing::redirect(path.c_str());
  }
  std::vector<std::string> lines_with(const std::string& part) const { return lines(part); }
};

TEST_F(board_input_trace_test, each_refusal_is_one_line_saying_what_the_board_gave) {
  engine* e = start({{2, 1, 0}, {70000, 1, 0}});
  EXPECT_THAT(lines_with("line device"),
              ElementsAre(HasSubstr("line device 2 refused: channels=70000, more than a device "
                                    "has (4096): not used")));

  recording_listener heard[2];
  for (uint32_t i = 0; i < 2; ++i) e->get_channel(i)->set_listener(&heard[i]);
  channel* c = e->get_channel(0);
  ASSERT_EQ(c->dial("7"), 0u);
  void* call = last_created_call();
  // Misreported on every block: said once for the call.
  dssdk_sim::queue_receive_misreported(call, "abc", 3, 5000, 3);
  for (int i = 0; i < 3; ++i) dssdk_sim::fire(11, ctx(c));
  EXPECT_THAT(lines_with("length refused"),
              ElementsAre(HasSubstr("DivaReceiveData length refused: call=" + hex(call) +
                                    ", length=5000, more than the block of 640: on_audio gets "
                                    "640 (said once per call)")));

  dssdk_sim::fire(0, call);
  dssdk_sim::fire(0, registration_of(e));
  EXPECT_THAT(lines_with("event 0 offered"),
              ElementsAre(HasSubstr("object=" + hex(call) +
                                    " parameter=0 -> ignored: already a call (channel 0)"),
                          HasSubstr("object=" + hex(registration_of(e)) +
                                    " parameter=0 -> ignored: the registration handle")));

  // The next call that misreports gets a line of its own.
  ASSERT_EQ(e->get_channel(1)->dial("8"), 0u);
  void* second = last_created_call();
  dssdk_sim::queue_receive_misreported(second, "abc", 3, 641);
  dssdk_sim::fire(11, ctx(e->get_channel(1)));
  EXPECT_EQ(lines_with("length refused").size(), 2u);
  EXPECT_THAT(lines_with("length refused"), Contains(HasSubstr("call=" + hex(second))));
  for (uint32_t i = 0; i < 2; ++i) e->get_channel(i)->set_listener(nullptr);
}

}  // namespace
}  // namespace vx_test
