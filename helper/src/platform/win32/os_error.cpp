/*
 * Turns Win32 error codes into UTF-8 text and writes UTF-8 to standard error. os_error_text builds
 * on system_message, which falls back to a text of its own when the system has none, so a caller
 * gets a description either way.
 */
#include "platform/os_error.h"

#include <windows.h>

#include <cstdint>

#include "platform/win32/utf16.h"

namespace platform {
namespace {

// Unicode White_Space, the characters a message may end with.
bool is_white_space(wchar_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Error codes are shown signed, as the system's HRESULT-style codes are.
std::string decimal(DWORD code) { return std::to_string(static_cast<std::int32_t>(code)); }

}  // namespace

std::string system_message(ErrorCode code) {
  wchar_t buffer[2048];
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                  2048, nullptr);
  if (length == 0) {
    // Read first, before another call can replace the thread's last error.
    const DWORD own = ::GetLastError();
    return "OS Error " + decimal(code) + " (FormatMessageW() returned error " + decimal(own) + ")";
  }
  while (length > 0 && is_white_space(buffer[length - 1])) --length;
  return to_utf8(std::wstring_view(buffer, length));
}

// The code is shown signed: 0x80070005 appears as -2147024891.
std::string os_error_text(ErrorCode code) { return system_message(code) + " (os error " + decimal(code) + ")"; }

void write_stderr(std::string_view text) {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  // This succeeds only for a console; a file or pipe gets the UTF-8 bytes unchanged below.
  if (::GetConsoleMode(handle, &mode)) {
    // A console shows UTF-16 correctly whatever its code page.
    const std::wstring wide = to_utf16(text);
    DWORD written = 0;
    ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    // A write may take only part of the text, so the loop continues with the rest; stopping at
    // zero bytes keeps it from spinning forever.
    if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

}  // namespace platform
