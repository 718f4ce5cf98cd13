/*
 * Implements the C display link API over a reference-counted object that holds a shared Link. Each
 * call finds the Link behind its ref and forwards to it. A ref that is null or not a display link
 * gets kCVReturnError, false or 0.0. Creation registers the Link so manual firing can reach it.
 * The Link is shared with its ticking thread, so that thread can keep it alive after the object is
 * gone.
 */
#include <CoreVideo/CVDisplayLink.h>

#include "LinkRegistry.h"
#include "Switches.h"

#include <CFPlatform/Object.h>

namespace CVPlatform {
namespace {

class DisplayLink final : public CFPlatform::Object
{
public:
    static CFTypeID staticTypeID()
    {
        static const CFTypeID type = CFPlatform::registerType("CVDisplayLink");
        return type;
    }
    CFTypeID typeID() const override { return staticTypeID(); }

    // The Link gets this object's address as the ref its callbacks receive, and starts bound to
    // the main display.
    DisplayLink()
        : fLink(std::make_shared<Link>(
              reinterpret_cast<CVDisplayLinkRef>(static_cast<CFPlatform::Object*>(this)), CGMainDisplayID()))
    {}
    // The last release of a running link stops it.
    ~DisplayLink() override { fLink->stop(); }

    // Shared rather than owned outright: the registry holds weak references and the link's thread
    // a strong one.
    const std::shared_ptr<Link> fLink;
};

Link* linkOf(CVDisplayLinkRef ref)
{
    // When as<> gives null, each API function answers its failure value.
    const DisplayLink* object = CFPlatform::as<DisplayLink>(ref);
    return object ? object->fLink.get() : nullptr;
}

} // namespace
} // namespace CVPlatform

CVReturn CVDisplayLinkCreateWithActiveCGDisplays(CVDisplayLinkRef* displayLinkOut)
{
    if (!displayLinkOut || CVPlatform::gFailCreation.load()) {
        return kCVReturnError;
    }
    auto* object = new CVPlatform::DisplayLink;
    CVPlatform::registerLink(object->fLink);
    *displayLinkOut = reinterpret_cast<CVDisplayLinkRef>(static_cast<CFPlatform::Object*>(object));
    return kCVReturnSuccess;
}

CVReturn CVDisplayLinkSetOutputCallback(CVDisplayLinkRef displayLink, CVDisplayLinkOutputCallback callback,
                                        void* userInfo)
{
    CVPlatform::Link* link = CVPlatform::linkOf(displayLink);
    if (!link) {
        return kCVReturnError;
    }
    link->setOutputCallback(callback, userInfo);
    return kCVReturnSuccess;
}

CVReturn CVDisplayLinkSetCurrentCGDisplay(CVDisplayLinkRef displayLink, CGDirectDisplayID displayID)
{
    CVPlatform::Link* link = CVPlatform::linkOf(displayLink);
    return link ? link->setDisplay(displayID) : kCVReturnError;
}

CVReturn CVDisplayLinkStart(CVDisplayLinkRef displayLink)
{
    CVPlatform::Link* link = CVPlatform::linkOf(displayLink);
    return link ? link->start() : kCVReturnError;
}

CVReturn CVDisplayLinkStop(CVDisplayLinkRef displayLink)
{
    CVPlatform::Link* link = CVPlatform::linkOf(displayLink);
    return link ? link->stop() : kCVReturnError;
}

Boolean CVDisplayLinkIsRunning(CVDisplayLinkRef displayLink)
{
    CVPlatform::Link* link = CVPlatform::linkOf(displayLink);
    return link && link->isRunning();
}

CVDisplayLinkRef CVDisplayLinkRetain(CVDisplayLinkRef displayLink)
{
    if (displayLink) {
        CFRetain(displayLink);
    }
    return displayLink;
}

void CVDisplayLinkRelease(CVDisplayLinkRef displayLink)
{
    if (displayLink) {
        CFRelease(displayLink);
    }
}

double CVDisplayLinkGetActualOutputVideoRefreshPeriod(CVDisplayLinkRef displayLink)
{
    CVPlatform::Link* link = CVPlatform::linkOf(displayLink);
    return link ? link->actualOutputPeriod() : 0.0;
}
