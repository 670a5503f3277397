// The launcher's program entry. On Windows the process belongs to the service control
// manager; the Linux development build serves the control API in the foreground.
#ifdef _WIN32
#include "service/windows/service_host.h"

int wmain() { return service::run_service_dispatcher(); }
#else
#include "service/hub/server/control_api.h"

int main() {
  hub::serve_control_api();
  return 1;
}
#endif
