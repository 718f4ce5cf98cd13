#include "DropAttribution.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace Demo {

namespace {

// How far a silence may start from where its drop is expected, in frames: the zero timestamps'
// error and a packet's frames.
constexpr double kTolerance = 48;
// How far a dropped packet's frames may lie from where they are expected when counting those read
// before their repair: the zero timestamps' error at a frame or two.
constexpr int64_t kLateSlack = 2;

// The drops, by time, from the first at or after `from`.
std::vector<ExpectedDrop>::const_iterator DropsFrom(const std::vector<ExpectedDrop>& drops, double from)
{
    return std::lower_bound(drops.begin(), drops.end(), from,
                            [](const ExpectedDrop& drop, double time) { return drop.time < time; });
}

// The drop nearest to silence starting at `start`, within the tolerance, of those whose repairs
// `repaired` (silence so far, per drop) does not hold whole yet, if given. `drops` are in time order.
std::optional<size_t> ExplainingDrop(int64_t start, const std::vector<ExpectedDrop>& drops,
                                     const std::vector<int64_t>* repaired = nullptr)
{
    const auto expected = double(start);
    std::optional<size_t> nearest;
    for (auto drop = DropsFrom(drops, expected - kTolerance);
         drop != drops.end() && drop->time <= expected + kTolerance; ++drop) {
        const auto index = size_t(drop - drops.begin());
        if (repaired != nullptr && (*repaired)[index] >= drop->frames) {
            continue;
        }
        if (!nearest || std::abs(drop->time - expected) < std::abs(drops[*nearest].time - expected)) {
            nearest = index;
        }
    }
    return nearest;
}

// Whether `silence` lies clear of where `drop`'s frames are expected, beyond the zero timestamps'
// error: a stale read just ahead of the drop or just behind it, not its repair.
bool ClearOfDrop(const SilentStretch& silence, const ExpectedDrop& drop)
{
    const int64_t expected = std::lround(drop.time);
    return silence.start + silence.frames <= expected - kLateSlack ||
           silence.start >= expected + drop.frames + kLateSlack;
}

// How many of `drop`'s frames may lie within `silence`, where they are expected give or take the
// zero timestamps' error.
int64_t ExpectedFramesWithin(const SilentStretch& silence, const ExpectedDrop& drop)
{
    const int64_t expected = std::lround(drop.time);
    const int64_t within = std::min(silence.start + silence.frames, expected + drop.frames + kLateSlack) -
                           std::max(silence.start, expected - kLateSlack);
    return std::clamp<int64_t>(within, 0, drop.frames);
}

// The drops whose repairs `silence` holds: `explaining`, the one that explains where it starts, if
// any, then every other whose frames are expected within it.
std::vector<size_t> DropsWithin(const SilentStretch& silence, std::optional<size_t> explaining,
                                const std::vector<ExpectedDrop>& drops)
{
    std::vector<size_t> within;
    if (explaining) {
        within.push_back(*explaining);
    }
    const int64_t end = silence.start + silence.frames;
    for (auto drop = DropsFrom(drops, double(silence.start) - kTolerance);
         drop != drops.end() && std::lround(drop->time) < end + kLateSlack; ++drop) {
        const auto index = size_t(drop - drops.begin());
        if (index != explaining && !ClearOfDrop(silence, *drop)) {
            within.push_back(index);
        }
    }
    return within;
}

// Whether [start, start + frames) was recorded as silence.
bool SilentWithin(const std::vector<SilentStretch>& silences, int64_t start, int64_t frames)
{
    return std::any_of(silences.begin(), silences.end(), [&](const SilentStretch& silence) {
        return silence.start <= start && start + frames <= silence.start + silence.frames;
    });
}

// Whether [start, start + frames) lies where a dropped packet is expected, so that its repair left
// silence there, whether or not a read saw it.
bool RepairedWithin(const std::vector<ExpectedDrop>& drops, int64_t start, int64_t frames)
{
    return std::any_of(drops.begin(), drops.end(), [&](const ExpectedDrop& drop) {
        const int64_t expected = std::lround(drop.time);
        return expected - kLateSlack <= start && start + frames <= expected + drop.frames + kLateSlack;
    });
}

// Frames of `stretches` within [start, end).
int64_t LateFramesWithin(const std::vector<FrameStretch>& late, int64_t start, int64_t end)
{
    int64_t frames = 0;
    for (const FrameStretch& stretch : late) {
        frames += std::max<int64_t>(0, std::min(end, stretch.start + stretch.frames) -
                                           std::max(start, stretch.start));
    }
    return frames;
}

// How many of the played frames `silence` stands in for were output of a late cycle.
int64_t LateOutputWithin(const SilentStretch& silence, const std::vector<CyclePoint>& cycles)
{
    int64_t covered = 0;
    for (const CyclePoint& cycle : cycles) {
        if (cycle.late && cycle.segment == silence.segment) {
            covered += std::max<int64_t>(
                0, std::min(silence.played + silence.frames, cycle.outputTime + int64_t(cycle.frames)) -
                       std::max(silence.played, cycle.outputTime));
        }
    }
    return covered;
}

// Whether played frame `played` of the segment of `silence` was output of a late cycle.
bool LateOutputCovers(const SilentStretch& silence, int64_t played, const std::vector<CyclePoint>& cycles)
{
    SilentStretch frame = silence;
    frame.played = played;
    frame.frames = 1;
    return LateOutputWithin(frame, cycles) != 0;
}

// How many frames of `silence` lie where the late queueings that the machine held up (`held`) or
// did not left no frames: its input frames, or the played frames it stands in for, which the device's
// loopback returns a few frames later.
int64_t UnqueuedWithin(const SilentStretch& silence, const std::vector<LateQueueing>& lateQueueings,
                       bool held)
{
    int64_t frames = 0;
    for (const LateQueueing& late : lateQueueings) {
        if (late.held != held) {
            continue;
        }
        const int64_t start = late.output ? silence.played : silence.start;
        const int64_t slack = late.output ? int64_t(kTolerance) : 0;
        frames += std::max<int64_t>(0, std::min(start + silence.frames, late.start + late.frames + slack) -
                                           std::max(start, late.start - slack));
    }
    return std::min(frames, silence.frames);
}

// What explains most of the frames `after` took over `before`, for one silence.
SilenceCause MainCause(const Attribution& before, const Attribution& after)
{
    const std::pair<SilenceCause, uint64_t> shares[] = {
        {SilenceCause::DroppedPacket, after.repairedFrames + after.readBeforeRepairFrames -
                                          before.repairedFrames - before.readBeforeRepairFrames},
        {SilenceCause::LateBus, after.unwrittenFrames - before.unwrittenFrames},
        {SilenceCause::LateCycle, after.xrunFrames - before.xrunFrames},
        {SilenceCause::LateTransfer, after.heldQueueingFrames - before.heldQueueingFrames},
        {SilenceCause::Lost, after.unexplainedFrames - before.unexplainedFrames},
    };
    return std::max_element(std::begin(shares), std::end(shares),
                            [](const auto& one, const auto& other) { return one.second < other.second; })
        ->first;
}

} // namespace

Attribution AttributeSilences(const LoopbackResult& loopback, std::vector<ExpectedDrop> drops,
                              const std::vector<CyclePoint>& cycles,
                              const std::vector<LateQueueing>& lateQueueings)
{
    std::sort(drops.begin(), drops.end(),
              [](const ExpectedDrop& one, const ExpectedDrop& other) { return one.time < other.time; });
    Attribution attribution;
    std::vector<int64_t> silenceOfDrop(drops.size(), 0);
    std::vector<const SilentStretch*> firstSilenceOfDrop(drops.size(), nullptr);
    const auto attribute = [&](const SilentStretch& silence) {
        if (silence.tornSamples != 0 && !LateOutputCovers(silence, silence.played - 1, cycles)) {
            // Only the bus reading a late cycle's output while the cycle wrote it leaves a frame's
            // last channels silent and its others played.
            ++attribution.unexplainedFrames;
        }
        // A read before the bus wrote returns silence for what the late bus still owed, and what the
        // buffer held a period earlier beyond it: silence there, or a repair's silence (which that
        // period's read may itself have missed).
        const bool staleRead =
            silence.newestFrames != 0 && (silence.owedByLateBus || silence.silentPeriodBefore ||
                                          ExplainingDrop(silence.periodEarlier, drops));
        const std::optional<size_t> drop = ExplainingDrop(silence.start, drops, &silenceOfDrop);
        const bool repair = drop && !(staleRead && ClearOfDrop(silence, drops[*drop]));
        // A repair inserts as much silence as its packets carried: the rest of a longer silence has a
        // cause of its own, which may hide further repairs (a late cycle's output, say). A read
        // before the bus wrote holds no repair of this period's drops.
        int64_t rest = silence.frames;
        if (repair || !staleRead) {
            for (const size_t within : DropsWithin(silence, repair ? drop : std::nullopt, drops)) {
                const int64_t taken = std::min(rest, drops[within].frames - silenceOfDrop[within]);
                if (taken <= 0) {
                    continue;
                }
                if (rest == silence.frames) {
                    ++attribution.repairedStretches;
                }
                attribution.repairedFrames += uint64_t(taken);
                silenceOfDrop[within] += taken;
                rest -= taken;
                if (firstSilenceOfDrop[within] == nullptr) {
                    firstSilenceOfDrop[within] = &silence;
                }
            }
        } else {
            // The plug-in hands out silence for input it has not received, and a dropped packet's
            // frames reach it only with the repair: those of the drops expected within a read before
            // the bus wrote were read before their repair.
            for (const size_t within : DropsWithin(silence, std::nullopt, drops)) {
                const int64_t taken = std::min({rest, ExpectedFramesWithin(silence, drops[within]),
                                                drops[within].frames - silenceOfDrop[within]});
                if (taken > 0) {
                    attribution.readBeforeRepairFrames += uint64_t(taken);
                    silenceOfDrop[within] += taken;
                    rest -= taken;
                }
            }
        }
        if (repair && rest != 0 &&
            (SilentWithin(loopback.silences, silence.periodEarlier, rest) ||
             RepairedWithin(drops, silence.periodEarlier, rest))) {
            // Silence beside the repair: an IO cycle read the buffer before the bus wrote there, where
            // a repair had left silence a period earlier (which that period's read may itself have
            // missed).
            attribution.unwrittenFrames += uint64_t(rest);
            return;
        }
        if (rest == 0) {
            return;
        }
        if (staleRead) {
            // No more than the cycle read before the bus wrote: what the next cycle read of the
            // silence had been written by then.
            const int64_t unwritten = std::min(rest, silence.newestFrames);
            attribution.unwrittenFrames += uint64_t(unwritten);
            rest -= unwritten;
            if (rest == 0) {
                return;
            }
        }
        // Late output explains as much silence as it covers, beside a repair at its edge too.
        const int64_t xrun = std::min(rest, LateOutputWithin(silence, cycles));
        attribution.xrunFrames += uint64_t(xrun);
        // Where a transfer queued late left no frames, silence is right; only a measurement of the
        // machine holding the driver's thread up explains the lateness.
        const int64_t held = std::min(rest - xrun, UnqueuedWithin(silence, lateQueueings, true));
        attribution.heldQueueingFrames += uint64_t(held);
        attribution.unheldQueueingFrames +=
            uint64_t(std::min(rest - xrun - held, UnqueuedWithin(silence, lateQueueings, false)));
        attribution.unexplainedFrames += uint64_t(rest - xrun - held);
    };
    std::vector<SilenceCause> causes;
    causes.reserve(loopback.silences.size());
    for (const SilentStretch& silence : loopback.silences) {
        const Attribution before = attribution;
        attribute(silence);
        causes.push_back(MainCause(before, attribution));
    }
    attribution.causes = std::move(causes);
    // Packets dropped one after the other are repaired as one stretch. Its frames read before the
    // repair are the newest of an IO cycle, so they end where its silence begins, inside any of its
    // packets; read early all of them, they lie where the stretch is expected.
    for (size_t first = 0; first < drops.size();) {
        size_t end = first;
        int64_t frames = 0;
        int64_t silence = 0;
        const SilentStretch* firstSilence = nullptr;
        do {
            frames += drops[end].frames;
            silence += silenceOfDrop[end];
            if (const SilentStretch* own = firstSilenceOfDrop[end];
                own != nullptr && (firstSilence == nullptr || own->start < firstSilence->start)) {
                firstSilence = own;
            }
            ++end;
        } while (end < drops.size() &&
                 drops[end].time - (drops[end - 1].time + double(drops[end - 1].frames)) <= kLateSlack);
        const int64_t missing = frames - silence;
        if (missing > 0) {
            const int64_t expected = std::lround(drops[first].time);
            const int64_t lateStart =
                firstSilence != nullptr ? firstSilence->start - missing - kLateSlack : expected - kLateSlack;
            const int64_t lateEnd =
                firstSilence != nullptr ? firstSilence->start : expected + frames + kLateSlack;
            // Read before the repair reached the buffer: with the bus late, or ahead of an on-time
            // bus while the plug-in's input held still for a stretch beyond its search.
            const int64_t late = LateFramesWithin(loopback.lateBusStretches, lateStart, lateEnd) +
                                 LateFramesWithin(loopback.readAheadStretches, lateStart, lateEnd);
            attribution.readBeforeRepairFrames += uint64_t(std::min(late, missing));
        }
        first = end;
    }
    return attribution;
}

} // namespace Demo
