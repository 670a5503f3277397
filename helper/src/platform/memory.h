#pragma once

namespace platform {

// Asks the allocator to give its free memory back to the system. An allocator keeps what a
// burst of work freed for reuse, so without this a flood of connections leaves the process
// larger for good. Costs a walk over the heap: call it after a burst, not per request.
void return_free_memory();

}  // namespace platform
