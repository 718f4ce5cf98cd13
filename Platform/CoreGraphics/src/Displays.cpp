/*
 * Keeps the process-wide list of displays, seeded from defaultDisplays on first use and replaced
 * only as a whole. gLock guards each read and write of the list, and readers get copies, so no
 * caller keeps a reference into it. The first entry counts as the main display.
 */
#include "DisplayList.h"

#include <CFPlatform/Object.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace CGPlatform {
namespace {

std::mutex gLock;

std::vector<Display>& list()
{
    // Built on the first call to list(); initializing a function-local static is thread-safe in
    // C++.
    static std::vector<Display> displays = defaultDisplays();
    return displays;
}

} // namespace

std::vector<Display> defaultDisplays()
{
    Display main;
    main.id = 1;
    // The main display sits at the origin; the side display starts at x = 1920, just to its right,
    // and has scale 2.
    main.bounds = CGRectMake(0, 0, 1920, 1080);
    Display side;
    side.id = 2;
    side.bounds = CGRectMake(1920, 0, 1280, 800);
    side.scale = 2.0;
    return {main, side};
}

void replaceDisplays(std::vector<Display> displays)
{
    std::set<CGDirectDisplayID> ids;
    for (const Display& display : displays) {
        // The second member of the result of set::insert is false for a repeated id, so ids {1, 2,
        // 1} fail on the third entry.
        if (display.id == kCGNullDirectDisplay || !ids.insert(display.id).second) {
            CFPlatform::fatal("CoreGraphicsTesting::setDisplays", "display ids must be unique and not null");
        }
        // A display link waits refreshPeriod / refreshTimeScale seconds between ticks.
        if (display.refreshPeriod <= 0 || display.refreshTimeScale <= 0) {
            CFPlatform::fatal("CoreGraphicsTesting::setDisplays", "refresh periods must be positive");
        }
    }
    // Validation runs without the lock; the lock covers only the swap of the list.
    std::lock_guard lock(gLock);
    list() = std::move(displays);
}

std::vector<Display> displays()
{
    std::lock_guard lock(gLock);
    // Returns a copy, so the caller can use it after the lock is released.
    return list();
}

std::optional<Display> displayWithID(CGDirectDisplayID id)
{
    std::lock_guard lock(gLock);
    const auto& all = list();
    auto found =
        std::find_if(all.begin(), all.end(), [id](const Display& display) { return display.id == id; });
    if (found == all.end()) {
        return std::nullopt;
    }
    return *found;
}

} // namespace CGPlatform

CGDirectDisplayID CGMainDisplayID(void)
{
    auto all = CGPlatform::displays();
    // An empty list gives kCGNullDirectDisplay.
    return all.empty() ? kCGNullDirectDisplay : all.front().id;
}

CGColorSpaceRef CGDisplayCopyColorSpace(CGDirectDisplayID display)
{
    // Every display shows sRGB, the one space drawn here.
    return CGPlatform::displayWithID(display) ? CGColorSpaceCreateWithName(kCGColorSpaceSRGB) : nullptr;
}
