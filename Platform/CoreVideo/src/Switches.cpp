#include "Switches.h"

namespace CVPlatform {

std::atomic<bool> gManualLinks{false};
std::atomic<bool> gFailCreation{false};
std::atomic<bool> gFailBinding{false};
std::atomic<bool> gFailStart{false};

} // namespace CVPlatform
