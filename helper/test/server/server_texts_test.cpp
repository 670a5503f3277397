#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "service/hub/server/http_date.h"
#include "service/hub/server/listener.h"

namespace hub::server {
namespace {

TEST(HttpDate, IsImfFixdateInUtc) {
  using namespace std::chrono;
  EXPECT_EQ(http_date(system_clock::time_point{}), "Thu, 01 Jan 1970 00:00:00 GMT");
  // 1994-11-06 08:49:37 UTC, the standard's own example: single-digit day and zero padding.
  EXPECT_EQ(http_date(system_clock::time_point{seconds{784111777}}), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http_date(system_clock::time_point{seconds{4102444799}}), "Thu, 31 Dec 2099 23:59:59 GMT");
}

// The per-thread cache must follow the clock: the current second's text, also after a second
// has begun since the last call.
TEST(HttpDate, NowFollowsTheClock) {
  using namespace std::chrono;
  auto matches_now = [](const std::string& text, system_clock::time_point before) {
    return text == http_date(before) || text == http_date(system_clock::now());
  };
  auto before = system_clock::now();
  const std::string first = http_date_now();
  EXPECT_TRUE(matches_now(first, before)) << first;
  std::this_thread::sleep_until(ceil<seconds>(system_clock::now()) + milliseconds(10));
  before = system_clock::now();
  const std::string second = http_date_now();
  EXPECT_TRUE(matches_now(second, before)) << second;
  EXPECT_NE(first, second);
}

TEST(ListenerFailureReport, NamesAddressStepSystemTextAndCode) {
  EXPECT_EQ(listener_failure_report("Address already in use", 98),
            "error binding to 127.0.0.1:47890: error creating server listener: Address already in use (os error 98)");
}

}  // namespace
}  // namespace hub::server
