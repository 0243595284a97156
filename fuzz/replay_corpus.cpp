// Runs a fuzz target over every file of its corpus, as an ordinary test.
//
// The target's source defines LLVMFuzzerTestOneInput (and LLVMFuzzerInitialize when it keeps
// state between inputs), exactly as libFuzzer calls them; a crash, an abort or a failed check
// in any input fails the test, and the file that did it is named.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

TEST(FuzzCorpus, EveryInputRunsCleanly) {
  const std::filesystem::path folder = QUVO_FUZZ_CORPUS;
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  std::vector<std::filesystem::path> files;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no inputs in " << folder;

  if (LLVMFuzzerInitialize) {
    int argc = 0;
    char **argv = nullptr;
    LLVMFuzzerInitialize(&argc, &argv);
  }
  for (const auto &file : files) {
    SCOPED_TRACE(file.filename().string());
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
  }
  RecordProperty("inputs", static_cast<int>(files.size()));
}

}  // namespace
