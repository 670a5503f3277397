// Windows only, against wine's real files and processes: the digest's hold on the file,
// and paths beyond 260 characters.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "launch/support.h"
#include "platform/win32/utf16.h"
#include "service/hub/launch.h"
#include "service/hub/win32/win32_process.h"

namespace hub::win32 {
namespace {

using namespace launch_test;
using platform::to_utf16;
using platform::to_utf8;

// Several tests write the three bytes abc under some path and expect this digest back, or an empty
// one where the file must not be read. The hold is tested by try_to_change, which plays another
// party while the digest's file object lives and again after its release. MeddlingSystem runs the
// same attempts inside a start, just before the process is created. The remaining tests vary the
// path: nested far beyond MAX_PATH, naming pipes, mailslots, devices or other hosts, or spelling a
// local file through a device prefix.
const char* const kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// What another writer, deleter and renamer get for the file: 0 when the attempt worked.
struct Attempts {
  DWORD write = 0;
  DWORD remove = 0;
  DWORD rename = 0;
};

// The file must exist. A write open changes nothing and a rename is undone, but an unheld file is
// gone afterwards, so a second call needs a new file.
Attempts try_to_change(const std::wstring& path) {
  Attempts result;
  // Shares everything, so a sharing violation can only come from what the other handle refuses to
  // share.
  const HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (writer == INVALID_HANDLE_VALUE) {
    result.write = GetLastError();
  } else {
    CloseHandle(writer);
  }
  const std::wstring moved = path + L".moved";
  if (!MoveFileW(path.c_str(), moved.c_str())) {
    result.rename = GetLastError();
  } else {
    // Moves the file back, or the delete below would fail for want of a file and look like a hold.
    MoveFileW(moved.c_str(), path.c_str());
  }
  // Last, since it succeeds for good once nothing holds the file.
  if (!DeleteFileW(path.c_str())) result.remove = GetLastError();
  return result;
}

TEST(HeldFile, OthersCannotWriteDeleteOrRenameUntilReleased) {
  TempDir dir;
  const std::string path = dir.file("held.bin");
  write_file(path, "abc");
  Win32ProcessSystem system;
  FileDigest digest = system.file_sha256(path);
  ASSERT_EQ(digest.hex, kAbc);

  // A second reader is fine.
  const HANDLE reader =
      CreateFileW(to_utf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // This reader shares reading only, so its success also shows that the holder has no write or
  // delete access of its own.
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  // Closed before the attempts, since this handle would cause the same violations and hide a
  // missing hold.
  CloseHandle(reader);

  const Attempts held = try_to_change(to_utf16(path));
  EXPECT_EQ(held.write, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(held.rename, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(held.remove, static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  // The only change between the two rounds, so the different results are down to the file object
  // alone.
  digest.file.reset();
  const Attempts released = try_to_change(to_utf16(path));
  EXPECT_EQ(released.write, 0u);
  EXPECT_EQ(released.rename, 0u);
  EXPECT_EQ(released.remove, 0u);
}

TEST(HeldFile, FileOpenForWritingElsewhereIsUnreadable) {
  TempDir dir;
  const std::string path = dir.file("busy.bin");
  write_file(path, "abc");
  // Shares reading and writing, so a reader that tolerates writers could open the file. The empty
  // digest shows that file_sha256 does not share writing.
  const HANDLE writer = CreateFileW(to_utf16(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  Win32ProcessSystem system;
  FileDigest digest = system.file_sha256(path);
  EXPECT_EQ(digest.hex, "");
  EXPECT_EQ(digest.file, nullptr);
  CloseHandle(writer);
  // The same system reads the file once the writer is gone; the failure leaves nothing behind.
  EXPECT_EQ(system.file_sha256(path).hex, kAbc);
}

// The real system, but each creation first lets another party try to change the program.
class MeddlingSystem final : public ProcessSystem {
 public:
  FileDigest file_sha256(const std::string& path) override { return real.file_sha256(path); }
  SpawnResult spawn_child_process(const std::string& path, const std::string& arg) override {
    // Runs after handle_start has checked the digest and before the process exists. Were the file
    // not held, the delete would work and the creation below would find no program.
    during_creation = try_to_change(to_utf16(path));
    return real.spawn_child_process(path, arg);
  }
  Win32ProcessSystem real;
  Attempts during_creation;
};

TEST(HeldFile, ProgramStaysHeldUntilItsProcessIsCreated) {
  const std::string probe = probe_program();
  ASSERT_FALSE(probe.empty()) << "LAUNCH_PROBE names the probe program";
  TempDir dir;
  TempDir records;
  send_probe_records_to(records.path());
  const std::string program = dir.file("program.exe");
  // Works on a copy, because the attempts would rename or delete the probe itself if the hold
  // failed.
  fs::copy_file(probe, program);

  MeddlingSystem system;
  ChildSlot slot;
  // The file object in this temporary is released at the end of the statement, so the hold seen
  // later is the one handle_start takes.
  const std::string expected = system.file_sha256(program).hex;
  ASSERT_EQ(handle_start(StartParams{program, "x"}, system, slot, expected), "");
  EXPECT_EQ(system.during_creation.write, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(system.during_creation.rename, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(system.during_creation.remove, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  const auto records_seen = wait_for_records(records.path(), 1);
  ASSERT_EQ(records_seen.size(), 1u);
  EXPECT_EQ(records_seen[0].argv.at(0), program);
  // Ends the child before the folder is removed, as Windows does not delete the file of a running
  // program.
  EXPECT_EQ(handle_stop(slot), "");
}

// ---- paths beyond 260 characters ----------------------------------------------------------

class LongPath : public testing::Test {
 protected:
  void SetUp() override {
    // Six folders of 60 characters: well past MAX_PATH, made through \\?\ names.
    std::wstring folder = L"\\\\?\\" + root.path().wstring();
    for (int i = 0; i < 6; ++i) {
      // For i = 0 this is 58 times a, then 0 and x: 60 characters. With separators the six folders
      // add 366 to the root's length.
      folder += L"\\" + std::wstring(58, static_cast<wchar_t>(L'a' + i)) + std::to_wstring(i) + L"x";
      ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    }
    deep = folder.substr(4);  // without \\?\ again
    // The + 1 skips the separator; a leading backslash would make the path start from the root of
    // the drive.
    relative = deep.substr(root.path().wstring().size() + 1);
    ASSERT_GT(deep.size(), 400u);
  }
  void TearDown() override {
    // remove_all cannot reach that deep on every runtime: take it apart with \\?\ names.
    DeleteFileW((L"\\\\?\\" + deep + L"\\file.bin").c_str());
    // Walks from the deepest folder upwards, cutting one name each turn, because only empty
    // folders can be removed. It ends at the root, which TempDir removes.
    for (std::wstring folder = deep; folder.size() > root.path().wstring().size();
         folder = folder.substr(0, folder.rfind(L'\\'))) {
      RemoveDirectoryW((L"\\\\?\\" + folder).c_str());
    }
  }
  void write_deep(const std::wstring& name, const std::string& contents) {
    const HANDLE file =
        CreateFileW((L"\\\\?\\" + deep + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr);
    // Must be closed before the file is hashed, since file_sha256 cannot read a file that is open
    // for writing.
    CloseHandle(file);
  }

  TempDir root;
  std::wstring deep;
  std::wstring relative;
};

TEST_F(LongPath, AbsoluteRelativeAndUnnormalisedPathsAreRead) {
  write_deep(L"file.bin", "abc");
  Win32ProcessSystem system;
  EXPECT_EQ(system.file_sha256(to_utf8(deep + L"\\file.bin")).hex, kAbc);

  const fs::path previous = fs::current_path();
  fs::current_path(root.path());
  // Relative, with '/' separators and a detour through '..': what \\?\ would not resolve.
  std::wstring detour = relative;
  const std::size_t first = detour.find(L'\\');
  // With A as the first folder, A\B becomes A\.\..\A\B: the dot stays in A, the two dots leave it,
  // and A is entered again, so the path still names the same file.
  detour.insert(first, L"\\.\\..\\" + detour.substr(0, first));
  for (wchar_t& c : detour) c = c == L'\\' ? L'/' : c;
  const std::string digest = system.file_sha256(to_utf8(detour + L"/file.bin")).hex;
  const std::string missing = system.file_sha256(to_utf8(relative + L"\\nothing.bin")).hex;
  // Restored before the fixture is destroyed, as Windows does not remove a folder that is a
  // process's current directory.
  fs::current_path(previous);
  EXPECT_EQ(digest, kAbc);
  EXPECT_EQ(missing, "");
}

// ---- what a start may open ----------------------------------------------------------------

// A named pipe served here and never written to; it records whether any client connected.
class ServedPipe {
 public:
  explicit ServedPipe(const std::wstring& name)
      : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        pipe_(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE,
                               PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr)) {
    // The event has to be in place before the connect, which signals it when a client arrives. It
    // is manual-reset, so a connection stays visible however often connected() looks.
    overlapped_.hEvent = event_;
    // An overlapped connect with no client yet returns zero with ERROR_IO_PENDING; another error
    // means the pipe is not waiting.
    if (!ConnectNamedPipe(pipe_, &overlapped_)) waiting_ = GetLastError() == ERROR_IO_PENDING;
  }
  // Not copyable: it owns two handles, and the pending connect keeps the address of overlapped_.
  ServedPipe(const ServedPipe&) = delete;
  ServedPipe& operator=(const ServedPipe&) = delete;
  ~ServedPipe() {
    // Withdraws the pending connect, which refers to overlapped_, before that member goes away.
    CancelIo(pipe_);
    CloseHandle(pipe_);
    CloseHandle(event_);
  }
  bool listening() const { return pipe_ != INVALID_HANDLE_VALUE && waiting_; }
  bool connected() const { return WaitForSingleObject(event_, 0) == WAIT_OBJECT_0; }

 private:
  HANDLE event_;
  HANDLE pipe_;
  OVERLAPPED overlapped_{};
  bool waiting_ = false;
};

TEST(OnlyLocalDiskFiles, PipesMailslotsDevicesAndOtherHostsGetNoDigest) {
  const std::wstring pipe_name = L"\\\\.\\pipe\\launch-test-" + std::to_wstring(GetCurrentProcessId());
  ServedPipe pipe(pipe_name);
  // Without a waiting pipe, the final check that nobody connected would prove nothing.
  ASSERT_TRUE(pipe.listening());
  const std::wstring mailslot_name = L"\\\\.\\mailslot\\launch-test-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE mailslot = CreateMailslotW(mailslot_name.c_str(), 0, 0, nullptr);
  ASSERT_NE(mailslot, INVALID_HANDLE_VALUE);
  const std::wstring pipe_leaf = pipe_name.substr(pipe_name.rfind(L'\\') + 1);

  // The first entries spell the one served pipe in different ways: with slashes, other prefixes,
  // and as a share of this machine. Then come the mailslot, device names with and without a
  // prefix, a bare volume, and shares on another host.
  const std::wstring paths[] = {
      pipe_name,
      L"//./pipe/" + pipe_leaf,
      L"\\\\?\\pipe\\" + pipe_leaf,
      L"\\??\\pipe\\" + pipe_leaf,
      L"\\\\localhost\\pipe\\" + pipe_leaf,
      L"\\\\127.0.0.1\\pipe\\" + pipe_leaf,
      mailslot_name,
      L"\\\\.\\NUL",
      L"NUL",
      L"CON",
      L"CONIN$",
      L"\\\\.\\C:",
      L"\\\\server\\share\\core.exe",
      L"//server/share/core.exe",
      L"\\\\?\\UNC\\server\\share\\core.exe",
  };
  Win32ProcessSystem system;
  for (const std::wstring& path : paths) {
    FileDigest digest = system.file_sha256(to_utf8(path));
    EXPECT_EQ(digest.hex, "") << to_utf8(path);
    EXPECT_EQ(digest.file, nullptr) << to_utf8(path);
  }
  // Never opened: the pipe's server saw no client, so it could not impersonate the caller.
  EXPECT_FALSE(pipe.connected());
  CloseHandle(mailslot);
}

TEST(OnlyLocalDiskFiles, LocalFilesUnderDeviceNamespaceDrivePathsAreRead) {
  TempDir dir;
  const std::string path = dir.file("plain.bin");
  write_file(path, "abc");
  // The prefixes below need a full path with a drive, since Windows does not resolve a relative
  // one behind them.
  const std::wstring full = fs::absolute(to_utf16(path)).wstring();
  Win32ProcessSystem system;
  for (const std::wstring& name : {full, L"\\\\?\\" + full, L"\\\\.\\" + full}) {
    EXPECT_EQ(system.file_sha256(to_utf8(name)).hex, kAbc) << to_utf8(name);
  }
}

}  // namespace
}  // namespace hub::win32
