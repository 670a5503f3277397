#pragma once

#include <chrono>
#include <string>

namespace hub::server {

// The Date header's form (IMF-fixdate): "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::chrono::system_clock::time_point when);

// http_date() of the current time. The text changes once a second, so each thread keeps the last
// one it made: formatting takes the C library's time zone lock, which every worker would otherwise
// contend for on every reply.
const std::string& http_date_now();

}  // namespace hub::server
