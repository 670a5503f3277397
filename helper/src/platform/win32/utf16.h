#pragma once

// UTF-8 <-> UTF-16 for the Win32 calls, which take and give UTF-16.

#include <string>
#include <string_view>

namespace platform {

// NUL characters are kept, invalid sequences become U+FFFD.
std::wstring to_utf16(std::string_view utf8);
std::string to_utf8(std::wstring_view utf16);

}  // namespace platform
