#pragma once

// Display links: a callback at every refresh of a display, on the link's own thread, with the time
// the frame it prepares will be shown (one refresh period ahead).

#include <CoreFoundation/CFBase.h>
#include <CoreGraphics/CGDirectDisplay.h>
#include <CoreVideo/CVBase.h>
#include <CoreVideo/CVReturn.h>

typedef struct __CVDisplayLink* CVDisplayLinkRef;

typedef CVReturn (*CVDisplayLinkOutputCallback)(CVDisplayLinkRef displayLink, const CVTimeStamp* inNow,
                                                const CVTimeStamp* inOutputTime, CVOptionFlags flagsIn,
                                                CVOptionFlags* flagsOut, void* displayLinkContext);

// A new, stopped link bound to the main display.
CF_EXPORT CVReturn CVDisplayLinkCreateWithActiveCGDisplays(CVDisplayLinkRef* displayLinkOut);
CF_EXPORT CVReturn CVDisplayLinkSetOutputCallback(CVDisplayLinkRef displayLink,
                                                  CVDisplayLinkOutputCallback callback, void* userInfo);
// kCVReturnInvalidDisplay for a display that is not attached.
CF_EXPORT CVReturn CVDisplayLinkSetCurrentCGDisplay(CVDisplayLinkRef displayLink,
                                                    CGDirectDisplayID displayID);
CF_EXPORT CVReturn CVDisplayLinkStart(CVDisplayLinkRef displayLink);
// Returns once no callback of the link runs any more, but for one that stops its own link from its
// callback.
CF_EXPORT CVReturn CVDisplayLinkStop(CVDisplayLinkRef displayLink);
CF_EXPORT Boolean CVDisplayLinkIsRunning(CVDisplayLinkRef displayLink);
CF_EXPORT CVDisplayLinkRef CVDisplayLinkRetain(CVDisplayLinkRef displayLink);
// The last release of a running link stops it first.
CF_EXPORT void CVDisplayLinkRelease(CVDisplayLinkRef displayLink);
// In seconds, of the display the link last started on; 0.0 for a link never started.
CF_EXPORT double CVDisplayLinkGetActualOutputVideoRefreshPeriod(CVDisplayLinkRef displayLink);
