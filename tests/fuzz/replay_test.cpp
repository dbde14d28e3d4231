// Replays every input kept in the tree through the fuzz harness, in every
// build: the seed corpus (corpus/) and every input that ever showed a fault
// (regressions/). Each file is one test case, named after the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "harness/session.h"

namespace {

namespace fs = std::filesystem;

struct input_file {
  std::string folder;  // corpus or regressions
  fs::path path;
};

// What gtest prints for a case: the file, not the bytes of the record.
void PrintTo(const input_file& input, std::ostream* out) { *out << input.folder << "/" << input.path.filename().string(); }

std::vector<input_file> inputs_in(const std::string& folder) {
  std::vector<input_file> inputs;
  const fs::path dir = fs::path(VX_DIVA_FUZZ_INPUTS) / folder;
  if (!fs::is_directory(dir)) return inputs;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
    if (entry.path().extension() == ".md") continue;  // a folder's notes
    inputs.push_back({folder, entry.path()});
  }
  std::sort(inputs.begin(), inputs.end(),
            [](const input_file& a, const input_file& b) { return a.path < b.path; });
  return inputs;
}

std::string case_name(const ::testing::TestParamInfo<input_file>& info) {
  std::string name = info.param.path.stem().string();
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

class replay : public ::testing::TestWithParam<input_file> {};

TEST_P(replay, keeps_the_contract) {
  std::ifstream in(GetParam().path, std::ios::binary);
  ASSERT_TRUE(in) << GetParam().path;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<std::string> faults = vx_fuzz::check_input(bytes.data(), bytes.size());
  EXPECT_TRUE(faults.empty()) << GetParam().path.filename() << ": " << ::testing::PrintToString(faults);
}

INSTANTIATE_TEST_SUITE_P(corpus, replay, ::testing::ValuesIn(inputs_in("corpus")), case_name);
INSTANTIATE_TEST_SUITE_P(regressions, replay, ::testing::ValuesIn(inputs_in("regressions")), case_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(replay);

}  // namespace
