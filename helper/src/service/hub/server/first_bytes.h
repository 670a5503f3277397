#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "service/hub/limits.h"

namespace hub::server {

inline constexpr std::string_view kClientPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

enum class FirstBytes { Http1, Http2, Undecided };

// What a connection's first bytes make it: HTTP/2 once they hold the whole client preface,
// HTTP/1 as soon as they cannot become it, undecided while they are a piece of it.
inline FirstBytes classify_first_bytes(std::string_view seen) {
  const std::size_t compared = std::min(seen.size(), kClientPreface.size());
  if (seen.substr(0, compared) != kClientPreface.substr(0, compared)) return FirstBytes::Http1;
  return compared == kClientPreface.size() ? FirstBytes::Http2 : FirstBytes::Undecided;
}

}  // namespace hub::server
