#include "service/hub/file_path.h"

namespace hub {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

wchar_t upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// "X:" followed by a separator: a drive's root and what lies below it.
bool is_drive_root_path(std::wstring_view rest) {
  return rest.size() >= 3 && is_letter(rest[0]) && rest[1] == L':' && is_separator(rest[2]);
}

// "UNC" alone or followed by a separator, in any case.
bool is_unc_word(std::wstring_view rest) {
  return rest.size() >= 3 && upper(rest[0]) == L'U' && upper(rest[1]) == L'N' && upper(rest[2]) == L'C' &&
         (rest.size() == 3 || is_separator(rest[3]));
}

// The part after a \\?\, \\.\ or \??\ prefix (any separators), or nothing when there is none.
bool device_namespace_rest(std::wstring_view path, std::wstring_view& rest) {
  if (path.size() < 3 || !is_separator(path[0])) return false;
  const bool dos_device = is_separator(path[1]) && (path[2] == L'?' || path[2] == L'.');
  const bool nt_prefix = path[1] == L'?' && path[2] == L'?';
  if (!dos_device && !nt_prefix) return false;
  if (path.size() > 3 && !is_separator(path[3])) return false;
  rest = path.size() > 4 ? path.substr(4) : std::wstring_view();
  return true;
}

}  // namespace

PathKind classify_windows_path(std::wstring_view path) {
  std::wstring_view rest;
  if (device_namespace_rest(path, rest)) {
    if (is_drive_root_path(rest)) return PathKind::local;
    if (is_unc_word(rest)) return PathKind::remote;
    return PathKind::device;
  }
  // Two leading separators and anything else: \\server\share (\\.x and \\?x included).
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return PathKind::remote;
  return PathKind::local;
}

wchar_t windows_drive_letter(std::wstring_view path) {
  std::wstring_view rest = path;
  if (device_namespace_rest(path, rest) && !is_drive_root_path(rest)) return 0;
  if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == L':') return upper(rest[0]);
  return 0;
}

}  // namespace hub
