#pragma once

// How long the calling thread has waited on a CPU's run queue, runnable but not running, since it
// started: the kernel's own count, which tells a thread the machine held up from one that waited on
// something of its own.

#include <cstdint>

namespace Demo {

// In nanoseconds; 0 where the kernel does not keep the count.
uint64_t RunQueueWaitNs();
// The calling thread's id.
int CurrentThread();

} // namespace Demo
