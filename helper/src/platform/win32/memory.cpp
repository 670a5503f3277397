/*
 * Gives unused heap memory back through the C runtime, ignoring the result.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace platform {

void return_free_memory() { ::_heapmin(); }

}  // namespace platform
