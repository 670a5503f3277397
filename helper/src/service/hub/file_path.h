#pragma once

// Which program paths the start handler may open at all. The service runs as LocalSystem: a
// path that reaches another host makes it authenticate there, and one that reaches a device or
// a pipe lets whoever serves it talk to (or impersonate) the service. Only files on local drives
// are opened; everything else gets the refusal of an unreadable file without being opened.

#include <string_view>

namespace hub {

enum class PathKind {
  local,   // a drive path (X:\..., X:...), a rooted or relative path, or \\?\X:\... and \\.\X:\...
  remote,  // UNC: \\server\share\..., //server/share/..., \\?\UNC\..., \??\UNC\...
  device,  // any other \\.\, \\?\ or \??\ name: pipes, mailslots, volumes, consoles, devices
};

// How Windows takes `path` by its form alone ('/' and '\' alike, as Win32 does), without
// asking the system. DOS device names (CON, NUL, ...) look local here; the system resolves them
// to \\.\ names, so callers classify the full path name as well.
PathKind classify_windows_path(std::wstring_view path);

// The drive letter of a local drive path in any of its forms (X:..., \\?\X:\..., \\.\X:\...,
// \??\X:\...), or 0.
wchar_t windows_drive_letter(std::wstring_view path);

}  // namespace hub
