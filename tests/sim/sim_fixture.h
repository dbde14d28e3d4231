// Shared set-up of the simulator tests: a clean simulator per test and an
// event callback that records what it is given.
#ifndef VX_DIVA_TESTS_SIM_SIM_FIXTURE_H
#define VX_DIVA_TESTS_SIM_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "board/dssdk.h"
#include "sim/dssdk_sim.h"

namespace sim_test {

struct event_seen {
  void* context;
  int32_t event;
  void* object;
  uint32_t parameter;
  std::thread::id thread;
};

// Every event the callback below received, in order.
class event_recorder {
 public:
  static event_recorder& instance() {
    static event_recorder recorder;
    return recorder;
  }

  // The event callback given to DivaRegister; records on the thread that fires.
  static void callback(void* context, int32_t event, void* object, uint32_t parameter) {
    auto& self = instance();
    std::lock_guard<std::mutex> lock(self.mutex_);
    self.events_.push_back({context, event, object, parameter, std::this_thread::get_id()});
  }

  std::vector<event_seen> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<event_seen> events_;
};

class SimTest : public ::testing::Test {
 protected:
  // The board started, as the module starts it before anything else (the
  // board refuses a registration before DivaInitialize); the log and the
  // counts begin after it.
  void SetUp() override {
    dssdk_sim::reset();
    ASSERT_EQ(DivaInitialize(), 0u);
    dssdk_sim::clear_log();
    event_recorder::instance().clear();
  }
  void TearDown() override { dssdk_sim::reset(); }

  // Forgets everything and starts the board again, the log empty.
  static void restart() {
    dssdk_sim::reset();
    EXPECT_EQ(DivaInitialize(), 0u);
    dssdk_sim::clear_log();
  }

 public:
  // A registered app whose events go to event_recorder with `context`.
  DivaAppHandle register_app(void* context = nullptr) {
    DivaAppHandle app = nullptr;
    EXPECT_EQ(DivaRegister(&app, 4, &event_recorder::callback, context, 0, 0, 640), 0u);
    return app;
  }

  DivaCallHandle create_call(DivaAppHandle app, void* context = nullptr) {
    DivaCallHandle call = nullptr;
    EXPECT_EQ(DivaCreateCall(app, context, &call), 0u);
    return call;
  }
};

}  // namespace sim_test

#endif
