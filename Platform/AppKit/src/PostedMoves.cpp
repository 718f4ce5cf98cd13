// Mouse moves posted through CoreGraphics' event services reach the key window as the user's own
// moves do. They are posted on the main thread, as the rest of this model runs.

#include <AppKit/NSWindow.h>
#include <CGPlatform/Pointer.h>

#include "AppKitRecords.h"

namespace {

void sendPostedMove(CGPoint)
{
    NS::Window* window = AppKit::keyWindow();
    if (window == nullptr) {
        return;
    }
    const NS::Point onScreen = NS::Event::mouseLocation();
    const NS::Point origin = window->convertPointToScreen(NS::Point{0, 0});
    NS::EventDescription description;
    description.fType = NS::EventTypeMouseMoved;
    description.fLocationInWindow = NS::Point{onScreen.x - origin.x, onScreen.y - origin.y};
    description.fWindow = window;
    NS::Event* event = NS::Event::create(description);
    window->sendEvent(event);
    event->release();
}

const bool gHearsPostedMoves = (CGPlatform::setPostedMoveHandler(sendPostedMove), true);

} // namespace
