/*
 * Gives the host one IO callback, cycle observer and start observer that stay the same across IO
 * starts, while each start gets its own Recorder. start builds a Segment for the new
 * configuration, appends it and points fCurrent at it. The forwarding callbacks pass each cycle to
 * whatever fCurrent holds and do nothing while it is null. Segments are kept in order so each
 * one's results and layout can be read by index after the run; forgetRefusedStart drops the latest
 * one when the plug-in refuses the start.
 */
#include "SegmentRecorders.h"

#include <chrono>
#include <thread>

namespace Demo {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(5);

} // namespace

SegmentRecorders::SegmentRecorders(LayoutOf layoutOf, std::string wavPath, BusTap& bus)
    : fLayoutOf(std::move(layoutOf)), fWavPath(std::move(wavPath)), fBus(bus)
{}

IOCallback SegmentRecorders::callback()
{
    return [this](const AudioServerPlugInIOCycleInfo& cycle, const std::vector<IOBuffer>& inputs,
                  std::vector<IOBuffer>& outputs) {
        // The acquire load pairs with the release store in start, so the IO thread sees a segment
        // only once its callback and observer are set.
        if (Segment* segment = fCurrent.load(std::memory_order_acquire)) {
            segment->callback(cycle, inputs, outputs);
        }
    };
}

IOCycleObserver SegmentRecorders::observer()
{
    return [this](const IOCycleTiming& timing) {
        if (Segment* segment = fCurrent.load(std::memory_order_acquire)) {
            segment->observer(timing);
        }
    };
}

IOStartObserver SegmentRecorders::startObserver()
{
    return [this](const IOConfiguration& configuration) { start(configuration); };
}

void SegmentRecorders::start(const IOConfiguration& configuration)
{
    // The Recorder, with its rings and worker thread, is built before fMutex is taken. It gets at
    // least one channel, so it has room even when the layout has none. The rate is the nominal
    // rate truncated to whole hertz.
    auto segment = std::make_unique<Segment>();
    segment->layout = fLayoutOf(configuration);
    const uint32_t rate = uint32_t(configuration.fNominalRate);
    segment->recorder = std::make_unique<Recorder>(std::max<uint32_t>(segment->layout.channels, 1),
                                                   configuration.fBufferFrames, rate, &fBus);
    std::lock_guard lock(fMutex);
    // Only the first segment writes the WAV file, so a later start does not replace the recording.
    if (fSegments.empty() && !fWavPath.empty()) {
        segment->recorder->openWav(fWavPath, rate, segment->layout.channels);
    }
    segment->recorder->startSegment(segment->layout);
    segment->callback = segment->recorder->callback();
    segment->observer = segment->recorder->observer();
    // Published only after the callbacks are set. The unique_ptr in fSegments keeps the Segment at
    // the same address when the vector grows.
    fCurrent.store(segment.get(), std::memory_order_release);
    fSegments.push_back(std::move(segment));
}

void SegmentRecorders::forgetRefusedStart()
{
    std::lock_guard lock(fMutex);
    if (fSegments.empty()) {
        return;
    }
    // The refused start's segment goes, and the current one falls back to the previous segment, or
    // to null when none remain.
    fSegments.pop_back();
    fCurrent.store(fSegments.empty() ? nullptr : fSegments.back().get(), std::memory_order_release);
}

size_t SegmentRecorders::count() const
{
    std::lock_guard lock(fMutex);
    return fSegments.size();
}

bool SegmentRecorders::waitForCount(size_t segments, double seconds) const
{
    // Polls every 5 ms and returns false if `segments` were not reached by the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (count() < segments) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

SegmentRecorders::Segment& SegmentRecorders::at(size_t index) const
{
    std::lock_guard lock(fMutex);
    // at() on the vector throws std::out_of_range for an index past the end.
    return *fSegments.at(index);
}

Recorder& SegmentRecorders::recorder(size_t index)
{
    return *at(index).recorder;
}

InputLayout SegmentRecorders::layout(size_t index) const
{
    return at(index).layout;
}

} // namespace Demo
