/*
 * Wraps each display in a Screen object that lives for the whole process and caches the display's
 * colour space and a one-entry device description holding its number. forDisplay hands out the
 * same object for a display ID under a lock. mainScreen and screens both go through it over the
 * current display list, with the first display treated as main. frame converts top-down display
 * bounds into bottom-up screen coordinates against the main display's height, and visibleFrame
 * removes the menu bar from the main screen only.
 */
#include <AppKit/NSScreen.h>
#include <CGPlatform/Displays.h>

#include "AppKitRecords.h"

#include <map>
#include <mutex>

namespace NS {

namespace {

std::mutex gLock;

Dictionary describe(CGDirectDisplayID display)
{
    const int32_t number = int32_t(display);
    // The dictionary retains the number, so the local reference is released after creation; the
    // caller receives the dictionary's create reference.
    CFNumberRef value = CFNumberCreate(nullptr, kCFNumberSInt32Type, &number);
    const void* keys[] = {CFSTR("NSScreenNumber")};
    const void* values[] = {value};
    Dictionary description = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                &kCFTypeDictionaryValueCallBacks);
    CFRelease(value);
    return description;
}

} // namespace

Screen::Screen(CGDirectDisplayID display)
    : fDisplay(display), fColorSpace(CGDisplayCopyColorSpace(display)), fDeviceDescription(describe(display))
{}

Screen* Screen::forDisplay(CGDirectDisplayID display)
{
    // One screen object per display, for as long as the process runs.
    static auto* screens = new std::map<CGDirectDisplayID, Screen*>;
    std::lock_guard lock(gLock);
    // try_emplace inserts a null placeholder only when the ID is absent, so a Screen is built once
    // per ID and later calls return the same pointer.
    auto [entry, added] = screens->try_emplace(display, nullptr);
    if (added) {
        entry->second = new Screen(display);
    }
    return entry->second;
}

Screen* Screen::mainScreen()
{
    const auto displays = CGPlatform::displays();
    return displays.empty() ? nullptr : forDisplay(displays.front().id);
}

std::vector<Screen*> Screen::screens()
{
    std::vector<Screen*> screens;
    for (const auto& display : CGPlatform::displays()) {
        screens.push_back(forDisplay(display.id));
    }
    return screens;
}

Rect Screen::frame() const
{
    const auto displays = CGPlatform::displays();
    const auto display = CGPlatform::displayWithID(fDisplay);
    if (displays.empty() || !display) {
        return Rect{};
    }
    // Display bounds run down from the main display's top; screen frames up from its bottom.
    const CGRect bounds = display->bounds;
    const double mainHeight = displays.front().bounds.size.height;
    // For example, with a main height of 900 and a display at y = -300 with height 300 (above
    // main), origin.y = 900 - (-300) - 300 = 900, so its bottom sits on main's top.
    return MakeRect(bounds.origin.x, mainHeight - bounds.origin.y - bounds.size.height, bounds.size.width,
                    bounds.size.height);
}

Rect Screen::visibleFrame() const
{
    Rect visible = frame();
    // A pointer comparison is enough here because forDisplay returns one object per display.
    if (this == mainScreen()) {
        visible.size.height -= AppKit::menuBarHeight();
    }
    return visible;
}

double Screen::backingScaleFactor() const
{
    const auto display = CGPlatform::displayWithID(fDisplay);
    // A display that is no longer listed falls back to a scale of 1.
    return display ? display->scale : 1.0;
}

CGColorSpaceRef Screen::colorSpace() const
{
    return fColorSpace;
}

Dictionary Screen::deviceDescription() const
{
    return fDeviceDescription;
}

} // namespace NS
