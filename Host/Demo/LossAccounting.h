#pragma once

// What explains the first segment's silences and lost frames: with streaming headers the dropped
// packets' repairs, without them each dropped packet's frames skipped.

#include "DemoRun.h"
#include "DropAttribution.h"

#include <vector>

namespace Demo {

// Fills the run's repaired, skipped, late and unexplained frames from `result.loopback`, the
// drops at the input sample times the zero timestamps give them (with headers) and the IO cycles.
void AccountLosses(RunResult& result, const std::vector<ExpectedDrop>& drops,
                   const std::vector<CyclePoint>& cycles);

} // namespace Demo
