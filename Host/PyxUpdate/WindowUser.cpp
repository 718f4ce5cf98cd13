/*
 * Drives the updater's window the way a user would. A click sends mouse events to the
 * application's front window at the middle of a pane, with the point converted from view
 * coordinates to the window's base coordinates. A picture first waits until no button highlight
 * shows, running the run loop meanwhile so fades can go on, and then takes a real-time frame.
 */
#include "WindowUser.h"

#include <TextButton.h>
#include <UpdaterWindow.h>
#include <WindowPicture.h>

#include <AppKit/NSApplication.h>
#include <AppKitTesting/Events.h>
#include <AppKitTesting/Snapshots.h>
#include <CoreFoundation/CFRunLoop.h>

#include <memory>

namespace {

// The window's base coordinates run up from its bottom edge; the view's run down from its top.
NS::Point basePoint(const Pellix::Point& inView)
{
    // For example, y = 10 in the view becomes WindowSize.height − 10 in the window.
    return {inView.x, UpdaterWindow::WindowSize.height - inView.y};
}

} // namespace

WindowUser::WindowUser(UpdaterWindow& window)
    : fWindow(window), fNSWindow(NS::Application::sharedApplication().windows().front())
{}

void WindowUser::click(Pellix::Pane& pane)
{
    const Pellix::Rect local = pane.GetLocalRect();
    const NS::Point point = basePoint(pane.pointToRootView({local.width / 2, local.height / 2}));
    AppKitTesting::mouseMoved(fNSWindow, point);
    AppKitTesting::mouseDown(fNSWindow, point);
    AppKitTesting::mouseUp(fNSWindow, point);
}

void WindowUser::moveAway()
{
    // This point lies beyond the window's bottom-left corner, so no button stays under the
    // pointer.
    AppKitTesting::mouseMoved(fNSWindow, {-40, -40});
}

bool WindowUser::still() const
{
    bool lit = false;
    fWindow.getRootPane()->IterateAllDescendents([&](const std::shared_ptr<Pellix::Pane>& pane) {
        if (const auto* button = dynamic_cast<const TextButton*>(pane.get())) {
            // Any nonzero alpha counts as lit, so a button still fading keeps the window from
            // being still.
            lit = lit || button->highlight()->GetAlpha() != 0.0f;
        }
    });
    return !lit;
}

bool WindowUser::picture(const std::filesystem::path& file, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!still()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Each pass runs the run loop for at most 10 ms and one source, which lets the fades
        // advance.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
    // The remaining time is passed on, so the whole call stays within `limit`.
    const auto shown = UpdaterPictures::pictureOnRealTime(
        fWindow, fNSWindow,
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    return shown && AppKitTesting::writePNG(file, *shown);
}
