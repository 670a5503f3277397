// Many overlapping starts and stops against real processes: afterwards at most one child
// runs, it is the recorded one, and no handle or descriptor is left behind.
#ifdef _WIN32
#include <windows.h>
#include <winternl.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "launch/support.h"
#include "service/hub/launch.h"

namespace hub {
namespace {

using namespace launch_test;

#ifdef _WIN32
// The kernel type of a handle ("Process", "File", ...), or empty.
std::wstring handle_type(HANDLE handle) {
  alignas(8) unsigned char buffer[1024];
  ULONG length = 0;
  if (NtQueryObject(handle, ObjectTypeInformation, buffer, sizeof buffer, &length) != 0) return {};
  const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
  return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
}
#endif

// Open handles of the kinds launching makes: processes, threads and files. (Runtimes create
// events and the like lazily, on first contention, and keep them.)
std::size_t open_handles() {
#ifdef _WIN32
  // wine's GetProcessHandleCount always says 0: look at every handle value instead.
  std::size_t count = 0;
  for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
    const HANDLE handle = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (!GetHandleInformation(handle, &flags)) continue;
    const std::wstring type = handle_type(handle);
    if (type == L"Process" || type == L"Thread" || type == L"File") ++count;
  }
  return count;
#else
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
#endif
}

// Six threads of interleaved starts and stops; afterwards at most the recorded child runs.
void overlapping_round(ChildSlot& slot, const std::function<std::string(const std::string&)>& start) {
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 12; ++i) {
        if ((i + t) % 4 == 3) {
          EXPECT_EQ(handle_stop(slot), "");
        } else {
          // Under load wine now and then fails a creation ("Internal error. (os error 1359)"):
          // a reply like any creation failure, and the slot must stay sound all the same.
          const std::string reply = start("thread " + std::to_string(t) + " round " + std::to_string(i));
          EXPECT_TRUE(reply.empty() || reply.find(" (os error ") != std::string::npos) << reply;
          if (reply.empty()) ++started;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_GT(started, 0);

  const auto children = own_children();
  EXPECT_LE(children.size(), 1u);
  EXPECT_EQ(children.size(), slot.lock().occupied() ? 1u : 0u);
  EXPECT_EQ(handle_stop(slot), "");
  const auto left = own_children();
  EXPECT_TRUE(left.empty());
  // Should a child have escaped the slot, do not leave it running.
  for (std::uint32_t pid : left) end_process(pid);
}

TEST(OverlappingStarts, LeaveAtMostTheRecordedChildAndNoHandles) {
  const std::string probe = probe_program();
  ASSERT_FALSE(probe.empty()) << "LAUNCH_PROBE names the probe program";
  auto system = make_os_process_system();
  ChildSlot slot;
  TempDir records;
  send_probe_records_to(records.path());
  const std::string expected = system->file_sha256(probe).hex;
  auto start = [&](const std::string& arg) { return handle_start(StartParams{probe, arg}, *system, slot, expected); };

  // The first round also lets the runtime make what it keeps once per process (the first
  // threads leave handles of their own): compare the second round with the first.
  overlapping_round(slot, start);
  const std::size_t handles_before = open_handles();
  overlapping_round(slot, start);
  EXPECT_EQ(open_handles(), handles_before);
}

}  // namespace
}  // namespace hub
