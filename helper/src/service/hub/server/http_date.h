#pragma once

#include <chrono>
#include <string>

namespace hub::server {

// The Date header's form (IMF-fixdate): "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::chrono::system_clock::time_point when);

}  // namespace hub::server
