/*
 * Turns a run's loopback silences into the loss counters of a RunResult or SegmentResult, and
 * checks late IO cycles and late bus stretches against the machine probes' stalls. Both accounting
 * functions pass the loopback through AttributeSilences and copy its counts; the segment form
 * supplies no drops. MachineHeldCycles and AttributeLateBus each build a CPU set and a time span,
 * then call MachineHeldCpus to decide whether a probe stall covers the lateness.
 */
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
    // Late bus frames add the frames the attribution found unwritten to the loopback's own count.
    result.lateBusFrames = result.loopback.lateBusFrames + attribution.unwrittenFrames;
    // Counted in whole buffers: 3 late cycles with a 256-frame buffer give 768 frames.
    result.lateFrames = result.timing.lateCycles * result.options.bufferFrames;
    result.xrunSilenceFrames = attribution.xrunFrames;
    result.silenceCauses = attribution.causes;
    // Only late queueings whose `output` flag is false are counted.
    result.lateQueueings = uint64_t(std::count_if(lateQueueings.begin(), lateQueueings.end(),
                                                  [](const LateQueueing& late) { return !late.output; }));
    result.heldQueueingFrames = attribution.heldQueueingFrames;
    result.unheldQueueingFrames = attribution.unheldQueueingFrames;
}

void AccountSegmentLosses(SegmentResult& segment, const std::vector<CyclePoint>& cycles)
{
    // An empty drop list is passed because no packet is dropped after the first segment, so every
    // silence here must come from lateness or go unexplained.
    const Attribution attribution = AttributeSilences(segment.loopback, {}, cycles);
    segment.unexplainedSilence = attribution.unexplainedFrames;
    segment.lateBusFrames = segment.loopback.lateBusFrames + attribution.unwrittenFrames;
}

uint64_t MachineHeldCycles(const std::vector<CyclePoint>& cycles, const MachinePunctuality& machine)
{
    uint64_t held = 0;
    // The CPU the IO thread went to sleep on, where its wake-up was due.
    int sleptOn = -1;
    for (const CyclePoint& cycle : cycles) {
        // For the first cycle `sleptOn` is -1, so CpuSetOf gives kAnyCpu and the set covers every
        // CPU. LongestStallOn then falls back to the longest stall of any probe.
        const CpuSet ranOn = CpuSetOf(sleptOn) | CpuSetOf(cycle.cpus[0]) | CpuSetOf(cycle.cpus[1]);
        // A late cycle counts when the longest stall on these CPUs between its scheduled and
        // written times, plus one microframe, reaches its overrun.
        if (cycle.late && MachineHeldCpus(machine, ranOn, cycle.scheduled, cycle.written, cycle.overrunNs)) {
            ++held;
        }
        // The CPU a cycle ends on is where the thread sleeps until the next cycle's wake-up.
        sleptOn = cycle.cpus[1];
    }
    return held;
}

LateBusAttribution AttributeLateBus(const std::vector<LateBusStretch>& stretches,
                                    const std::vector<CyclePoint>& cycles, const MachinePunctuality& machine,
                                    uint64_t lateNs)
{
    LateBusAttribution attribution;
    // With no cycles there is no window to test, so the default-constructed attribution is
    // returned.
    if (cycles.empty()) {
        return attribution;
    }
    // The window runs from the first cycle's scheduled time to the last cycle's write.
    const uint64_t first = cycles.front().scheduled;
    const uint64_t last = cycles.back().written;
    for (const LateBusStretch& stretch : stretches) {
        // A stretch is skipped if it is no later than `lateNs` (equal counts as not late) or lies
        // wholly outside the window. A stretch that only touches an edge counts as outside.
        if (stretch.latenessNs <= lateNs || stretch.to <= first || stretch.from >= last) {
            continue;
        }
        ++attribution.stretches;
        if (MachineHeldCpus(machine, stretch.cpus, stretch.from, stretch.to, stretch.latenessNs)) {
            ++attribution.machineHeld;
        }
    }
    return attribution;
}

} // namespace Demo
