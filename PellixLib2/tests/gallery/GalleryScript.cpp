/*
 * Plays the steps as synthetic AppKit events on the gallery's window, turning pane points into
 * window points with basePoint. After each step it drives one frame: the manual clock moves on one
 * refresh of the main display, every display link fires, the run loop drains and a command buffer
 * is submitted synchronously. playScript runs the steps in order, each followed by showNextFrame
 * and a snapshot, so each picture shows the state after that step's frame.
 */
#include "GalleryScript.h"

#include "UI/Metal/MetalBackingStore.h"
#include "UI/Metal/MetalUtils.h"

#include <AppKitTesting/Events.h>
#include <AppKitTesting/Menus.h>
#include <AppKitTesting/Snapshots.h>
#include <CGPlatform/Displays.h>
#include <CoreFoundationTesting/RunLoop.h>
#include <CoreVideoTesting/DisplayLinks.h>
#include <Foundation/NSObject.h>
#include <Metal/MTLCommandQueue.h>

#include <chrono>

namespace Gallery {

namespace {

Point centre(const Rect& r)
{
    return {r.origin.x + r.width / 2, r.origin.y + r.height / 2};
}

void click(GalleryWindow& gallery, const Point& p)
{
    NS::Window* window = gallery.nativeWindow();
    // Down and up at the same point, with no drag between them.
    AppKitTesting::mouseDown(window, gallery.basePoint(p));
    AppKitTesting::mouseUp(window, gallery.basePoint(p));
}

void wheel(GalleryWindow& gallery)
{
    for (int step = 0; step < 3; ++step) {
        // Each event scrolls 0 horizontally and -1 vertically at the scroll pane's centre.
        AppKitTesting::scrollWheel(gallery.nativeWindow(), gallery.basePoint(centre(gallery.scrollRect())), 0,
                                   -1, false);
    }
}

// The thumb taken at its centre and pulled down 60 points in three moves.
void dragThumb(GalleryWindow& gallery)
{
    NS::Window* window = gallery.nativeWindow();
    const Point start = centre(gallery.verticalThumbRect());
    AppKitTesting::mouseDown(window, gallery.basePoint(start));
    // Drags to +20, +40 and +60; the mouse-up repeats the last point.
    for (double by = 20; by <= 60; by += 20) {
        AppKitTesting::mouseDragged(window, gallery.basePoint({start.x, start.y + by}));
    }
    AppKitTesting::mouseUp(window, gallery.basePoint({start.x, start.y + 60}));
}

// "Sawtooth", the third item.
void choose(GalleryWindow& gallery)
{
    // The index counts from 0. It is chosen before the click, so the menu that the click opens
    // picks it.
    AppKitTesting::choosePopUpItem(2);
    click(gallery, centre(gallery.popupRect()));
}

// The application gives the field the focus; the user then types.
void type(GalleryWindow& gallery)
{
    // Activated first, so the typed keys reach the edit.
    gallery.textEdit().Activate();
    AppKitTesting::typeText(gallery.nativeWindow(), " mix");
}

} // namespace

const std::vector<Step>& script()
{
    static const std::vector<Step> steps = {
        {"window-1-opened", [](GalleryWindow&) {}},
        {"window-2-clicked", [](GalleryWindow& gallery) { click(gallery, centre(gallery.boxRect())); }},
        {"window-3-wheeled", wheel},
        {"window-4-thumb-dragged", dragThumb},
        {"window-5-popup-chosen", choose},
        {"window-6-typed", type},
    };
    return steps;
}

void showNextFrame(DarwinTesting::ManualClock& clock)
{
    const auto displays = CGPlatform::displays();
    const CGPlatform::Display& main = displays.front();
    CoreFoundationTesting::advanceAndRun(
        clock, std::chrono::nanoseconds(main.refreshPeriod * 1'000'000'000 / main.refreshTimeScale));
    for (const CGPlatform::Display& display : displays) {
        CoreVideoTesting::fire(display.id);
    }
    CoreFoundationTesting::runUntilIdle();
    // The frames show once the GPU has completed them; the queue completes its buffers in order.
    NS::AutoreleasePool pool;
    // The queue completes its buffers in order, so when this empty buffer completes, the frames
    // submitted before it are complete too.
    MetalBackingStore::submitBufferSynchronously(
        Pellix::MetalUtils::demandCommandQueue(Pellix::MetalUtils::demandMetalDevice())->commandBuffer());
}

void playScript(GalleryWindow& window, DarwinTesting::ManualClock& clock,
                const std::function<void(const std::string&, const GoldenImages::Pixels&)>& shown)
{
    for (const Step& step : script()) {
        step.play(window);
        showNextFrame(clock);
        shown(step.name, AppKitTesting::snapshot(window.nativeWindow()));
    }
}

} // namespace Gallery
