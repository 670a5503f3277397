// Each line below is a warning or an error under MSVC with the Windows SDK; the MSVC-mode check
// must report every one (check.cmake, WHAT=selftest, names the diagnostics it expects).
#include <algorithm>
#include <string>

#include <windows.h>

int Length(const std::string& text) {
  return text.size();  // C4267: size_t to int
}

int Larger(int a, int b) {
  return std::max(a, b);  // the SDK's max macro, without NOMINMAX
}

int Shadowed(int value) {
  int total = value;
  {
    int total = 2;  // C4456: hides the outer total
    value += total;
  }
  return total + value;
}
