#pragma once

// A thin wrapper of the service control manager calls whose failures are values.

#include <windows.h>

#include <string>
#include <variant>

namespace service {

// The error value of the service calls.
struct Winapi {
  DWORD code;  // from GetLastError
};
struct ArgumentHasNulByte {
  std::string what;  // "service name"
};
using ServiceError = std::variant<Winapi, ArgumentHasNulByte>;

// The error's debug form as the entry prints it after "Error: ", e.g.
// Winapi(Os { code: 1063, kind: Uncategorized, message: "..." }).
std::string debug_form(const ServiceError& error);

// NUL-terminated UTF-16 form of a name; a name holding a NUL cannot be handed to the system.
std::variant<std::wstring, ServiceError> to_service_name(std::string_view name);

// The system calls the service frame makes, one virtual per call, so the frame's
// order of calls and its failure branches can be checked through a replacement.
class ServiceApi {
 public:
  ServiceApi() = default;
  ServiceApi(const ServiceApi&) = delete;
  ServiceApi& operator=(const ServiceApi&) = delete;
  virtual ~ServiceApi() = default;

  virtual BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) = 0;
  virtual SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(const wchar_t* name, LPHANDLER_FUNCTION_EX handler,
                                                              void* context) = 0;
  virtual BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status) = 0;
  virtual DWORD GetLastError() = 0;
};

class ServiceApiImpl : public ServiceApi {
 public:
  BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) override;
  SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(const wchar_t* name, LPHANDLER_FUNCTION_EX handler,
                                                      void* context) override;
  BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status) override;
  DWORD GetLastError() override;
};

}  // namespace service
