/*
 * Holds the one mutex that all callers share, created on first use.
 */
#include "platform/win32/process_creation_lock.h"

namespace platform {

std::mutex& process_creation_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace platform
