/*
 * Test hooks that set the CVPlatform switches. ManualLinks raises and lowers a counter, so nested
 * scopes stay manual until the last one ends. Failing sets one failure flag for its lifetime, and
 * fire forwards to the registry.
 */
#include <CoreVideoTesting/DisplayLinks.h>

#include "LinkRegistry.h"
#include "Switches.h"

namespace CoreVideoTesting {
namespace {

std::atomic<bool>& switchOf(FailingCall call)
{
    switch (call) {
    case FailingCall::CVDisplayLinkCreateWithActiveCGDisplays:
        return CVPlatform::gFailCreation;
    case FailingCall::CVDisplayLinkSetCurrentCGDisplay:
        return CVPlatform::gFailBinding;
    case FailingCall::CVDisplayLinkStart:
        // The start case falls through to the return after the switch, which also covers any value
        // outside the enum.
        break;
    }
    return CVPlatform::gFailStart;
}

} // namespace

ManualLinks::ManualLinks()
{
    ++CVPlatform::gManualLinks;
}

ManualLinks::~ManualLinks()
{
    --CVPlatform::gManualLinks;
}

void fire(CGDirectDisplayID display)
{
    CVPlatform::fireManualLinks(display);
}

Failing::Failing(FailingCall call) : fCall(call)
{
    switchOf(fCall).store(true);
}

Failing::~Failing()
{
    switchOf(fCall).store(false);
}

} // namespace CoreVideoTesting
