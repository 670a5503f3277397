#pragma once

// System texts and UTF-8 <-> UTF-16 conversions shared by the launcher's Win32 code.

#include <windows.h>

#include <string>
#include <string_view>

namespace hub::win32 {

// UTF-8 to UTF-16 and back; NUL characters are kept, invalid sequences become U+FFFD.
std::wstring to_utf16(std::string_view utf8);
std::string to_utf8(std::wstring_view utf16);

// The system's message for an error code (system table, language 0, at most 2048
// characters, trailing white space removed), or "OS Error N (FormatMessageW() returned
// error M)" when it has none.
std::string system_message(DWORD code);

// system_message(code) + " (os error N)": how a failed system call reaches a client.
std::string os_error_text(DWORD code);

// Writes UTF-8 text to the process's standard error, if it has one.
void write_stderr(std::string_view text);

}  // namespace hub::win32
