#pragma once

#include <mutex>

namespace platform {

// Serialises process creation with everything that must not be inherited by a child created
// meanwhile: the standard handles prepared for another child, a socket not yet made
// non-inheritable. Taken after the child slot's mutex, never before.
std::mutex& process_creation_lock();

}  // namespace platform
