#ifndef MORVANE_TEST_WININET_SETTINGS_H_
#define MORVANE_TEST_WININET_SETTINGS_H_

#include <gtest/gtest.h>

#include <string>

#include "system_apis.h"

namespace proxy::test {

// What wine's WinINet keeps of the LAN connection: the flags (3 reads back as
// 2) and the proxy server; it stores no bypass list.
struct LanSettings {
  DWORD flags = 0;
  std::wstring server;

  bool operator==(const LanSettings& other) const {
    return flags == other.flags && server == other.server;
  }
};

inline LanSettings ReadLanSettings() {
  INTERNET_PER_CONN_OPTIONW options[2] = {};
  options[0].dwOption = INTERNET_PER_CONN_FLAGS;
  options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
  INTERNET_PER_CONN_OPTION_LISTW list = {};
  list.dwSize = sizeof(list);
  list.dwOptionCount = 2;
  list.pOptions = options;
  DWORD size = sizeof(list);
  LanSettings settings;
  EXPECT_TRUE(::InternetQueryOptionW(
      nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size))
      << ::GetLastError();
  settings.flags = options[0].Value.dwValue;
  if (options[1].Value.pszValue != nullptr) {
    settings.server = options[1].Value.pszValue;
    ::GlobalFree(options[1].Value.pszValue);
  }
  return settings;
}

}  // namespace proxy::test

#endif  // MORVANE_TEST_WININET_SETTINGS_H_
