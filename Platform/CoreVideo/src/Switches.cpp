/*
 * Global switches read by the link code and set by the test hooks.
 */
#include "Switches.h"

namespace CVPlatform {

std::atomic<int> gManualLinks{0};
std::atomic<bool> gFailCreation{false};
std::atomic<bool> gFailBinding{false};
std::atomic<bool> gFailStart{false};

} // namespace CVPlatform
