#pragma once

// A display link with a callback that records its ticks.

#include <CoreVideo/CoreVideo.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace CoreVideoTests {

struct Tick
{
    CVTimeStamp now;
    CVTimeStamp output;
    std::thread::id thread;
};

class RecordedLink
{
public:
    RecordedLink()
    {
        CVDisplayLinkRef link = nullptr;
        if (CVDisplayLinkCreateWithActiveCGDisplays(&link) == kCVReturnSuccess) {
            CVDisplayLinkSetOutputCallback(link, &RecordedLink::callback, this);
        }
        fLink = link;
    }
    ~RecordedLink() { CVDisplayLinkRelease(fLink); }
    RecordedLink(const RecordedLink&) = delete;
    RecordedLink& operator=(const RecordedLink&) = delete;

    CVDisplayLinkRef get() const { return fLink; }
    // Gives up the reference without stopping the link first.
    void release() { CVDisplayLinkRelease(fLink.exchange(nullptr)); }

    std::vector<Tick> ticks() const
    {
        std::lock_guard lock(fLock);
        return fTicks;
    }
    // Runs inside the callback, after the tick is recorded.
    void setDuringTick(std::function<void(RecordedLink&)> action) { fDuringTick = std::move(action); }

private:
    static CVReturn callback(CVDisplayLinkRef, const CVTimeStamp* now, const CVTimeStamp* output,
                             CVOptionFlags, CVOptionFlags*, void* context)
    {
        auto* self = static_cast<RecordedLink*>(context);
        {
            std::lock_guard lock(self->fLock);
            self->fTicks.push_back({*now, *output, std::this_thread::get_id()});
        }
        if (self->fDuringTick) {
            self->fDuringTick(*self);
        }
        return kCVReturnSuccess;
    }

    // Released from a callback in some tests, while the test thread reads it.
    std::atomic<CVDisplayLinkRef> fLink{nullptr};
    mutable std::mutex fLock;
    std::vector<Tick> fTicks;
    std::function<void(RecordedLink&)> fDuringTick;
};

} // namespace CoreVideoTests
