#include "platform/memory.h"

#include <cstdlib>  // defines __GLIBC__ with the C library
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace platform {

void return_free_memory() {
#ifdef __GLIBC__
  ::malloc_trim(0);  // every arena, and the free pages inside the heap as well as at its top
#endif
}

}  // namespace platform
