// A board test whose module trace goes to a file of its own (one per test
// case: CTest runs the cases side by side), read back line by line.
#ifndef VX_DIVA_TESTS_TELEPHONIC_TRACE_FIXTURE_H
#define VX_DIVA_TESTS_TELEPHONIC_TRACE_FIXTURE_H

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "board/trace.h"
#include "board_fixture.h"

namespace vx_test {

class traced_board_test : public board_test {
 protected:
  void SetUp() override {
#if defined(VX_DIVA_TRACE_COMPILED_OUT)
    GTEST_SKIP() << "the trace is compiled out of this build";
#endif
    board_test::SetUp();
    path = ::testing::TempDir() + "vx_diva_trace_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    std::remove(path.c_str());
  }
  void TearDown() override {
    virelo::board::trace::testing::redirect(nullptr);
    std::remove(path.c_str());
    board_test::TearDown();
  }

  // Every line of the trace file, or those holding part.
  std::vector<std::string> lines(const std::string& part = "") const {
    std::vector<std::string> found;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);)
      if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
  }

  // A pointer as the trace writes it.
  static std::string hex(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, VX_DIVA_TRACE_POINTER, virelo::board::trace::hex(p));
    return text;
  }

  std::string path;
};

}  // namespace vx_test

#endif
