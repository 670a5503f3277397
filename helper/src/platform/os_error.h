#pragma once

// The operating system's error texts, as a failed system call reaches a client or a log.

#include <string>
#include <string_view>

namespace platform {

// What the system reports a failure with: GetLastError()/WSAGetLastError() on Windows, an
// errno value elsewhere.
#ifdef _WIN32
using ErrorCode = unsigned long;  // DWORD
#else
using ErrorCode = int;
#endif

// The system's message for an error code. Windows: the system table's text in language 0
// (at most 2048 characters, trailing white space removed), or "OS Error N (FormatMessageW()
// returned error M)" when it has none. Elsewhere: strerror_r's text.
std::string system_message(ErrorCode code);

// system_message(code) + " (os error N)": how a failed system call reaches a client.
std::string os_error_text(ErrorCode code);

// Writes UTF-8 text to the process's standard error, if it has one.
void write_stderr(std::string_view text);

}  // namespace platform
