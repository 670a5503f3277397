/*
 * Turns errno values into text and writes to standard error, flushing after each write.
 */
#include "platform/os_error.h"

#include <string.h>

#include <cstdio>

namespace platform {

std::string system_message(ErrorCode code) {
  char buffer[256];
  // The text may lie outside buffer; the returned string copies it either way.
  return strerror_r(code, buffer, sizeof buffer);  // the GNU form: it returns the text
}

std::string os_error_text(ErrorCode code) { return system_message(code) + " (os error " + std::to_string(code) + ")"; }

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform
