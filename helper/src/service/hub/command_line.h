#pragma once

// The command line a child is started with: the quoted program path and one argument,
// quoted so that CommandLineToArgvW and the C runtime give the argument back unchanged.

#include <optional>
#include <string>
#include <string_view>

namespace hub {

// The reply when the path or the argument cannot be handed to the system.
inline constexpr std::string_view NUL_BYTE_TEXT = "nul byte found in provided data";

// `"path" arg` with arg encoded (UTF-8 in, UTF-8 out; only ASCII characters are added).
// Empty when either text contains U+0000.
std::optional<std::string> encode_command_line(std::string_view path, std::string_view arg);

}  // namespace hub
