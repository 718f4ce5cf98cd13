// The host view's life, its layer and renderer, its frame and backing, pixel scrolling, GPU layer
// views, focus and visibility.

#include "ViewMacCocoa.h"

#include "DrawingContext.h"
#include "Pane.h"
#include "Pasteboard.h"

#include <AutoCFRef.h>

#include <AppKit/NSImage.h>
#include <AppKit/NSPasteboard.h>
#include <AppKit/NSScreen.h>
#include <AppKit/NSWindow.h>
#include <CoreGraphics/CGColor.h>
#include <CoreGraphics/CGDirectDisplayMetal.h>
#include <Foundation/NSLog.h>
#include <os/log.h>

#include <algorithm>
#include <cmath>

namespace Pellix {

// The destructor clears this when it points at the view being destroyed, so it never dangles after
// that view goes.
ViewMacCocoa* gCurrentMouseDownView = nullptr;
std::uint16_t gKeyDownKeyCode = 0;

namespace {

const CFStringRef kContentsAreFlippedKey = CFSTR("contentsAreFlipped");

double roundToPixels(double value, double scale)
{
    return RoundHalfAwayFromZero(value * scale) / scale;
}

// The pasteboard types a view reads as a drag destination: colours, file names and every image type.
auto_cfref<CFArrayRef> draggedTypes()
{
    // The array is handed to auto_cfref without an extra retain. The image types follow the colour
    // and file-name types.
    CFMutableArrayRef types = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(types, NS::PasteboardTypeColor);
    CFArrayAppendValue(types, NS::PasteboardTypeFilenames);
    CFArrayRef imageTypes = NS::Image::imageTypes();
    for (CFIndex i = 0; i < CFArrayGetCount(imageTypes); ++i) {
        CFArrayAppendValue(types, CFArrayGetValueAtIndex(imageTypes, i));
    }
    return auto_cfref<CFArrayRef>(types);
}

} // namespace

ViewMacCocoa* ViewMacCocoa::create()
{
    auto* view = new ViewMacCocoa();
    // setWantsLayer in init makes AppKit build the layer through makeBackingLayer, so the Metal
    // layer and renderer exist before the caller gets the view.
    view->init();
    return view;
}

ViewMacCocoa::ViewMacCocoa() : NS::View(NS::Rect{}), fSourcePasteboard(std::make_unique<Pasteboard>()) {}

void ViewMacCocoa::init()
{
    setWantsLayer(true);
    // No renderer is made unless the layer is a Metal layer, and every later renderer use checks
    // for null.
    if (auto* metalLayer = dynamic_cast<CA::MetalLayer*>(layer())) {
        fRenderer = MetalRenderer::initWithMetalLayer(metalLayer, this);
        if (fRenderer != nullptr) {
            fRenderer->setPreserveContentsOnResize(true);
        }
    }
}

ViewMacCocoa::~ViewMacCocoa()
{
    // The timer stops first, so no tick reaches the view while it is taken apart. Layer views lose
    // their owner and delegate before release, so they cannot call back into the freed view.
    stopAnimationTimer();
    removeFromSuperview();
    fPellixView = nullptr;
    fPellixParentView = nullptr;
    if (gCurrentMouseDownView == this) {
        gCurrentMouseDownView = nullptr;
    }
    if (fMetalLayer != nullptr) {
        fMetalLayer->removeObserver(this, kContentsAreFlippedKey);
        fMetalLayer->setDelegate(nullptr);
    }
    if (fTrackingArea != nullptr) {
        removeTrackingArea(fTrackingArea);
        fTrackingArea->release();
    }
    for (GPULayerView* layerView : fGPULayers) {
        layerView->setOwner(nullptr);
        layerView->setDelegate(nullptr);
        layerView->release();
    }
    if (fRenderer != nullptr) {
        fRenderer->release();
    }
}

CGDirectDisplayID ViewMacCocoa::displayOfScreen(NS::Screen* screen)
{
    // Reads the display number from the screen's device description as a 32-bit integer. It stays
    // 0 if the value cannot be read.
    auto number =
        static_cast<CFNumberRef>(CFDictionaryGetValue(screen->deviceDescription(), CFSTR("NSScreenNumber")));
    std::int32_t display = 0;
    CFNumberGetValue(number, kCFNumberSInt32Type, &display);
    return static_cast<CGDirectDisplayID>(display);
}

CA::Layer* ViewMacCocoa::makeBackingLayer()
{
    auto* layer = new CA::MetalLayer();
    layer->setEdgeAntialiasingMask(0);
    layer->setPixelFormat(MTL::PixelFormatBGRA8Unorm);

    // Before the view is in a window the layer takes the main screen's display.
    NS::Screen* screen = window() != nullptr ? window()->screen() : nullptr;
    if (screen == nullptr) {
        screen = NS::Screen::mainScreen();
    }
    // Uses the main display when there is no screen at all.
    const CGDirectDisplayID display = screen != nullptr ? displayOfScreen(screen) : CGMainDisplayID();
    // The copied device is released after the layer takes it.
    if (MTL::Device* device = CGDirectDisplayCopyCurrentMetalDevice(display)) {
        layer->setDevice(device);
        NSLog(CFSTR("Current device driving display %@"), device->name());
        device->release();
    }
    CGColorSpaceRef colorSpace = CGDisplayCopyColorSpace(display);
    layer->setColorspace(colorSpace);
    CGColorSpaceRelease(colorSpace);

    // A clear background and a non-opaque layer let what is behind show through transparent views.
    const CGFloat clear[] = {0, 0, 0, 0};
    CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
    CGColorRef clearColor = CGColorCreate(rgb, clear);
    layer->setBackgroundColor(clearColor);
    CGColorRelease(clearColor);
    CGColorSpaceRelease(rgb);
    layer->setOpaque(false);
    layer->setAllowsNextDrawableTimeout(false);
    layer->setNeedsDisplayOnBoundsChange(true);
    // Presenting with the transaction keeps drawable changes in step with Core Animation's layout
    // changes.
    layer->setPresentsWithTransaction(true);
    layer->setAutoresizingMask(CA::LayerMaxXMargin | CA::LayerMinYMargin);

    setLayerContentsPlacement(NS::ViewLayerContentsPlacementTopLeft);
    layer->setDelegate(this);
    fMetalLayer = layer;
    // Observing contentsAreFlipped makes observeValueForKeyPath resize the backing and invalidate
    // the view whenever the flip changes. The destructor removes this observer.
    layer->addObserver(this, kContentsAreFlippedKey, NS::KeyValueObservingOptionNew, nullptr);
    return layer;
}

void ViewMacCocoa::observeValueForKeyPath(CFStringRef keyPath, NS::Object* object, CFDictionaryRef change,
                                          void* context)
{
    // Other key paths and objects go to NS::View.
    if (object == fMetalLayer && CFEqual(keyPath, kContentsAreFlippedKey)) {
        updateBackingSize(true);
        return;
    }
    NS::View::observeValueForKeyPath(keyPath, object, change, context);
}

void ViewMacCocoa::setPellixView(Pellix::View* view)
{
    fPellixView = view;
    // Each call, unbinding included, replaces the drawing context and registers the dragged types
    // again.
    fContext = std::make_unique<DrawingContext>();
    registerForDraggedTypes(draggedTypes().get());
}

void ViewMacCocoa::setMouseHidden(bool hidden, Point hidePoint)
{
    fMouseHidden = hidden;
    fMouseHidePoint = hidePoint;
}

void ViewMacCocoa::EnableSourceDraggingInDoTrack(bool enable, std::shared_ptr<PngImage> image)
{
    fEnableSourceDrag = enable;
    fDragImage = std::move(image);
}

bool ViewMacCocoa::isOpaque() const
{
    return fPellixView != nullptr && !fPellixView->SupportsFeature(kViewFeatureTransparency);
}

NS::Rect ViewMacCocoa::frame() const
{
    // After the first setFrame, the recorded frame is returned instead of NS::View's.
    return fFrame ? *fFrame : NS::View::frame();
}

void ViewMacCocoa::setFrame(NS::Rect newFrame)
{
    // The old size is read before the recorded frame is overwritten. A move that keeps the size,
    // such as an origin going from (0,0) to (10,0), leaves the backing alone and tells no
    // listener.
    const NS::Size oldSize = frame().size;
    fFrame = newFrame;
    NS::View::setFrame(newFrame);
    if (oldSize.width != newFrame.size.width || oldSize.height != newFrame.size.height) {
        updateBackingSize(false);
        sendBoundsChanged();
    }
}

void ViewMacCocoa::setFrameSize(NS::Size size)
{
    const NS::Size oldSize = frame().size;
    // With no frame recorded yet, only NS::View's frame changes.
    if (fFrame) {
        fFrame->size = size;
    }
    NS::View::setFrameSize(size);
    if (oldSize.width != size.width || oldSize.height != size.height) {
        updateBackingSize(false);
        sendBoundsChanged();
    }
}

void ViewMacCocoa::sendBoundsChanged()
{
    if (fPellixView != nullptr) {
        vork::BroadcastMessage<ViewListener>(fPellixView, &ViewListener::boundsChanged, fPellixView);
    }
}

void ViewMacCocoa::viewDidChangeBackingProperties()
{
    // The timer is stopped around the backing change and started again, since the window's scale
    // or display may have changed.
    stopAnimationTimer();
    NS::View::viewDidChangeBackingProperties();
    updateBackingSize(true);
    startAnimationTimer();
}

double ViewMacCocoa::getBackingScaleFactor()
{
    // The value is cached until updateBackingSize resets it, and it is 1.0 while the view has no
    // window.
    if (!fBackingScaleFactor) {
        fBackingScaleFactor = window() != nullptr ? window()->backingScaleFactor() : 1.0;
    }
    return *fBackingScaleFactor;
}

void ViewMacCocoa::updateBackingSize(bool invalidate)
{
    if (fMetalLayer == nullptr) {
        return;
    }
    // The cache is reset so the scale is read again from the current window.
    fBackingScaleFactor.reset();
    const double scale = getBackingScaleFactor();
    // A zero scale would make a zero drawable, so the layer is left unchanged.
    if (scale == 0) {
        return;
    }
    const NS::Size size = frame().size;
    // For example, 400 by 300 points at scale 2 gives an 800 by 600 pixel drawable. Only when both
    // sides are zero is nothing updated.
    const CGSize drawableSize = CGSizeMake(size.width * scale, size.height * scale);
    if (drawableSize.width == 0 && drawableSize.height == 0) {
        return;
    }
    // Every exception is caught and logged here, so none reaches the AppKit caller. Steps after
    // the one that threw are skipped.
    try {
        fMetalLayer->setDrawableSize(drawableSize);
        // This takes the colour space of the main display, whereas makeBackingLayer used the
        // window's display.
        CGColorSpaceRef colorSpace = CGDisplayCopyColorSpace(CGMainDisplayID());
        fMetalLayer->setColorspace(colorSpace);
        CGColorSpaceRelease(colorSpace);
        fMetalLayer->setContentsScale(scale);
        if (fRenderer != nullptr) {
            fRenderer->updateBacking(drawableSize, scale, fMetalLayer->colorspace(),
                                     fMetalLayer->contentsAreFlipped());
        }
        if (fPellixView != nullptr) {
            NotifyPanesOfBackingChange(fPellixView);
            if (invalidate) {
                fPellixView->Inval();
            }
        }
        for (GPULayerView* layerView : fGPULayers) {
            layerView->updateBacking();
        }
    } catch (...) {
        os_log(OS_LOG_DEFAULT, "Caught an exception in %s", "-[ViewMacCocoa updateBackingSize:]");
    }
}

Size ViewMacCocoa::getDeviceAlignedScrollAmountForViewport(const Rect&, const Size& nominal)
{
    const double scale = getBackingScaleFactor();
    // Each side is rounded on its own with roundToPixels, and the viewport is not used.
    return Size{roundToPixels(nominal.width, scale), roundToPixels(nominal.height, scale)};
}

Size ViewMacCocoa::scrollViewport(const Rect& viewport, const Size& amount)
{
    const Size aligned = getDeviceAlignedScrollAmountForViewport(viewport, amount);
    // Pixels move only when a view is bound and a renderer exists, yet the aligned amount is
    // returned either way.
    if (fPellixView != nullptr && fRenderer != nullptr) {
        fRenderer->scrollPointViewport(
            CGRectMake(viewport.origin.x, viewport.origin.y, viewport.width, viewport.height),
            CGSizeMake(aligned.width, aligned.height));
    }
    return aligned;
}

GPULayerView* ViewMacCocoa::requestNewGpuLayer()
{
    const NS::Rect area = bounds();
    GPULayerView* layerView = GPULayerView::initWithFrame(
        CGRectMake(area.origin.x, area.origin.y, area.size.width, area.size.height));
    layerView->setOwner(this);
    layerView->setDelegate(this);
    fGPULayers.push_back(layerView);
    return layerView;
}

void ViewMacCocoa::removeGpuLayer(GPULayerView* layerView)
{
    auto found = std::find(fGPULayers.begin(), fGPULayers.end(), layerView);
    // An unknown or already removed layer view returns here, so it is never released twice.
    if (found == fGPULayers.end()) {
        return;
    }
    fGPULayers.erase(found);
    layerView->setOwner(nullptr);
    layerView->setDelegate(nullptr);
    layerView->release();
}

void ViewMacCocoa::invalForGPULayer(GPULayerView*)
{
    requestScreenUpdate();
}

bool ViewMacCocoa::becomeFirstResponder()
{
    // The view hears of the focus change before NS::View does, and the answer is YES whatever
    // NS::View returns.
    if (fPellixView != nullptr) {
        fPellixView->DoKeyFocusStateChanged(true);
    }
    NS::View::becomeFirstResponder();
    return true;
}

bool ViewMacCocoa::resignFirstResponder()
{
    if (fPellixView != nullptr) {
        fPellixView->DoKeyFocusStateChanged(false);
    }
    NS::View::resignFirstResponder();
    return true;
}

void ViewMacCocoa::viewDidHide()
{
    if (fPellixView != nullptr) {
        // Hiding and unhiding send the same call, so the view must read its visibility for itself.
        fPellixView->DoVisibleStateChanged();
    }
}

void ViewMacCocoa::viewDidUnhide()
{
    if (fPellixView != nullptr) {
        fPellixView->DoVisibleStateChanged();
    }
}

} // namespace Pellix
