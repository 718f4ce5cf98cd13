#pragma once

// Test hooks of the display links.

#include <CoreGraphics/CGDirectDisplay.h>

namespace CoreVideoTesting {

// While one lives, links started get no thread: they tick only when a test fires their display.
// Links keep the mode they were started in. They nest: links are manual until the last one ends.
class ManualLinks
{
public:
    ManualLinks();
    ~ManualLinks();
    ManualLinks(const ManualLinks&) = delete;
    ManualLinks& operator=(const ManualLinks&) = delete;
};

// Calls, on the calling thread, the callback of every running manual link of `display`, stamped
// with the clock's current time.
void fire(CGDirectDisplayID display);

enum class FailingCall
{
    CVDisplayLinkCreateWithActiveCGDisplays,
    CVDisplayLinkSetCurrentCGDisplay,
    CVDisplayLinkStart,
};

// While one lives, the call answers kCVReturnError and changes nothing.
class Failing
{
public:
    explicit Failing(FailingCall call);
    ~Failing();
    Failing(const Failing&) = delete;
    Failing& operator=(const Failing&) = delete;

private:
    FailingCall fCall;
};

} // namespace CoreVideoTesting
