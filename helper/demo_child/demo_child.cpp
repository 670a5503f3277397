// The demonstration child: the program a fresh checkout's launcher is allowed to start.
// It runs until it is stopped, so a full start/stop cycle can be shown and tested.
#include <chrono>
#include <thread>

int main() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
