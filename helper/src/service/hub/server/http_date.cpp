/*
 * Formats a time point as an HTTP date in UTC, and keeps the current one per thread, remade when
 * the second changes.
 */
#include "service/hub/server/http_date.h"

#include <cstdio>
#include <ctime>

namespace hub::server {

std::string http_date(std::chrono::system_clock::time_point when) {
  // Indexed by tm_wday, 0 being Sunday; strftime's names would follow the locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  // A four-digit year gives 29 characters, plus the terminator.
  char text[32];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

const std::string& http_date_now() {
  thread_local std::time_t cached_second = -1;
  thread_local std::string cached;
  const auto now = std::chrono::system_clock::now();
  const std::time_t second = std::chrono::system_clock::to_time_t(now);
  // Unequal, not later: a clock set back also remakes the text.
  if (second != cached_second) {
    cached = http_date(now);
    cached_second = second;
  }
  // A later call on this thread may rewrite the referenced text.
  return cached;
}

}  // namespace hub::server
