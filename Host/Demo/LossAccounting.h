#pragma once

// What explains the silences of a run's segments: the dropped packets' frames left silent, in every
// segment reads before the bus wrote and late cycles.

#include "DemoRun.h"
#include "DropAttribution.h"
#include "MachineProbe.h"

#include <vector>

namespace Demo {

// Fills the run's repaired, skipped, late and unexplained frames from `result.loopback`, the
// drops at the input sample times the zero timestamps give them, the IO cycles and the transfers the
// driver queued late.
void AccountLosses(RunResult& result, const std::vector<ExpectedDrop>& drops,
                   const std::vector<CyclePoint>& cycles,
                   const std::vector<LateQueueing>& lateQueueings = {});

// Fills a later segment's unexplained silence and late bus frames from its loopback and its IO
// cycles: no packet is dropped after the first segment.
void AccountSegmentLosses(SegmentResult& segment, const std::vector<CyclePoint>& cycles);

// Of the late cycles, those over which the machine held the probe on a CPU the IO thread slept or
// ran the cycle on up at least as long as they overran: without the time it took, their output would
// have been in time.
uint64_t MachineHeldCycles(const std::vector<CyclePoint>& cycles, const MachinePunctuality& machine);

// Of the bus's late stretches while the IO `cycles` ran, those later than `lateNs`, and of them those
// over which the machine held the probe on a CPU the bus's thread slept or ran on up as long.
LateBusAttribution AttributeLateBus(const std::vector<LateBusStretch>& stretches,
                                    const std::vector<CyclePoint>& cycles, const MachinePunctuality& machine,
                                    uint64_t lateNs);

} // namespace Demo
