#include "Judge.h"

#include <cmath>
#include <functional>
#include <string>

namespace Demo {

namespace {

// The most frames an input microframe carries beyond those of the input microframe its OUT
// microframe mirrors: a microframe's frames differ from the nominal count by one at most.
constexpr uint64_t kMostMirrorShortfall = 1;
// A driver's look at the frame clock takes a boundary seen within this long of the frame before it.
constexpr uint64_t kFrameClockWindowNs = 10'000;

} // namespace

bool EveryFrameShouldComeBack(const RunResult& result)
{
    return result.dropsInjected == 0 && result.lateBusFrames == 0 && result.loopback.readAheadFrames == 0 &&
           result.timing.lateCycles == 0 && result.overruns == 0;
}

bool MachineHeldUpTheRun(const RunResult& result)
{
    const uint64_t cycleNs = uint64_t(result.options.bufferFrames) * 1000000000u / result.options.rate;
    return !result.pass && LongestHold(result.machine) > cycleNs;
}

namespace {

using Fail = std::function<void(std::string)>;

// What explains a segment's losses: the most silence the device's loopback may insert at once; and
// what stays unexplained.
struct Explained
{
    uint64_t unexplainedSilence;
    // Whether every played frame should have come back once (see EveryFrameShouldComeBack).
    bool everyFrameBack;
    uint64_t mostInsertedSilence;
};

// What every segment's recording must show, whatever its scenario: `prefix` names the segment.
void JudgeRecording(const LoopbackResult& loopback, const Explained& explained, const std::string& prefix,
                    const Fail& fail)
{
    if (loopback.framesCompared == 0) {
        fail(prefix + "no played frame came back");
    }
    if (loopback.duplicated != 0) {
        fail(prefix + std::to_string(loopback.duplicated) + " samples duplicated");
    }
    if (loopback.lost != 0) {
        fail(prefix + std::to_string(loopback.lost) + " samples lost");
    }
    if (loopback.stoppedInputFrames != 0) {
        fail(prefix + std::to_string(loopback.stoppedInputFrames) +
             " recorded frames two or more input periods old: the input had stopped");
    }
    if (explained.unexplainedSilence != 0) {
        fail(prefix + std::to_string(explained.unexplainedSilence) +
             " recorded frames replaced by silence no drop explains");
    }
    if (loopback.mismatchedSamples != 0) {
        fail(prefix + std::to_string(loopback.mismatchedSamples) + " samples differ from what was played");
    }
    if (explained.everyFrameBack && loopback.playedChecksums != loopback.recordedChecksums) {
        fail(prefix + "the recorded frames do not add up to the played ones");
    }
    if (loopback.mixMismatches != 0) {
        fail(prefix + std::to_string(loopback.mixMismatches) +
             " frames of the plug-in's mix channels differ");
    }
    if (loopback.loopbackPairRecorded && loopback.framesCompared != 0 &&
        loopback.loopbackFramesCompared == 0) {
        fail(prefix + "the plug-in's loopback channels never carried what was played");
    }
    if (uint64_t(loopback.largestLoopbackUnderrun) > explained.mostInsertedSilence) {
        fail(prefix + std::to_string(loopback.largestLoopbackUnderrun) +
             " frames of silence the device's loopback inserted at once, where OUT microframes left out " +
             std::to_string(explained.mostInsertedSilence - kMostMirrorShortfall));
    }
    if (loopback.loopbackMismatches != 0) {
        fail(prefix + std::to_string(loopback.loopbackMismatches) +
             " frames of the plug-in's loopback channels differ");
    }
}

} // namespace

void Judge(RunResult& result)
{
    const bool drift = result.options.driftPpm != 0 || result.options.busDeviationPpm != 0;
    auto fail = [&](std::string reason) {
        if (result.reason.empty()) {
            result.reason = std::move(reason);
        }
    };
    if (!result.deviceAppeared) {
        fail("the device never appeared");
    }
    // The device's loopback runs dry where an input microframe carries a frame more than the one its
    // OUT microframe mirrors, as a drifting device's do now and then. The drivers count a dropped
    // packet's frames whole, repaired with headers and estimated without, so its mirror comes full.
    if (result.deviceAppeared) {
        JudgeRecording(result.loopback,
                       {result.unexplainedSilence, EveryFrameShouldComeBack(result), kMostMirrorShortfall},
                       "", fail);
    }
    // Input read before an on-time bus had written it is the chain's own lateness, except a held
    // chase's: the plug-in holds it until the controller is half a ring (200 ms) past a run of lost
    // packets beyond its search, and meanwhile the cycles read its buffer a period old. A dropped
    // packet's frames read before their silence reached the buffer are counted with the drop.
    const uint64_t heldReadAhead =
        result.heldStretches * (result.options.rate / 5 + 2 * uint64_t(result.options.bufferFrames));
    if (result.loopback.readAheadFrames > heldReadAhead + result.readBeforeRepairFrames) {
        fail(std::to_string(result.loopback.readAheadFrames) +
             " input frames read before an on-time bus had written them");
    }
    if (result.repairedFrames + result.readBeforeRepairFrames != result.droppedFrames) {
        fail("repaired " + std::to_string(result.repairedFrames) + " frames (and " +
             std::to_string(result.readBeforeRepairFrames) + " read before their repair) for " +
             std::to_string(result.droppedFrames) + " dropped");
    }
    if (result.mirrorMismatches != 0) {
        fail(std::to_string(result.mirrorMismatches) +
             " OUT microframes sized unlike the input they mirror for " +
             std::to_string(result.dropsInjected) + " dropped packets");
    }
    if (!drift && result.timing.jitterMaxUs > 100) {
        fail("a zero timestamp strayed " + std::to_string(int(result.timing.jitterMaxUs)) + " µs");
    }
    if (!drift && result.timing.errorMaxUs > 100) {
        fail("a zero timestamp lay " + std::to_string(int(result.timing.errorMaxUs)) +
             " µs off the device's frame time (bias " + std::to_string(int(result.timing.biasUs)) + " µs)");
    }
    if (drift && result.timing.estimatedRate > 0 && std::abs(result.timing.rateErrorPpm) > 5) {
        fail("the zero timestamps' rate is " + std::to_string(result.timing.rateErrorPpm) +
             " ppm off the device's");
    }
    // What the device played: every played frame it received came once, in order, as written.
    const DeviceResult& device = result.device;
    if (result.loopback.framesCompared != 0 && device.framesCompared == 0) {
        fail("the device received no played frame");
    }
    if (device.missing != 0 || device.repeated != 0) {
        fail("the device missed " + std::to_string(device.missing) + " played frames and received " +
             std::to_string(device.repeated) + " twice");
    }
    if (device.mismatchedSamples != 0) {
        fail(std::to_string(device.mismatchedSamples) +
             " samples the device received differ from what was played");
    }
    if (device.tornFrames > result.timing.lateCycles) {
        fail(std::to_string(device.tornFrames) +
             " frames the device received with their last channels silent before a silence, where " +
             std::to_string(result.timing.lateCycles) + " cycles were late");
    }
    if (device.silentFrames > result.lateFrames) {
        fail(std::to_string(device.silentFrames) +
             " frames of silence the device received between played ones, where late cycles wrote " +
             std::to_string(result.lateFrames) + " late");
    }
    // A driver's look at the frame clock that missed the boundary on every try keeps the previous
    // clock. The machine taking the CPU from the real-time threads explains it only where it held up
    // the simulated hardware too, as long as a look's window at least.
    if (result.missedSnapshots != 0 && result.bus.worstLatenessNs < kFrameClockWindowNs) {
        fail(std::to_string(result.missedSnapshots) +
             " looks at the frame clock missed every boundary while the bus ran on time");
    }
    if (result.stillListedAfterUnplug) {
        fail("the plug-in still listed the device after it was unplugged");
    }
    if (!result.unexpectedLogLines.empty()) {
        fail("unexpected log line: " + result.unexpectedLogLines.front());
    }
    // Every start after the first, at its own rate, is judged as the first is; nothing is dropped
    // in it.
    for (size_t index = 1; index < result.segments.size(); ++index) {
        const SegmentResult& segment = result.segments[index];
        const std::string prefix =
            "segment " + std::to_string(index + 1) + " at " + std::to_string(segment.rate) + " Hz: ";
        const bool everyFrameBack = segment.lateBusFrames == 0 && segment.loopback.readAheadFrames == 0 &&
                                    segment.timing.lateCycles == 0 && result.overruns == 0;
        if (segment.loopback.readAheadFrames != 0) {
            fail(prefix + std::to_string(segment.loopback.readAheadFrames) +
                 " input frames read before an on-time bus had written them");
        }
        JudgeRecording(segment.loopback, {segment.unexplainedSilence, everyFrameBack, kMostMirrorShortfall},
                       prefix, fail);
        if (!drift && segment.timing.jitterMaxUs > 100) {
            fail(prefix + "a zero timestamp strayed " + std::to_string(int(segment.timing.jitterMaxUs)) +
                 " µs");
        }
    }
    result.pass = result.reason.empty();
}

} // namespace Demo
