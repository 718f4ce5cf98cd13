/*
 * Connects the host's IO thread to a worker thread. On the IO thread, onCycle writes the test
 * signal into the output and copies the input into a slot of a preallocated ring, and onTiming
 * puts the cycle's timing into a second ring; each bumps fHandedOver after publishing. The worker
 * calls takeOne under fMutex, feeding the loopback and timing checks, the WAV file and the plot
 * trace, and counts fTaken. Every reader of results first calls drain, which waits until fTaken
 * reaches the handed-over count seen on entry, so results include every item handed over before
 * the call.
 */
#include "Recorder.h"

#include "TestSignal.h"

#include <Darwin/Trace.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <sched.h>

namespace Demo {

namespace {

// Half a second of cycles, and never fewer than 16, lets the worker fall that far behind.
size_t RingCapacity(uint32_t rate, uint32_t bufferFrames)
{
    // Half a second of frames, divided into cycles. At 48000 Hz and 512 frames, 24000 / 512 gives
    // 46 slots; at 4096 frames, 24000 / 4096 gives 5, which is raised to 16. A buffer size of 0
    // counts as 1 so the division never divides by zero.
    return std::max<size_t>(16, rate / 2 / std::max<uint32_t>(bufferFrames, 1));
}

constexpr uint32_t kSmallestBuffer = 32;
constexpr auto kWorkerPoll = std::chrono::milliseconds(2);
// Channel 0 is kept for the plot over the first seconds only, so that the recorder's memory stays
// put however long the run.
constexpr uint32_t kTraceSeconds = 4;

// A cycle that read input the bus had not written: how much of it the bus owed, late, and how much
// it read ahead of an on-time bus.
constexpr DarwinTrace::Kind kUnwrittenInput{"input read unwritten", "lateBusFrames", "readAheadFrames"};

// The most frames `packets` input packets carry: a packet carries a frame more than the nominal
// count at most.
int64_t FramesOfPackets(uint64_t packets, uint32_t rate)
{
    // The nominal count is rate / 8000 frames per packet, so each packet counts as one frame more.
    // At 48000 Hz, 10 packets give 10 × (6 + 1) = 70 frames.
    return int64_t(packets) * (rate / 8000 + 1);
}

} // namespace

// fWorker is the last member declared, so it is built last and its thread starts only after the
// rings, mutex and checks exist. The timing ring is sized for 192000 Hz and 32-frame buffers (3000
// slots) whatever the run's rate. Each cycle slot's samples are sized once here, so the IO thread
// never allocates.
Recorder::Recorder(uint32_t maxChannels, uint32_t maxBufferFrames, uint32_t rate, BusTap* bus)
    : fMaxSamples(maxChannels * maxBufferFrames), fBus(bus), fRate(rate),
      fCycles(RingCapacity(rate, maxBufferFrames),
              [&](CycleSlot& slot) { slot.samples.resize(size_t(maxChannels) * maxBufferFrames); }),
      fTimings(RingCapacity(192000, kSmallestBuffer), [](TimingSlot&) {}), fWorker([this] { work(); })
{}

// fStopping is set under the same lock the worker reads it with. The worker sees it after its next
// pass through the rings and returns, and join waits for that.
Recorder::~Recorder()
{
    {
        std::lock_guard lock(fMutex);
        fStopping = true;
    }
    fWorker.join();
}

// Draining first lets every earlier cycle be judged with the layout it was recorded under.
// Resetting fLastInputTime to INT64_MIN keeps the new segment's first cycle from counting as a
// restart. The loopback check is built on the first call and restarted on later ones.
void Recorder::startSegment(const InputLayout& layout)
{
    drain();
    std::lock_guard lock(fMutex);
    fRate = layout.rate;
    fLayout = layout;
    fLastInputTime.store(INT64_MIN, std::memory_order_relaxed);
    if (!fLoopback) {
        fLoopback = std::make_unique<LoopbackCheck>(layout);
    } else {
        fLoopback->startSegment(layout);
    }
    fTiming.startSegment();
}

bool Recorder::openWav(const std::string& path, uint32_t rate, uint32_t channels)
{
    // The file is opened outside the lock so the worker is not held up by it; only the swap takes
    // the lock.
    auto wav = std::make_unique<WavWriter>(path, rate, channels);
    std::lock_guard lock(fMutex);
    fWav = std::move(wav);
    return fWav->ok();
}

IOCallback Recorder::callback()
{
    return [this](const AudioServerPlugInIOCycleInfo& cycle, const std::vector<IOBuffer>& inputs,
                  std::vector<IOBuffer>& outputs) { onCycle(cycle, inputs, outputs); };
}

IOCycleObserver Recorder::observer()
{
    return [this](const IOCycleTiming& timing) { onTiming(timing); };
}

void Recorder::onCycle(const AudioServerPlugInIOCycleInfo& cycle, const std::vector<IOBuffer>& inputs,
                       std::vector<IOBuffer>& outputs)
{
    const uint32_t frames = cycle.mNominalIOBufferFrameSize;
    const uint32_t rate = fRate.load(std::memory_order_relaxed);
    // Sample times are truncated to whole frames. The signal is indexed by absolute sample time so
    // the loopback check can match what comes back.
    const auto outputTime = int64_t(cycle.mOutputTime.mSampleTime);
    fCycleOutputTime = outputTime;
    fCycleFrames = frames;
    // The CPU the client is called on, kept so this cycle's timing can carry it.
    fCycleCpu = sched_getcpu();
    if (!outputs.empty() && frames != 0) {
        std::vector<UInt8>& bytes = outputs.front().fBytes;
        // Interleaved floats: 4096 bytes over 512 frames is 2 channels. Each sample depends only
        // on its channel and its absolute sample time, outputTime + frame.
        const uint32_t channels = uint32_t(bytes.size() / sizeof(float) / frames);
        auto* samples = reinterpret_cast<float*>(bytes.data());
        for (uint32_t frame = 0; frame < frames; ++frame) {
            for (uint32_t channel = 0; channel < channels; ++channel) {
                samples[size_t(frame) * channels + channel] =
                    ToFloat(SignalValue(channel, outputTime + frame, rate));
            }
        }
    }
    if (inputs.empty() || frames == 0) {
        return;
    }
    const std::vector<UInt8>& bytes = inputs.front().fBytes;
    CycleSlot* slot = fCycles.claim();
    // A full ring, or an input larger than the slots were sized for, counts as an overrun and the
    // cycle is dropped; the IO thread never waits.
    if (slot == nullptr || bytes.size() / sizeof(float) > fMaxSamples) {
        fOverruns.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    slot->counter = cycle.mIOCycleCounter;
    slot->inputTime = int64_t(cycle.mInputTime.mSampleTime);
    slot->readTime = cycle.mCurrentTime.mHostTime;
    // exchange stores this cycle's input time and returns the previous one. A cycle at 512 after
    // one at 96000 marks a restart; the INT64_MIN start never does.
    slot->restart = slot->inputTime < fLastInputTime.exchange(slot->inputTime, std::memory_order_relaxed);
    slot->frames = frames;
    slot->channels = uint32_t(bytes.size() / sizeof(float) / frames);
    std::memcpy(slot->samples.data(), bytes.data(), bytes.size());
    // Publishing comes before the release increment, so a drain that sees the new count also sees
    // the slot.
    fCycles.publish();
    fHandedOver.fetch_add(1, std::memory_order_release);
}

void Recorder::onTiming(const IOCycleTiming& timing)
{
    TimingSlot* slot = fTimings.claim();
    if (slot == nullptr) {
        fOverruns.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    *slot = {timing, fCycleOutputTime, fCycleFrames, {fCycleCpu, sched_getcpu()}};
    fTimings.publish();
    fHandedOver.fetch_add(1, std::memory_order_release);
}

// Takes one item per call, cycles before timings. A cycle is taken only once a segment has started
// (fLoopback exists); until then cycles wait in their ring while timings still pass. Returns false
// when nothing could be taken.
bool Recorder::takeOne()
{
    std::lock_guard lock(fMutex);
    if (const CycleSlot* slot = fCycles.front(); slot != nullptr && fLoopback) {
        // A cycle flagged as a restart starts a new segment in both checks, with the stored
        // layout, before it is added.
        if (slot->restart) {
            fLoopback->startSegment(fLayout);
            fTiming.startSegment();
        }
        // Packets the bus still owed at the cycle's read time are turned into an upper bound of
        // frames, which excuses input the bus had not yet written. Without a bus nothing is
        // excused.
        const uint64_t owed = fBus != nullptr ? fBus->owedPackets(slot->readTime) : 0;
        // result is a reference. Comparing the counts copied before add with it afterwards gives
        // what this cycle added, and any growth is recorded as a trace event at the read time.
        const LoopbackResult& result = fLoopback->result();
        const uint64_t lateBefore = result.lateBusFrames;
        const uint64_t aheadBefore = result.readAheadFrames;
        fLoopback->add(slot->inputTime, slot->samples.data(), slot->frames,
                       FramesOfPackets(owed, fRate.load()));
        if (result.lateBusFrames != lateBefore || result.readAheadFrames != aheadBefore) {
            DarwinTrace::record(kUnwrittenInput, slot->readTime, slot->readTime,
                                int64_t(result.lateBusFrames - lateBefore),
                                int64_t(result.readAheadFrames - aheadBefore));
        }
        // Skipped when the cycle's channel count differs from the file's, so the file's frames
        // stay aligned.
        if (fWav && fWav->channels() == slot->channels) {
            fWav->write(slot->samples.data(), slot->frames);
        }
        // The trace grows only during the first segment and stops once it reaches the limit: at
        // 48000 Hz, 4 × 48000 = 192000 samples.
        const size_t traceLimit = size_t(kTraceSeconds) * fRate.load();
        if (fTrace.samples.empty()) {
            fTrace.start = slot->inputTime;
        }
        if (fLoopback->result().segments <= 1 && fTrace.samples.size() < traceLimit) {
            for (uint32_t frame = 0; frame < slot->frames; ++frame) {
                fTrace.samples.push_back(slot->samples[size_t(frame) * slot->channels + kSineChannel]);
            }
        }
        fCycles.pop();
        ++fTaken;
        return true;
    }
    if (const TimingSlot* timing = fTimings.front()) {
        fTiming.add(timing->timing, timing->outputTime, timing->frames, timing->cpus);
        fTimings.pop();
        ++fTaken;
        return true;
    }
    return false;
}

// Takes everything there is, then wakes drain waiters and checks for stop under the lock, then
// sleeps 2 ms. The IO thread never signals the worker, so this poll is how new items are found.
void Recorder::work()
{
    for (;;) {
        while (takeOne()) {
        }
        {
            std::lock_guard lock(fMutex);
            fProgress.notify_all();
            if (fStopping) {
                return;
            }
        }
        std::this_thread::sleep_for(kWorkerPoll);
    }
}

void Recorder::drain()
{
    // The target is read before waiting, so items handed over later are not waited for. fStopping
    // also ends the wait.
    const uint64_t target = fHandedOver.load(std::memory_order_acquire);
    std::unique_lock lock(fMutex);
    fProgress.wait(lock, [&] { return fTaken >= target || fStopping; });
}

LoopbackResult Recorder::loopback()
{
    drain();
    std::lock_guard lock(fMutex);
    // Before any startSegment there is no check, and an empty result is returned.
    return fLoopback ? fLoopback->result() : LoopbackResult{};
}

TimingResult Recorder::timing(double nanosecondsPerFrame, std::optional<uint64_t> sampleZeroHostTime)
{
    drain();
    std::lock_guard lock(fMutex);
    return fTiming.result(nanosecondsPerFrame, sampleZeroHostTime);
}

std::vector<CyclePoint> Recorder::cycles()
{
    drain();
    std::lock_guard lock(fMutex);
    return fTiming.cycles();
}

std::optional<double> Recorder::sampleTimeAt(uint64_t hostTime)
{
    drain();
    std::lock_guard lock(fMutex);
    return fTiming.sampleTimeAt(hostTime);
}

Recorder::Trace Recorder::sineTrace()
{
    drain();
    std::lock_guard lock(fMutex);
    return fTrace;
}

} // namespace Demo
