#pragma once

#include <atomic>

namespace CVPlatform {

// Counted by CoreVideoTesting's ManualLinks, which nest. Links started while it is above zero get no
// thread; tests fire them.
extern std::atomic<int> gManualLinks;
extern std::atomic<bool> gFailCreation;
extern std::atomic<bool> gFailBinding;
extern std::atomic<bool> gFailStart;

} // namespace CVPlatform
