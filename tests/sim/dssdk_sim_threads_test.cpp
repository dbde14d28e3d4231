// The simulator used from many threads at once: calls made, used and closed
// while events are fired and the log is read.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board/dssdk.h"
#include "sim/dssdk_sim.h"
#include "tests/sim/sim_fixture.h"

namespace sim_test {
namespace {

namespace sim = dssdk_sim;

// Six threads create, use and close their own calls while two others answer offered ones, and a
// firer and an inspector run alongside until those eight have been joined. The call threads share
// no lock here; they meet only in the simulator and the atomic counters. Once all have stopped,
// exact totals of closes, names, events and log entries show whether anything was lost or doubled.
std::atomic<int> events_delivered{0};

// Counts events; runs on whichever thread fires.
void counting_callback(void*, int32_t, void*, uint32_t) { events_delivered.fetch_add(1); }

TEST_F(SimTest, ConcurrentCallsEventsAndInspectionStayConsistent) {
  constexpr int workers = 6;
  constexpr int answerers = 2;
  constexpr int rounds = 150;
  events_delivered = 0;

  DivaAppHandle app = nullptr;
  ASSERT_EQ(DivaRegister(&app, 4, &counting_callback, nullptr, 0, 0, 640), 0u);
  // Every send fires "block sent" from inside the hook, as the board's event
  // thread might while the module is still in DivaSendData.
  sim::set_hook("DivaSendData", [](const sim::board_call& entry) { sim::fire(12, entry.handle); });

  std::atomic<bool> stop{false};
  std::atomic<int> fired{0};
  // Sized before any thread starts, so each thread appends only to its own inner vector and needs
  // no lock.
  std::vector<std::vector<void*>> made(workers + answerers);
  std::vector<std::thread> threads;

  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      char block[160];
      // Worker 0 fills with 'a' and worker 5 with 'f', so audio crossing between workers' calls
      // fails the memcmp below.
      std::memset(block, 'a' + w, sizeof block);
      const uint32_t value = 5;
      for (int i = 0; i < rounds; ++i) {
        DivaCallHandle call = nullptr;
        ASSERT_EQ(DivaCreateCall(app, &made[w], &call), 0u);
        made[w].push_back(call);
        DivaSetCallProperties(call, 113, &value, 4);
        DivaDial(call, "123");
        sim::queue_receive(call, block, sizeof block);
        char buffer[640];
        uint32_t length = 0;
        DivaReceiveData(call, buffer, sizeof buffer, &length);
        EXPECT_EQ(length, sizeof block);
        EXPECT_EQ(std::memcmp(buffer, block, sizeof block), 0);
        DivaSendData(call, block, sizeof block, 0);
        DivaCloseCall(call);
      }
    });
  }
  for (int a = 0; a < answerers; ++a) {
    threads.emplace_back([&, a] {
      for (int i = 0; i < rounds; ++i) {
        DivaCallHandle call = sim::offer_call();
        made[workers + a].push_back(call);
        sim::fire(0, call);
        DivaAnswer(call, nullptr, 0);
        DivaCloseCall(call);
      }
    });
  }
  std::thread firer([&] {
    while (!stop) {
      // Only fires that return true are counted, to match the callback's total at the end.
      if (sim::fire(11, nullptr)) fired.fetch_add(1);
    }
  });
  std::thread inspector([&] {
    while (!stop) {
      const auto lines = sim::ops_since(sim::log_size() / 2);
      for (const auto& line : lines) EXPECT_EQ(line.find('?'), std::string::npos) << line;
      EXPECT_TRUE(sim::violations().empty());
      sim::open_calls();
    }
  });
  for (auto& t : threads) t.join();
  // Set only after the call threads are joined, so firing and inspection span their whole run;
  // without it the next two joins would never return.
  stop = true;
  firer.join();
  inspector.join();

  EXPECT_TRUE(sim::violations().empty());
  EXPECT_EQ(sim::open_calls(), 0u);
  std::set<std::string> names;
  for (const auto& calls : made) {
    for (void* call : calls) {
      EXPECT_EQ(sim::close_count(call), 1u);
      names.insert(sim::name(call));
    }
  }
  // (6 + 2) * 150 = 1200 calls, so the names must be distinct and include "call1200".
  const std::size_t total = (workers + answerers) * rounds;
  EXPECT_EQ(names.size(), total);
  EXPECT_EQ(names.count("call" + std::to_string(total)), 1u);
  EXPECT_EQ(events_delivered.load(), workers * rounds + answerers * rounds + fired.load());
  // One registration, six operations per worker round and two per answerer round: 1 + 5400 + 600 =
  // 6001.
  EXPECT_EQ(sim::log_size(), 1 + workers * rounds * 6u + answerers * rounds * 2u);

  DivaUnregister(app);
  EXPECT_FALSE(sim::fire(11, nullptr));
}

}  // namespace
}  // namespace sim_test
