#include "Judge.h"

#include <cmath>
#include <string>

namespace Demo {

namespace {

// The most frames an input microframe carries beyond those of the input microframe its OUT
// microframe mirrors: a microframe's frames differ from the nominal count by one at most.
constexpr uint64_t kMostMirrorShortfall = 1;

} // namespace

bool EveryFrameShouldComeBack(const RunResult& result)
{
    return result.dropsInjected == 0 && result.lateBusFrames == 0 && result.timing.lateCycles == 0 &&
           result.overruns == 0;
}

void Judge(RunResult& result)
{
    const LoopbackResult& loopback = result.loopback;
    const bool drift = result.options.driftPpm != 0 || result.options.busDeviationPpm != 0;
    auto fail = [&](std::string reason) {
        if (result.reason.empty()) {
            result.reason = std::move(reason);
        }
    };
    if (!result.deviceAppeared) {
        fail("the device never appeared");
    } else if (loopback.framesCompared == 0) {
        fail("no played frame came back");
    }
    if (loopback.duplicated != 0) {
        fail(std::to_string(loopback.duplicated) + " samples duplicated");
    }
    if (loopback.lost > result.skippedFrames) {
        fail(std::to_string(loopback.lost - result.skippedFrames) + " samples lost");
    }
    if (result.headersOn && result.repairedFrames + result.readBeforeRepairFrames != result.droppedFrames) {
        fail("repaired " + std::to_string(result.repairedFrames) + " frames (and " +
             std::to_string(result.readBeforeRepairFrames) + " read before their repair) for " +
             std::to_string(result.droppedFrames) + " dropped");
    }
    if (loopback.stoppedInputFrames != 0) {
        fail(std::to_string(loopback.stoppedInputFrames) +
             " recorded frames two or more input periods old: the input had stopped");
    }
    if (result.unexplainedSilence != 0) {
        fail(std::to_string(result.unexplainedSilence) +
             " recorded frames replaced by silence no drop explains");
    }
    if (loopback.mismatchedSamples != 0) {
        fail(std::to_string(loopback.mismatchedSamples) + " samples differ from what was played");
    }
    if (EveryFrameShouldComeBack(result) && loopback.playedChecksums != loopback.recordedChecksums) {
        fail("the recorded frames do not add up to the played ones");
    }
    if (loopback.mixMismatches != 0) {
        fail(std::to_string(loopback.mixMismatches) + " frames of the plug-in's mix channels differ");
    }
    if (loopback.loopbackPairRecorded && loopback.framesCompared != 0 &&
        loopback.loopbackFramesCompared == 0) {
        fail("the plug-in's loopback channels never carried what was played");
    }
    // The device's loopback runs dry where an input microframe carries a frame more than the one its
    // OUT microframe mirrors, as a drifting device's do now and then, and without headers where the
    // mirrors of dropped packets come empty, as many frames at once as a run of them carried. With
    // headers the driver repairs a dropped packet whole, so its mirror comes full.
    const uint64_t emptied = result.headersOn ? 0 : result.longestDropRunFrames;
    if (uint64_t(loopback.largestLoopbackUnderrun) > kMostMirrorShortfall + emptied) {
        fail(std::to_string(loopback.largestLoopbackUnderrun) +
             " frames of silence the device's loopback inserted at once, where OUT microframes left out " +
             std::to_string(emptied));
    }
    if (result.mirrorMismatches > (result.headersOn ? 0 : result.dropsInjected)) {
        fail(std::to_string(result.mirrorMismatches) +
             " OUT microframes sized unlike the input they mirror for " +
             std::to_string(result.dropsInjected) + " dropped packets");
    }
    if (loopback.loopbackMismatches != 0) {
        fail(std::to_string(loopback.loopbackMismatches) +
             " frames of the plug-in's loopback channels differ");
    }
    if (!drift && result.timing.jitterMaxUs > 100) {
        fail("a zero timestamp strayed " + std::to_string(int(result.timing.jitterMaxUs)) + " µs");
    }
    if (drift && result.timing.estimatedRate > 0 && std::abs(result.timing.rateErrorPpm) > 5) {
        fail("the zero timestamps' rate is " + std::to_string(result.timing.rateErrorPpm) +
             " ppm off the device's");
    }
    if (!result.unexpectedLogLines.empty()) {
        fail("unexpected log line: " + result.unexpectedLogLines.front());
    }
    // Every start after the first, at its own rate, passes as the first does without drops.
    for (size_t index = 1; index < result.segments.size(); ++index) {
        const SegmentResult& segment = result.segments[index];
        const std::string name =
            "segment " + std::to_string(index + 1) + " at " + std::to_string(segment.rate) + " Hz";
        if (segment.loopback.framesCompared == 0) {
            fail(name + ": no played frame came back");
        } else if (segment.loopback.lost != 0 || segment.loopback.duplicated != 0) {
            fail(name + ": " + std::to_string(segment.loopback.lost) + " samples lost, " +
                 std::to_string(segment.loopback.duplicated) + " duplicated");
        } else if (segment.loopback.mismatchedSamples != 0) {
            fail(name + ": " + std::to_string(segment.loopback.mismatchedSamples) + " samples differ");
        } else if (!drift && segment.timing.jitterMaxUs > 100) {
            fail(name + ": a zero timestamp strayed " + std::to_string(int(segment.timing.jitterMaxUs)) +
                 " µs");
        }
    }
    result.pass = result.reason.empty();
}

} // namespace Demo
