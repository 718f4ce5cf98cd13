#pragma once

// A display link's state, shared by the link object and the thread that ticks it.

#include <CoreVideo/CVDisplayLink.h>

#include "RefreshPeriod.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace CVPlatform {

class Link : public std::enable_shared_from_this<Link>
{
public:
    // `ref` is the link object, handed to the callback.
    Link(CVDisplayLinkRef ref, CGDirectDisplayID display);

    void setOutputCallback(CVDisplayLinkOutputCallback callback, void* context);
    CVReturn setDisplay(CGDirectDisplayID display);
    CVReturn start();
    CVReturn stop();
    bool isRunning() const;
    double actualOutputPeriod() const;

    // Runs the callback once, on the calling thread, when the link runs without a thread of its
    // own on `display`.
    void fireManual(CGDirectDisplayID display);

private:
    void runThread(uint64_t run, uint64_t firstDeadline);
    // Runs the callback for `run` unless that run has ended.
    void tick(uint64_t run);
    bool isCurrent(uint64_t run) const { return fRunning && fRun == run; }
    // Of the current display, or the last known period while it is not attached.
    RefreshPeriod currentPeriod();

    const CVDisplayLinkRef fRef;
    mutable std::mutex fLock;
    // Told when the link stops and when a callback returns.
    std::condition_variable fChanged;
    CVDisplayLinkOutputCallback fCallback = nullptr;
    void* fContext = nullptr;
    CGDirectDisplayID fDisplay;
    bool fRunning = false;
    bool fManual = false;
    // Counts starts and stops, so that a thread outliving its run (stopped from its own callback)
    // never calls again.
    uint64_t fRun = 0;
    std::optional<RefreshPeriod> fPeriod;
    std::thread fThread;
    // The threads inside a callback of this link.
    std::vector<std::thread::id> fCalling;
};

} // namespace CVPlatform
