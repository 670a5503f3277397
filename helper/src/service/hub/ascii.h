#pragma once

// ASCII text helpers of the control API: protocol names compared as HTTP compares them, and
// bytes written as digests are shown.

#include <cstddef>
#include <string>
#include <string_view>

namespace hub {

// Equal but for the case of ASCII letters; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b);

// Two lowercase hexadecimal digits a byte, in order.
std::string lower_hex(const unsigned char* bytes, std::size_t size);

}  // namespace hub
