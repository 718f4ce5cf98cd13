#include "LossAccounting.h"

#include <algorithm>

namespace Demo {

void AccountLosses(RunResult& result, const std::vector<ExpectedDrop>& drops,
                   const std::vector<CyclePoint>& cycles, const std::vector<LateQueueing>& lateQueueings)
{
    const Attribution attribution = AttributeSilences(result.loopback, drops, cycles, lateQueueings);
    result.repairedFrames = attribution.repairedFrames;
    result.readBeforeRepairFrames = attribution.readBeforeRepairFrames;
    result.repairedStretches = attribution.repairedStretches;
    result.unexplainedSilence = attribution.unexplainedFrames;
    result.lateBusFrames = result.loopback.lateBusFrames + attribution.unwrittenFrames;
    result.lateFrames = result.timing.lateCycles * result.options.bufferFrames;
    result.xrunSilenceFrames = attribution.xrunFrames;
    result.silenceCauses = attribution.causes;
    result.lateQueueings = uint64_t(std::count_if(lateQueueings.begin(), lateQueueings.end(),
                                                  [](const LateQueueing& late) { return !late.output; }));
    result.heldQueueingFrames = attribution.heldQueueingFrames;
    result.unheldQueueingFrames = attribution.unheldQueueingFrames;
}

void AccountSegmentLosses(SegmentResult& segment, const std::vector<CyclePoint>& cycles)
{
    const Attribution attribution = AttributeSilences(segment.loopback, {}, cycles);
    segment.unexplainedSilence = attribution.unexplainedFrames;
    segment.lateBusFrames = segment.loopback.lateBusFrames + attribution.unwrittenFrames;
}

uint64_t MachineHeldCycles(const std::vector<CyclePoint>& cycles, const MachinePunctuality& machine)
{
    uint64_t held = 0;
    for (const CyclePoint& cycle : cycles) {
        if (cycle.late && LongestStallWithin(machine, cycle.scheduled, cycle.written) >= cycle.overrunNs) {
            ++held;
        }
    }
    return held;
}

} // namespace Demo
