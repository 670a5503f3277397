#ifndef MORVANE_SYSTEM_APIS_H_
#define MORVANE_SYSTEM_APIS_H_

// clang-format off
#include <windows.h>
#include <wininet.h>
#include <ras.h>
// clang-format on

namespace proxy {

// The Windows calls the proxy settings make, one virtual per call, so that
// tests can see the exact sequence and the buffers handed over.
class SystemApis {
 public:
  SystemApis() = default;
  virtual ~SystemApis();

  SystemApis(const SystemApis&) = delete;
  SystemApis& operator=(const SystemApis&) = delete;

  virtual BOOL InternetSetOptionW(HINTERNET internet, DWORD option, LPVOID buffer, DWORD buffer_length) = 0;

  virtual DWORD RasEnumEntriesW(LPCWSTR reserved, LPCWSTR phonebook, LPRASENTRYNAMEW entries, LPDWORD byte_count,
                                LPDWORD entry_count) = 0;
};

// Forwards to the real WinINet and Remote Access functions.
class SystemApisImpl : public SystemApis {
 public:
  SystemApisImpl() = default;
  ~SystemApisImpl() override;

  BOOL InternetSetOptionW(HINTERNET internet, DWORD option, LPVOID buffer, DWORD buffer_length) override;

  DWORD RasEnumEntriesW(LPCWSTR reserved, LPCWSTR phonebook, LPRASENTRYNAMEW entries, LPDWORD byte_count,
                        LPDWORD entry_count) override;
};

}  // namespace proxy

#endif  // MORVANE_SYSTEM_APIS_H_
