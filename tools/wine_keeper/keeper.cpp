// An ordinary process that only waits, so that wine keeps the prefix (and the services in it)
// alive for as long as it runs. ./scripts/run starts it and ends it by its process ID.
#include <windows.h>

int main() {
  Sleep(INFINITE);
  return 0;
}
