#pragma once

#include <atomic>

namespace MTLPlatform {

// While set, the system has no device.
extern std::atomic<bool> gNoSystemDevice;

} // namespace MTLPlatform
