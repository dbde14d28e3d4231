// The installed loader header's failures: the exception names the file and
// carries the system's reason, and a module lacking an entry point is not
// half loaded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "vx_diva/exports/module_loader.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The message of what `load` throws, or "" when it throws nothing.
template <typename F>
std::string thrown(F load) {
  try {
    load();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(module_loader, a_missing_file_is_named_with_the_loaders_reason) {
  const std::string message = thrown([] { vx_diva_module module("no_such_module_here"); });
  EXPECT_THAT(message, StartsWith("cannot load no_such_module_here: "));
#if !defined(_WIN32)
  // dlerror()'s own text, which names the file again and says why.
  EXPECT_THAT(message, HasSubstr("no_such_module_here: cannot open shared object file"));
#endif
}

TEST(module_loader, a_library_without_the_entry_points_is_refused) {
#if defined(_WIN32)
  const char* board = "dssdk.dll";
#else
  const char* board = "libdssdk.so";
#endif
  const std::string message = thrown([board] { vx_diva_module module(board); });
  EXPECT_THAT(message, StartsWith(std::string("no entry point vx_telephonic_engine_create in ") +
                                  board + ": "));
#if !defined(_WIN32)
  EXPECT_THAT(message, HasSubstr("undefined symbol: vx_telephonic_engine_create"));
#endif
}

TEST(module_loader, opens_the_module_by_its_runtime_name) {
  vx_diva_module module;
  ASSERT_NE(module.create, nullptr);
  EXPECT_STREQ(module.error_string(), "");
}

}  // namespace
