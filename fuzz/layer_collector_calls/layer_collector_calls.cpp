// Layer collector call sequences from outside bytes, balanced or not, on fake layers and filters (the
// script notation of LayerCollectorScript.h). What finalize hands out is always well formed, and for
// a sequence that follows the calling protocol every scope keeps its content between its marker
// passes at its stencil level.

#include "LayerCollectorScript.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Longer sequences find nothing shorter ones do not, and the checks grow with the square of the
// passes.
constexpr size_t kMaxBytes = 1024;

void failOn(const std::vector<std::string>& faults, const CollectorScript::ScriptRun& run)
{
    if (faults.empty()) {
        return;
    }
    for (const std::string& fault : faults) {
        std::fprintf(stderr, "layer_collector_calls: %s\n", fault.c_str());
    }
    std::fprintf(stderr, "passes: %s\n", run.describe().c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const CollectorScript::Script script = CollectorScript::parse(data, std::min(size, kMaxBytes));
    const CollectorScript::ScriptRun run(script);
    failOn(run.formFaults(), run);
    if (CollectorScript::isBalanced(script)) {
        failOn(run.scopeFaults(), run);
    }
    return 0;
}
