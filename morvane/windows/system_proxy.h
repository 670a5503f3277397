#ifndef MORVANE_SYSTEM_PROXY_H_
#define MORVANE_SYSTEM_PROXY_H_

#include <flutter/encodable_value.h>

#include <cstdint>
#include <memory>

#include "system_apis.h"

namespace proxy {

// Writes the current user's WinINet per-connection proxy settings: the LAN
// connection first, then every phonebook entry, then announces the change.
// Keeps no state between calls; failures of the Windows calls are ignored.
class SystemProxy {
 public:
  SystemProxy();
  // Takes a replacement for the Windows calls, for unit testing.
  explicit SystemProxy(std::unique_ptr<SystemApis> apis);
  ~SystemProxy();

  SystemProxy(const SystemProxy&) = delete;
  SystemProxy& operator=(const SystemProxy&) = delete;

  // Proxy "127.0.0.1:<port>" (no range test) with the domains joined by ";"
  // as the bypass list. Returns false, having made no Windows call at all,
  // when an element of |bypass_domains| is not a string.
  [[nodiscard]] bool EnableSystemProxy(int32_t port, const flutter::EncodableList& bypass_domains) noexcept;

  // Direct access: writes the flags alone, so the last proxy server and
  // bypass list stay stored and unused.
  void DisableSystemProxy() noexcept;

 private:
  // Writes |options| to the LAN connection, then to each phonebook entry,
  // then announces the change. The options (and the texts they point at) must
  // stay valid until it returns.
  void SweepConnections(INTERNET_PER_CONN_OPTIONW* options, DWORD option_count);
  void SetConnectionOptions(INTERNET_PER_CONN_OPTION_LISTW& list);

  std::unique_ptr<SystemApis> apis_;
};

}  // namespace proxy

#endif  // MORVANE_SYSTEM_PROXY_H_
