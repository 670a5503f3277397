#pragma once

// The Windows service frame of the launcher: the dispatcher call of the program entry, the
// service entry, the service body and the control handler.

#include <windows.h>

#include <functional>

#include "service/windows/service_api.h"

namespace service {

// The program entry's work: hands the main thread to the service control manager. Returns the
// process exit code: 0 once the dispatcher returns, 1 after the "Error: " line when it fails.
int run_service_dispatcher();
int run_service_dispatcher(ServiceApi& api, LPSERVICE_MAIN_FUNCTIONW main_function);

// Called by the dispatcher on a thread of its own.
void WINAPI service_main(DWORD argc, LPWSTR* argv);

// Registers the control handler, reports SERVICE_RUNNING once and serves the control API.
// Registration and report failures end it silently.
void run_service();
void run_service(ServiceApi& api, const std::function<void()>& serve);

// Stop ends the process at once with exit code 0; interrogate is answered; nothing else is implemented.
DWORD WINAPI service_control_handler(DWORD control, DWORD event_type, void* event_data, void* context);

}  // namespace service
