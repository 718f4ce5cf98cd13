/*
 * Keeps process-wide records of AppKit side effects that tests can read back: beeps, opened URLs,
 * the key window, the menu bar height, cursor hiding and live resize, each guarded by one mutex.
 * It also converts the pointer between screen coordinates and display coordinates.
 */
#include "AppKitRecords.h"

#include <AppKit/NSGraphics.h>
#include <CGPlatform/Displays.h>
#include <CGPlatform/Pointer.h>
#include <FoundationPlatform/RecordSequence.h>

#include <mutex>

namespace AppKit {

namespace {

std::mutex gLock;
std::vector<uint64_t> gBeeps;
std::vector<std::string> gOpenedURLs;
NS::Window* gKeyWindow = nullptr;
double gMenuBarHeight = 25;
int gCursorHideCount = 0;
bool gInLiveResize = false;

// Screen coordinates run up from the main display's bottom, display coordinates down from its top.
double mainDisplayHeight()
{
    // With a main display 900 high, a display y of 100 becomes screen y 800, and the same
    // subtraction converts back; with no displays the height is 0 and y is only negated.
    const auto displays = CGPlatform::displays();
    return displays.empty() ? 0 : displays.front().bounds.size.height;
}

} // namespace

std::vector<uint64_t> beeps()
{
    std::lock_guard lock(gLock);
    return gBeeps;
}

// Leaves the key window and menu bar height as they are.
void forgetRecords()
{
    std::lock_guard lock(gLock);
    gBeeps.clear();
    gOpenedURLs.clear();
    gCursorHideCount = 0;
    gInLiveResize = false;
}

std::vector<std::string> openedURLs()
{
    std::lock_guard lock(gLock);
    return gOpenedURLs;
}

void recordOpenedURL(const std::string& url)
{
    std::lock_guard lock(gLock);
    gOpenedURLs.push_back(url);
}

NS::Window* keyWindow()
{
    std::lock_guard lock(gLock);
    return gKeyWindow;
}

void setKeyWindow(NS::Window* window)
{
    std::lock_guard lock(gLock);
    gKeyWindow = window;
}

void setMenuBarHeight(double height)
{
    std::lock_guard lock(gLock);
    gMenuBarHeight = height;
}

double menuBarHeight()
{
    std::lock_guard lock(gLock);
    return gMenuBarHeight;
}

NS::Point pointerLocation()
{
    const CGPoint location = CGPlatform::pointerLocation();
    return NS::Point{location.x, mainDisplayHeight() - location.y};
}

void setPointerLocation(NS::Point location)
{
    CGPlatform::setPointerLocation(CGPointMake(location.x, mainDisplayHeight() - location.y));
}

void hideCursor()
{
    std::lock_guard lock(gLock);
    ++gCursorHideCount;
}

void unhideCursor()
{
    std::lock_guard lock(gLock);
    --gCursorHideCount;
}

// Hides nest: the cursor stays hidden until every hide has been matched by an unhide.
bool cursorHidden()
{
    std::lock_guard lock(gLock);
    return gCursorHideCount > 0;
}

bool inLiveResize()
{
    std::lock_guard lock(gLock);
    return gInLiveResize;
}

void setInLiveResize(bool resizing)
{
    std::lock_guard lock(gLock);
    gInLiveResize = resizing;
}

} // namespace AppKit

void NSBeep()
{
    std::lock_guard lock(AppKit::gLock);
    // Each beep stores the next record sequence number, one entry per call.
    AppKit::gBeeps.push_back(FoundationPlatform::nextRecordSequence());
}
