#pragma once

#include <atomic>

namespace CVPlatform {

// Set by CoreVideoTesting. Links started while gManualLinks is set get no thread; tests fire them.
extern std::atomic<bool> gManualLinks;
extern std::atomic<bool> gFailCreation;
extern std::atomic<bool> gFailBinding;
extern std::atomic<bool> gFailStart;

} // namespace CVPlatform
