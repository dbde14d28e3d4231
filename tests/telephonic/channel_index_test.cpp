// The dispatcher's index of channels by address: every channel found at its
// place in the table, anything else not found, for table sizes and address
// strides like those of real channel tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "telephonic/channel_index.h"

namespace {

struct index_case {
  std::size_t channels;
  uintptr_t stride;  // bytes between neighbouring channel addresses
};

class channel_index_test : public ::testing::TestWithParam<index_case> {};

TEST_P(channel_index_test, finds_every_channel_and_nothing_else) {
  const index_case c = GetParam();
  const uintptr_t base = 0x7f0000001010u;
  std::vector<const void*> addresses;
  for (std::size_t i = 0; i < c.channels; ++i)
    addresses.push_back(reinterpret_cast<const void*>(base + i * c.stride));
  virelo::telephonic::channel_index index;
  index.build(addresses);
  for (std::size_t i = 0; i < c.channels; ++i) ASSERT_EQ(index.find(addresses[i]), int64_t(i));
  EXPECT_EQ(index.find(nullptr), -1);
  EXPECT_EQ(index.find(reinterpret_cast<const void*>(base + 8)), -1) << "inside a channel";
  EXPECT_EQ(index.find(reinterpret_cast<const void*>(base - c.stride)), -1);
  EXPECT_EQ(index.find(reinterpret_cast<const void*>(base + c.channels * c.stride)), -1);
  index.clear();
  EXPECT_EQ(index.find(addresses[0]), -1);
}

INSTANTIATE_TEST_SUITE_P(
    tables, channel_index_test,
    ::testing::Values(index_case{1, 0x1000}, index_case{2, 0x1000}, index_case{60, 0xa1000},
                      index_case{120, 0xa1000}, index_case{480, 0xa1000},
                      index_case{1000, 0x40}),
    [](const ::testing::TestParamInfo<index_case>& info) {
      return std::to_string(info.param.channels) + "_channels";
    });

TEST(channel_index_empty_test, an_empty_table_finds_nothing) {
  virelo::telephonic::channel_index index;
  int anything = 0;
  EXPECT_EQ(index.find(&anything), -1);
  index.build({});
  EXPECT_EQ(index.find(&anything), -1);
}

}  // namespace
