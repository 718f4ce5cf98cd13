/*
 * Small test helpers over a window and the platform's recorded state: sending a key event,
 * resizing while keeping the origin, closing through performClose, and reading recorded beeps and
 * opened URLs.
 */
#include <AppKitTesting/Windows.h>

#include "AppKitRecords.h"

#include <CoreGraphicsTesting/Displays.h>

namespace AppKitTesting {

void sendKeyDown(NS::Window* window, const std::string& characters)
{
    NS::Event* event = NS::Event::keyEvent(characters);
    window->sendEvent(event);
    event->release();
}

void resize(NS::Window* window, NS::Size size)
{
    window->setFrame(NS::Rect{window->frame().origin, size});
}

void performClose(NS::Window* window)
{
    window->performClose(nullptr);
}

std::vector<uint64_t> beeps()
{
    return AppKit::beeps();
}

std::vector<std::string> openedURLs()
{
    return AppKit::openedURLs();
}

void setMainScreen(NS::Rect frame, double menuBarHeight)
{
    auto displays = CGPlatform::displays();
    // The main display's top left is the origin of display coordinates.
    displays.front().bounds =
        CGRectMake(frame.origin.x, -frame.origin.y, frame.size.width, frame.size.height);
    CoreGraphicsTesting::setDisplays(displays);
    AppKit::setMenuBarHeight(menuBarHeight);
}

} // namespace AppKitTesting
