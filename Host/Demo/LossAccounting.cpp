#include "LossAccounting.h"

#include <algorithm>

namespace Demo {

void AccountLosses(RunResult& result, const std::vector<ExpectedDrop>& drops,
                   const std::vector<CyclePoint>& cycles)
{
    const Attribution attribution = AttributeSilences(result.loopback, drops, cycles);
    result.repairedFrames = attribution.repairedFrames;
    result.readBeforeRepairFrames = attribution.readBeforeRepairFrames;
    result.repairedStretches = attribution.repairedStretches;
    result.unexplainedSilence = attribution.unexplainedFrames;
    result.lateBusFrames = result.loopback.lateBusFrames + attribution.unwrittenFrames;
    result.skippedFrames = result.headersOn ? 0 : std::min(result.loopback.lost, result.droppedFrames);
    result.lateFrames = result.timing.lateCycles * result.options.bufferFrames;
    result.xrunSilenceFrames = attribution.xrunFrames;
}

} // namespace Demo
