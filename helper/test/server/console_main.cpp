// The control API in the foreground, for black-box tests under wine: the product's own entry
// belongs to the service control manager and cannot be run from a console.
#include "service/hub/server/control_api.h"

int main() {
  hub::serve_control_api();
  return 1;
}
