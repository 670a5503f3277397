#include "service/hub/command_line.h"

namespace hub {

std::optional<std::string> encode_command_line(std::string_view path, std::string_view arg) {
  if (path.find('\0') != std::string_view::npos || arg.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string line;
  line.reserve(path.size() + arg.size() + 8);
  // The path is never escaped: Windows file names cannot hold a double quote.
  line += '"';
  line += path;
  line += "\" ";

  const bool enclose = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  if (enclose) line += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // n backslashes before a quote become 2n+1, so the parser keeps n and the quote.
      if (c == '"') line.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    line += c;
  }
  if (enclose) {
    // n backslashes before the closing quote become 2n, so the quote still closes.
    line.append(backslashes, '\\');
    line += '"';
  }
  return line;
}

}  // namespace hub
