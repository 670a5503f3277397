// Runs a fuzz target's LLVMFuzzerTestOneInput over files, without libFuzzer: the ordinary test
// suite replays the seed corpus and the regression inputs this way.
//
//   replay_<target> PATH... [--optional PATH...]
//
// Each PATH is a file or a directory whose files are replayed (names starting with "." are
// skipped). Paths after --optional may be missing; the others must exist, and a directory
// among them must hold at least one input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool replay_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::fprintf(stderr, "replay %s (%zu bytes)\n", file.c_str(), bytes.size());
  // A heap copy of exactly the input's size, as libFuzzer passes it.
  std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool optional = false;
  std::size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--optional") {
      optional = true;
      continue;
    }
    const fs::path path(arg);
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      if (optional) continue;
      std::fprintf(stderr, "missing %s\n", arg.c_str());
      return 1;
    }
    if (!fs::is_directory(path)) {
      if (!replay_file(path)) return 1;
      ++replayed;
      continue;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(path)) {
      if (entry.is_regular_file() && entry.path().filename().string().front() != '.') files.push_back(entry.path());
    }
    if (files.empty() && !optional) {
      std::fprintf(stderr, "no inputs in %s\n", arg.c_str());
      return 1;
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      if (!replay_file(file)) return 1;
      ++replayed;
    }
  }
  std::printf("%zu inputs replayed without a fault\n", replayed);
  return 0;
}
