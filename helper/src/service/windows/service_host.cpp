#include "service/windows/service_host.h"

#include <optional>
#include <string>

#include "platform/os_error.h"
#include "service/hub/server/control_api.h"
#include "service/hub/endpoint.h"

namespace service {

int run_service_dispatcher() {
  ServiceApiImpl api;
  return run_service_dispatcher(api, service_main);
}

int run_service_dispatcher(ServiceApi& api, LPSERVICE_MAIN_FUNCTIONW main_function) {
  auto name = to_service_name(hub::kServiceName);
  std::optional<ServiceError> error;
  if (auto* wide = std::get_if<std::wstring>(&name)) {
    const SERVICE_TABLE_ENTRYW table[] = {{wide->data(), main_function}, {nullptr, nullptr}};
    // Blocks for the life of the service; the control handler runs on this thread.
    if (!api.StartServiceCtrlDispatcherW(table)) error = Winapi{api.GetLastError()};
  } else {
    error = std::get<ServiceError>(name);
  }
  if (!error) return 0;
  platform::write_stderr("Error: " + debug_form(*error) + "\n");
  return 1;
}

// Start arguments are accepted and never read.
void WINAPI service_main(DWORD, LPWSTR*) { run_service(); }

void run_service() {
  ServiceApiImpl api;
  run_service(api, [] { hub::serve_control_api(); });
}

void run_service(ServiceApi& api, const std::function<void()>& serve) {
  auto name = to_service_name(hub::kServiceName);
  auto* wide = std::get_if<std::wstring>(&name);
  if (wide == nullptr) return;

  SERVICE_STATUS_HANDLE handle = api.RegisterServiceCtrlHandlerExW(wide->c_str(), service_control_handler, nullptr);
  if (handle == nullptr) return;
  // The one status this service ever reports, sent before the listener is bound.
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = SERVICE_RUNNING;
  status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  if (!api.SetServiceStatus(handle, &status)) return;
  serve();
}

DWORD WINAPI service_control_handler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      // Nothing is shut down in order; a running child is left running.
      ::ExitProcess(0);
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

}  // namespace service
