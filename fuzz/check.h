#pragma once

// What a fuzz target asserts about the code under test. A broken property ends the run with
// abort(), which libFuzzer records as a crash with its input and the replay test reports as a
// failure.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void property_broken(const char* file, int line, const char* condition, std::string_view detail) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, condition);
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(condition, detail)                                                    \
  do {                                                                                   \
    if (!(condition)) ::fuzz::property_broken(__FILE__, __LINE__, #condition, (detail)); \
  } while (false)
