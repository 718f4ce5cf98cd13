#include "LoopbackCheck.h"

#include "TestSignal.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>

namespace Demo {

namespace {

// The most silence the device inserts at once that may follow other silence or be read before the
// bus wrote it: the empty OUT microframes of a burst of dropped packets, well under this.
constexpr int64_t kMostInsertedMilliseconds = 2;

// A loopback underrun since the stale frame was written moves the latency by a few frames, or by
// as much as empty OUT microframes insert at once.
constexpr int64_t kLoopbackSlack = 64;

} // namespace

int64_t LoopbackCheck::PeriodsOld(int64_t shift) const
{
    const int64_t period = fLayout.inputPeriod;
    const int64_t slack = std::max(kLoopbackSlack, MostInserted());
    if (period == 0 || shift < period - slack) {
        return 0;
    }
    const int64_t periods = (shift + slack) / period;
    return std::abs(shift - periods * period) <= slack ? periods : 0;
}

LoopbackCheck::LoopbackCheck(const InputLayout& layout)
{
    startSegment(layout);
}

void LoopbackCheck::startSegment(const InputLayout& layout)
{
    fLayout = layout;
    if (fResult.playedChecksums.size() < layout.channels) {
        fResult.playedChecksums.resize(layout.channels, 0);
        fResult.recordedChecksums.resize(layout.channels, 0);
    }
    ++fResult.segments;
    fResult.loopbackPairRecorded = fResult.loopbackPairRecorded || layout.loopbackChannels;
    fHaveLatency = false;
    fSilence = 0;
    fSilentTail = 0;
    fSilenceTornSamples = 0;
    fLateSinceCompared = 0;
    fSilenceEndsCycle = false;
    fSilenceOwedByLateBus = false;
    fSilenceInterrupted = false;
    fInterruptedSilences = 0;
    fSegmentSilences = fResult.silences.size();
    fClosedSinceCompared = fSegmentSilences;
    fInserted.clear();
    fHaveLoopbackLatency = false;
}

void LoopbackCheck::add(int64_t time, const float* samples, uint32_t frames, int64_t busOwedFrames)
{
    for (uint32_t index = 0; index < frames; ++index) {
        checkFrame(time + index, samples + std::size_t(index) * fLayout.channels);
    }
    takeCycleStaleAsLate();
    classifyUnwritten(time, time + frames, busOwedFrames);
    fInterruptedSilences = 0;
}

void LoopbackCheck::classifyUnwritten(int64_t cycleStart, int64_t cycleEnd, int64_t busOwedFrames)
{
    // What the cycle read before the bus wrote it, newest first: single stale frames, and silences
    // that only stale frames and silence followed to the cycle's end (the one running now included).
    struct Unwritten
    {
        int64_t end;
        int64_t frames;
        SilentStretch* silence;
        bool running;
    };
    std::vector<Unwritten> unwritten;
    for (const int64_t stale : fCycleUnwritten) {
        unwritten.push_back({stale + 1, 1, nullptr, false});
    }
    auto withinCycle = [&](int64_t start, int64_t frames) {
        return std::min(cycleEnd, start + frames) - std::max(cycleStart, start);
    };
    for (size_t index = fResult.silences.size() - fInterruptedSilences; index < fResult.silences.size();
         ++index) {
        SilentStretch& silence = fResult.silences[index];
        unwritten.push_back(
            {silence.start + silence.frames, withinCycle(silence.start, silence.frames), &silence, false});
    }
    if (fSilence != 0) {
        unwritten.push_back({fSilenceStart + fSilence, withinCycle(fSilenceStart, fSilence), nullptr, true});
    }
    std::sort(unwritten.begin(), unwritten.end(),
              [](const Unwritten& one, const Unwritten& other) { return one.end > other.end; });
    int64_t owed = busOwedFrames;
    fSilenceEndsCycle = false;
    fCycleUnwritten.clear();
    std::vector<int64_t> ahead;
    for (const Unwritten& entry : unwritten) {
        const bool late = entry.frames <= owed;
        owed = late ? owed - entry.frames : 0;
        if (entry.running) {
            fSilenceEndsCycle = true;
            fSilenceNewest = fSilence;
            fSilenceOwedByLateBus = late;
        } else if (entry.silence != nullptr) {
            entry.silence->newestFrames = entry.silence->frames;
            entry.silence->owedByLateBus = late;
        } else if (late) {
            fCycleUnwritten.push_back(entry.end - 1);
        } else {
            ahead.push_back(entry.end - 1);
        }
    }
    // Oldest first, so that stretches in a row join.
    std::for_each(fCycleUnwritten.rbegin(), fCycleUnwritten.rend(),
                  [this](int64_t late) { addLateBusFrame(late); });
    std::for_each(ahead.rbegin(), ahead.rend(), [this](int64_t early) { addReadAheadFrame(early); });
    fCycleUnwritten.clear();
}

bool LoopbackCheck::SilentOnePeriodEarlier(int64_t start, int64_t frames) const
{
    const int64_t period = fLayout.inputPeriod;
    if (start + frames <= fFirstPlayedBack + period) {
        return true;
    }
    const int64_t earlier = start - period;
    for (size_t index = fResult.silences.size(); index-- > fSegmentSilences;) {
        const SilentStretch& silence = fResult.silences[index];
        if (silence.start + silence.frames < earlier) {
            break;
        }
        if (silence.start <= earlier && earlier + frames <= silence.start + silence.frames) {
            return true;
        }
    }
    // What the device's loopback inserted was never recorded as a silence of its own.
    for (auto inserted = fInserted.rbegin(); inserted != fInserted.rend(); ++inserted) {
        if (inserted->end < earlier) {
            break;
        }
        if (frames <= inserted->frames && inserted->start <= earlier && earlier + frames <= inserted->end) {
            return true;
        }
    }
    return false;
}

int64_t LoopbackCheck::FramesSinceCompared() const
{
    int64_t frames = fSilence + fLateSinceCompared;
    for (size_t index = fClosedSinceCompared; index < fResult.silences.size(); ++index) {
        frames += fResult.silences[index].frames;
    }
    return frames;
}

void LoopbackCheck::takeInsertedSilence(int64_t frames)
{
    const int64_t pending = std::min(fSilence, frames);
    fSilence -= pending;
    frames -= pending;
    if (fSilence == 0) {
        fSilenceTornSamples = 0;
    }
    while (frames > 0 && fResult.silences.size() > fClosedSinceCompared) {
        SilentStretch& last = fResult.silences.back();
        const int64_t taken = std::min(last.frames, frames);
        last.frames -= taken;
        last.newestFrames = std::min(last.newestFrames, last.frames);
        frames -= taken;
        if (last.frames != 0) {
            break;
        }
        // No played frame is silent after the torn one: its silent samples differ after all.
        fResult.mismatchedSamples += last.tornSamples;
        fResult.silences.pop_back();
    }
}

void LoopbackCheck::closeSilence()
{
    fResult.silences.push_back(
        {fSilenceStart, fSilence, fSilenceEndsCycle ? std::min(fSilenceNewest, fSilence) : 0,
         SilentOnePeriodEarlier(fSilenceStart, fSilence), fSilenceStart - int64_t(fLayout.inputPeriod),
         fResult.segments, fSilenceStart - fSilenceLatency, fSilenceEndsCycle && fSilenceOwedByLateBus,
         fSilenceTornSamples});
    // The silence's attribution judges them.
    fResult.mismatchedSamples -= fSilenceTornSamples;
    fSilenceTornSamples = 0;
    fSilence = 0;
    fSilenceInterrupted = false;
}

int64_t LoopbackCheck::MostInserted() const
{
    return int64_t(fLayout.rate) * kMostInsertedMilliseconds / 1000;
}

namespace {

// Frames oldest first: a frame right after the last stretch joins it.
void AddFrame(std::vector<FrameStretch>& stretches, int64_t time)
{
    if (!stretches.empty() && stretches.back().start + stretches.back().frames == time) {
        ++stretches.back().frames;
    } else {
        stretches.push_back({time, 1});
    }
}

} // namespace

void LoopbackCheck::addLateBusFrame(int64_t time)
{
    ++fResult.lateBusFrames;
    AddFrame(fResult.lateBusStretches, time);
}

void LoopbackCheck::addReadAheadFrame(int64_t time)
{
    ++fResult.readAheadFrames;
    AddFrame(fResult.readAheadStretches, time);
}

void LoopbackCheck::takeCycleStaleAsLate()
{
    fCycleUnwritten.insert(fCycleUnwritten.end(), fCycleStale.begin(), fCycleStale.end());
    fCycleStale.clear();
}

void LoopbackCheck::checkFrame(int64_t time, const float* frame)
{
    if (fLayout.loopbackChannels) {
        checkLoopbackChannels(time, frame);
        checkMixChannels(frame);
    }
    const int32_t counter = ToValue(frame[kCounterChannel]);
    if (counter == 0) {
        // Silence before the first played frame comes back is the stream's start, not a loss.
        if (fHaveLatency) {
            // A repair's silence may reach the buffer before the frames just ahead of it do.
            takeCycleStaleAsLate();
            if (fSilenceInterrupted) {
                closeSilence();
                ++fInterruptedSilences;
            }
            if (fSilence++ == 0) {
                fSilenceStart = time;
                fSilenceLatency = fLatency;
                // A late cycle's output read by the bus while the cycle wrote it: the frame before
                // the silence ends in silent channels.
                fSilenceTornSamples = time == fLastCompared + 1 ? std::exchange(fSilentTail, 0) : 0;
                // A silence that goes on past a cycle's end keeps what that cycle's read made of it.
                fSilenceEndsCycle = false;
                fSilenceOwedByLateBus = false;
            }
        }
        return;
    }
    const int64_t played = FrameOfCounter(counter, time - fLatency);
    const int64_t latency = time - played;
    if (!fHaveLatency) {
        fHaveLatency = true;
        fLatency = latency;
        fFirstPlayedBack = time;
        fNextPlayed = played;
    }
    const uint64_t differing = sumRecorded(played, frame);
    const int64_t shift = latency - fLatency;
    // One period old: the newest frames read before the bus wrote them. More: a buffer position not
    // rewritten for a whole period, which no late bus write explains: the input had stopped.
    if (const int64_t periods = PeriodsOld(shift); periods != 0) {
        if (periods == 1) {
            fCycleStale.push_back(time);
            ++fLateSinceCompared;
        } else {
            ++fResult.stoppedInputFrames;
        }
        fSilenceInterrupted = fSilence != 0;
        return;
    }
    if (!fCycleStale.empty()) {
        // Frames one period old with newer ones right after them in the same cycle: a late bus write
        // leaves only a cycle's newest frames old, or those before a repair, so these came twice.
        fResult.duplicated += fCycleStale.size();
        fLateSinceCompared -= int64_t(fCycleStale.size());
        fCycleStale.clear();
    }
    if (shift > 0 && shift <= FramesSinceCompared() && shift <= MostInserted()) {
        // Later by no more than the silence before, up to what empty OUT microframes insert at once
        // (some of that silence may have been read one period old, before the bus wrote it, and a
        // cycle's end may have fallen inside it): no played frame came twice. The device's loopback
        // inserted `shift` frames of that silence; the rest, a late cycle's for one, stands in for
        // played frames from the old latency on.
        fResult.loopbackUnderrunFrames += uint64_t(shift);
        fResult.largestLoopbackUnderrun = std::max(fResult.largestLoopbackUnderrun, shift);
        fInserted.push_back({fLastCompared + 1, time, shift});
        takeInsertedSilence(shift);
        if (fSilence != 0) {
            closeSilence();
        }
        fLatency = latency;
    } else if (shift != 0) {
        // Recorded frames newer than expected: frames were skipped; older: frames came twice.
        if (shift < 0) {
            fResult.lost += uint64_t(-shift);
        } else {
            fResult.duplicated += uint64_t(shift);
        }
        fResult.latencyConstant = false;
        fLatency = latency;
    }
    if (fSilence != 0) {
        closeSilence();
    }
    fClosedSinceCompared = fResult.silences.size();
    fLastCompared = time;
    fInterruptedSilences = 0;
    fLateSinceCompared = 0;
    fResult.latencyFrames = fLatency;
    ++fResult.framesCompared;
    fResult.mismatchedSamples += differing;
    fSilentTail = differing != 0 && DiffersOnlyInSilentTail(played, frame) ? differing : 0;
    sumPlayedThrough(played);
}

uint64_t LoopbackCheck::sumRecorded(int64_t played, const float* frame)
{
    uint64_t differing = 0;
    for (uint32_t channel = 0; channel < fLayout.deviceChannels; ++channel) {
        const int32_t expected = SignalValue(channel, played, fLayout.rate);
        const int32_t recorded = ToValue(frame[channel]);
        const bool same = CameBack(expected, recorded);
        // The playback gain's step is no difference; anything else changes the sum.
        fResult.recordedChecksums[channel] += uint64_t(int64_t(same ? expected : recorded));
        differing += same ? 0 : 1;
    }
    return differing;
}

bool LoopbackCheck::DiffersOnlyInSilentTail(int64_t played, const float* frame) const
{
    uint32_t tail = fLayout.deviceChannels;
    while (tail > 0 && ToValue(frame[tail - 1]) == 0) {
        --tail;
    }
    for (uint32_t channel = 0; channel < tail; ++channel) {
        if (!CameBack(SignalValue(channel, played, fLayout.rate), ToValue(frame[channel]))) {
            return false;
        }
    }
    return true;
}

void LoopbackCheck::sumPlayedThrough(int64_t played)
{
    for (; fNextPlayed <= played; ++fNextPlayed) {
        for (uint32_t channel = 0; channel < fLayout.deviceChannels; ++channel) {
            fResult.playedChecksums[channel] +=
                uint64_t(int64_t(SignalValue(channel, fNextPlayed, fLayout.rate)));
        }
    }
}

// The mix pair after the loopback pair: half the sum of the first inputs, added to the other inputs
// and the loopback pair as the plug-in adds them, in float.
void LoopbackCheck::checkMixChannels(const float* ch)
{
    float left = 0;
    float right = 0;
    switch (fLayout.channels) {
    case 6: {
        const float mix = (ch[0] + ch[1]) * 0.5f;
        left = ch[2] + mix;
        right = mix + ch[3];
        break;
    }
    case 8: {
        const float mix = (ch[0] + ch[1]) * 0.5f;
        left = ch[2] + mix + ch[4];
        right = mix + ch[3] + ch[5];
        break;
    }
    case 10: {
        const float mix = (ch[0] + ch[1] + ch[2] + ch[3]) * 0.5f;
        left = ch[4] + mix + ch[6];
        right = mix + ch[5] + ch[7];
        break;
    }
    default:
        return;
    }
    const uint32_t last = fLayout.channels - 1;
    fResult.mixMismatches += ch[last - 1] == left && ch[last] == right ? 0 : 1;
}

// The plug-in's own loopback pair carries output channels 0 and 1 at a latency of its own.
void LoopbackCheck::checkLoopbackChannels(int64_t time, const float* frame)
{
    const float* pair = frame + fLayout.deviceChannels;
    const int32_t counter = ToValue(pair[kCounterChannel]);
    if (counter == 0) {
        return;
    }
    const int64_t played = FrameOfCounter(counter, time - fLoopbackLatency);
    if (!fHaveLoopbackLatency) {
        fHaveLoopbackLatency = true;
        fLoopbackLatency = time - played;
    }
    ++fResult.loopbackFramesCompared;
    const bool same = time - played == fLoopbackLatency &&
                      CameBack(SignalValue(kSineChannel, played, fLayout.rate), ToValue(pair[kSineChannel]));
    fResult.loopbackMismatches += same ? 0 : 1;
}

} // namespace Demo
