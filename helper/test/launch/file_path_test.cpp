// Which start paths may be opened at all, by their form: local drive paths only.
#include "service/hub/file_path.h"

#include <gtest/gtest.h>

#include <string>

namespace hub {
namespace {

struct PathCase {
  const wchar_t* path;
  PathKind kind;
  wchar_t drive;  // of the path itself; 0 when it names none
};

const char* name_of(PathKind kind) {
  switch (kind) {
    case PathKind::local:
      return "local";
    case PathKind::remote:
      return "remote";
    case PathKind::device:
      return "device";
  }
  return "?";
}

TEST(ClassifyWindowsPath, OnlyLocalDrivePathsAreLocal) {
  const PathCase cases[] = {
      // Local files, under any spelling the system resolves to a drive.
      {L"C:\\p\\core.exe", PathKind::local, L'C'},
      {L"c:/p/core.exe", PathKind::local, L'C'},
      {L"C:core.exe", PathKind::local, L'C'},
      {L"core.exe", PathKind::local, 0},
      {L"..\\p\\core.exe", PathKind::local, 0},
      {L"\\p\\core.exe", PathKind::local, 0},
      {L"/p/core.exe", PathKind::local, 0},
      {L"\\\\?\\C:\\long\\core.exe", PathKind::local, L'C'},
      {L"//?/z:/long/core.exe", PathKind::local, L'Z'},
      {L"\\\\.\\C:\\p\\core.exe", PathKind::local, L'C'},
      {L"\\??\\C:\\p\\core.exe", PathKind::local, L'C'},
      {L"CON", PathKind::local, 0},  // a DOS device name: the full path name (\\.\CON) tells
      {L"", PathKind::local, 0},
      // Another host: any connection attempt would authenticate as the service.
      {L"\\\\server\\share\\core.exe", PathKind::remote, 0},
      {L"//server/share/core.exe", PathKind::remote, 0},
      {L"\\/server\\share\\core.exe", PathKind::remote, 0},
      {L"\\\\localhost\\pipe\\x", PathKind::remote, 0},
      {L"\\\\127.0.0.1\\c$\\core.exe", PathKind::remote, 0},
      {L"\\\\?\\UNC\\server\\share\\core.exe", PathKind::remote, 0},
      {L"\\\\?\\unc/server/share", PathKind::remote, 0},
      {L"\\\\.\\UNC\\server\\share\\core.exe", PathKind::remote, 0},
      {L"\\??\\UNC\\server\\share\\core.exe", PathKind::remote, 0},
      {L"\\\\..\\share", PathKind::remote, 0},
      {L"\\\\?x\\share", PathKind::remote, 0},
      // Device namespaces: pipes, mailslots, volumes, consoles, devices.
      {L"\\\\.\\pipe\\x", PathKind::device, 0},
      {L"//./pipe/x", PathKind::device, 0},
      {L"\\\\?\\pipe\\x", PathKind::device, 0},
      {L"\\??\\pipe\\x", PathKind::device, 0},
      {L"\\\\.\\mailslot\\x", PathKind::device, 0},
      {L"\\\\.\\NUL", PathKind::device, 0},
      {L"\\\\.\\CON", PathKind::device, 0},
      {L"\\\\.\\C:", PathKind::device, 0},  // the volume itself
      {L"\\\\?\\C:", PathKind::device, 0},
      {L"\\\\.\\PhysicalDrive0", PathKind::device, 0},
      {L"\\\\?\\Volume{12345678-0000-0000-0000-000000000000}\\core.exe", PathKind::device, 0},
      {L"\\\\?\\GLOBALROOT\\Device\\NamedPipe\\x", PathKind::device, 0},
      {L"\\\\.\\UNCX\\x", PathKind::device, 0},
      {L"\\\\.", PathKind::device, 0},
      {L"\\\\?\\", PathKind::device, 0},
  };
  for (const PathCase& c : cases) {
    std::string shown;
    for (const wchar_t* p = c.path; *p; ++p) shown += static_cast<char>(*p);
    EXPECT_STREQ(name_of(classify_windows_path(c.path)), name_of(c.kind)) << shown;
    EXPECT_EQ(windows_drive_letter(c.path), c.drive) << shown;
  }
}

}  // namespace
}  // namespace hub
