#ifndef MORVANE_TEST_WININET_SETTINGS_H_
#define MORVANE_TEST_WININET_SETTINGS_H_

// Reads back the LAN connection's settings through the real WinINet. Used by the
// gtest programs and by the test app's runner, which is a project of its own, so
// it depends on nothing but the system headers.

// clang-format off
#include <windows.h>
#include <wininet.h>
// clang-format on

#include <string>

namespace proxy::test {

// What wine's WinINet keeps of the LAN connection: the flags (3 reads back as
// 2) and the proxy server; it stores no bypass list. `error` is the system
// error of a failed query, 0 after a successful one.
struct LanSettings {
  DWORD flags = 0;
  std::wstring server;
  DWORD error = 0;

  bool operator==(const LanSettings& other) const {
    return flags == other.flags && server == other.server && error == other.error;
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
  if (!::InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size)) {
    settings.error = ::GetLastError();
    return settings;
  }
  settings.flags = options[0].Value.dwValue;
  if (options[1].Value.pszValue != nullptr) {
    settings.server = options[1].Value.pszValue;
    ::GlobalFree(options[1].Value.pszValue);
  }
  return settings;
}

}  // namespace proxy::test

#endif  // MORVANE_TEST_WININET_SETTINGS_H_
