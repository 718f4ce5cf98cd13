// The host view's input: AppKit's mouse, wheel and key events become the bound view's dispatch
// operations with view-local points and the library's modifier word; events the view does not take
// go on down the chain of sibling views, or to the next responder.

#include "ViewMacCocoa.h"

#include "Pane.h"

#include "CommandSystem/ChainOfCommand.h"
#include "CommandSystem/CommandID.h"
#include "UString/UStringConvertMac.h"

#include <AppKit/NSWindow.h>
#include <ScopedObjc.h>
#include <os/log.h>

namespace Pellix {

namespace {

constexpr Point kLocalOrigin{0, 0};

// Modifier flags of AppKit events.
constexpr unsigned long kShiftKeyMask = 1ul << 17;
constexpr unsigned long kControlKeyMask = 1ul << 18;
constexpr unsigned long kOptionKeyMask = 1ul << 19;
constexpr unsigned long kCommandKeyMask = 1ul << 20;

// Escape's character is mapped only when it comes with this key code. The same character from any
// other key gets key byte 0.
constexpr unsigned short kEscapeKeyCode = 53;
// Offered by Escape; the delete keys offer kDeleteCommand.
constexpr CommandSpecifier kNoCommand = CommandSpecifier();
constexpr CommandSpecifier kEscapeCommand = CommandSpecifier(0, 5);
constexpr CommandSpecifier kDeleteCommand = CommandSpecifier(1, 5);

// The result of mapping one key-down character. A key of 0 means no key byte, and kNoCommand means
// nothing is offered to the command chain.
struct KeyMapping
{
    unsigned char key = 0;
    // The command offered to the command chain first.
    CommandSpecifier command = kNoCommand;
};

// The key byte of a key-down's one character (ignoring modifiers).
KeyMapping mapKey(UniChar character, unsigned short keyCode)
{
    // Characters not listed here map to key 0 with no command. The delete cases offer
    // kDeleteCommand before falling back to their key byte.
    switch (character) {
    case 0xF700:
        return {30, kNoCommand};
    case 0xF701:
        return {31, kNoCommand};
    case 0xF702:
        return {28, kNoCommand};
    case 0xF703:
        return {29, kNoCommand};
    case 0xF729:
        return {1, kNoCommand};
    case 0xF72B:
        return {4, kNoCommand};
    case 0xF728:
        return {127, kDeleteCommand};
    case 0x08:
        return {8, kDeleteCommand};
    case 0x7F:
        return {127, kDeleteCommand};
    case 0xF73E:
        return {127, kNoCommand};
    case 0x03:
        return {3, kNoCommand};
    case 0x0D:
        return {13, kNoCommand};
    case 27:
        if (keyCode == kEscapeKeyCode) {
            return {27, kEscapeCommand};
        }
        return {0, kNoCommand};
    default:
        return {0, kNoCommand};
    }
}

// The selectors are built once, on first use, and shared by every later call.
const NS::SEL& mouseDownSelector()
{
    static const NS::SEL selector = NS::selectorFromString("mouseDown:");
    return selector;
}

const NS::SEL& mouseUpSelector()
{
    static const NS::SEL selector = NS::selectorFromString("mouseUp:");
    return selector;
}

const NS::SEL& dispatchMouseDraggedSelector()
{
    static const NS::SEL selector = NS::selectorFromString("dispatchMouseDragged:");
    return selector;
}

// The method that methodForSelector hands out for dispatchMouseDragged:. The target must be a
// ViewMacCocoa.
void sendDispatchMouseDragged(NS::Object* target, NS::Object* event)
{
    static_cast<ViewMacCocoa*>(target)->dispatchMouseDragged(static_cast<NS::Event*>(event));
}

// Clears the records of the mouse-down being dispatched, however the dispatch ends.
class MouseDownRecord
{
public:
    // Sets the host's current mouse-down event and gCurrentMouseDownView for the life of this
    // object. The destructor clears both, even when the click dispatch throws.
    MouseDownRecord(NS::Event*& current, NS::Event* event, ViewMacCocoa* host) : fCurrent(current)
    {
        fCurrent = event;
        gCurrentMouseDownView = host;
    }
    ~MouseDownRecord()
    {
        fCurrent = nullptr;
        gCurrentMouseDownView = nullptr;
    }
    MouseDownRecord(const MouseDownRecord&) = delete;
    MouseDownRecord& operator=(const MouseDownRecord&) = delete;

private:
    NS::Event*& fCurrent;
};

} // namespace

// Each AppKit flag sets one bit of the library's modifier word. For example, Command plus Shift
// gives 0x0100 | 0x0200 = 0x0300. Flags not listed here are dropped.
unsigned int ViewMacCocoa::convertCocoaModsToPellixMods(unsigned long modifierFlags)
{
    unsigned int modifiers = 0;
    if (modifierFlags & kCommandKeyMask) {
        modifiers |= 0x0100;
    }
    if (modifierFlags & kShiftKeyMask) {
        modifiers |= 0x0200;
    }
    if (modifierFlags & kOptionKeyMask) {
        modifiers |= 0x0800;
    }
    if (modifierFlags & kControlKeyMask) {
        modifiers |= 0x1000;
    }
    return modifiers;
}

// performSelector with dispatchMouseDragged: reaches the C++ method through this trampoline. Every
// other selector goes to NS::View.
NS::Selector ViewMacCocoa::methodForSelector(NS::SEL selector) const
{
    if (selector == dispatchMouseDraggedSelector()) {
        return sendDispatchMouseDragged;
    }
    return NS::View::methodForSelector(selector);
}

Point ViewMacCocoa::localPointFromEvent(NS::Event* event) const
{
    const NS::Point local = convertPointFromView(event->locationInWindow(), nullptr);
    return Point{local.x, local.y};
}

// Looks at the siblings that come before this host in the superview's subview list, nearest first.
// It returns the first one whose hitTest takes the event's point. It returns null when there is no
// superview or window, or when this host is not among the subviews.
NS::View* ViewMacCocoa::FindNextViewDownChain(NS::Event* event) const
{
    if (fSuperview == nullptr || window() == nullptr) {
        return nullptr;
    }
    const std::vector<NS::View*>& siblings = fSuperview->subviews();
    auto self = std::find(siblings.begin(), siblings.end(), this);
    if (self == siblings.end()) {
        return nullptr;
    }
    // The window location is converted from the content view into the superview's coordinates, the
    // space the siblings' hitTest is given.
    const NS::Point point =
        fSuperview->convertPointFromView(event->locationInWindow(), window()->contentView());
    for (auto sibling = std::make_reverse_iterator(self); sibling != siblings.rend(); ++sibling) {
        if ((*sibling)->hitTest(point) != nullptr) {
            return *sibling;
        }
    }
    return nullptr;
}

// Sends an event the view did not take to the sibling under the point. With no such sibling it
// goes to the superview, and with no superview it is dropped.
void ViewMacCocoa::forwardEvent(NS::SEL selector, NS::Event* event)
{
    NS::View* target = FindNextViewDownChain(event);
    if (target == nullptr) {
        target = fSuperview;
    }
    if (target == nullptr) {
        return;
    }
    // Only the library's hosts know dispatchMouseDragged:; another view takes the drag as its own.
    if (selector == dispatchMouseDraggedSelector() && dynamic_cast<ViewMacCocoa*>(target) == nullptr) {
        target->mouseDragged(event);
        return;
    }
    target->performSelector(selector, event);
}

// Clicks go to the view only when it supports clicking at the point. Otherwise the event is
// forwarded. Mouse-down notifications are sent in both cases, as long as the view still exists.
void ViewMacCocoa::mouseDown(NS::Event* event)
{
    const Point point = localPointFromEvent(event);
    const unsigned int modifiers = convertCocoaModsToPellixMods(event->modifierFlags());
    if (fPellixView != nullptr && fPellixView->dispatchSupportsFeature(kViewFeatureClick, point)) {
        // A click may destroy the view (a Close button closing its window): this host outlives it.
        const Cocoa::scoped_objc<ViewMacCocoa> keepAlive(this, Cocoa::Retain{});
        // A disabled host still sends notifications but never dispatches the click or sets
        // fMouseDown. As a result, later drags of that press do nothing.
        if (fEnabled) {
            {
                // The inner scope clears the mouse-down records before fMouseDown is set. An even
                // click count marks a double click: 2 and 4 do, 3 does not.
                MouseDownRecord record(fCurrentMouseDownEvent, event, this);
                fPellixView->dispatchDoClick(point, modifiers, event->clickCount() % 2 == 0);
            }
            fMouseDown = true;
        }
        if (fPellixView != nullptr) {
            fPellixView->sendMouseDownNotifications(point, modifiers);
        }
        return;
    }
    forwardEvent(mouseDownSelector(), event);
    if (fPellixView != nullptr) {
        fPellixView->sendMouseDownNotifications(point, modifiers);
    }
}

// A drag first updates hover for the whole window, then goes to the drag dispatch.
void ViewMacCocoa::mouseDragged(NS::Event* event)
{
    mouseMoved(event);
    dispatchMouseDragged(event);
}

// The pane that took the mouse-down decides if there is one. Otherwise the view is asked at its
// local origin. Callers must have checked that fPellixView is not null.
bool ViewMacCocoa::takesDrag() const
{
    if (std::shared_ptr<Pane> pane = fPellixView->getMouseDownPane()) {
        return pane->SupportsFeature(kViewFeatureClick);
    }
    return fPellixView->dispatchSupportsFeature(kViewFeatureClick, kLocalOrigin);
}

// If the view does not take drags, the drag goes down the chain. The profiler counts every drag
// the view takes, even one with no mouse-down recorded.
void ViewMacCocoa::dispatchMouseDragged(NS::Event* event)
{
    if (fPellixView == nullptr || !takesDrag()) {
        forwardEvent(dispatchMouseDraggedSelector(), event);
        return;
    }
    fMouseDraggedFpsProfiler.pushTime();
    if (!fMouseDown) {
        return;
    }
    if (fEnableSourceDrag && !fDragHasBegun) {
        beginSourceDrag(event);
        return;
    }
    // While the mouse is hidden, the event's deltas are passed in place of a position.
    const Point point = fMouseHidden ? Point{event->deltaX(), event->deltaY()} : localPointFromEvent(event);
    const Cocoa::scoped_objc<ViewMacCocoa> keepAlive(this, Cocoa::Retain{});
    fPellixView->dispatchDoTrack(point, convertCocoaModsToPellixMods(event->modifierFlags()));
    // The track may have destroyed the view.
    if (fPellixView != nullptr) {
        fPellixView->sendMouseMovedNotifications(point);
    }
}

// Asked at the local origin, not at the point, whether the view takes clicks. fMouseDown and
// fDragHasBegun are reset on either path, so the next press starts fresh.
void ViewMacCocoa::mouseUp(NS::Event* event)
{
    const Point point = localPointFromEvent(event);
    const Cocoa::scoped_objc<ViewMacCocoa> keepAlive(this, Cocoa::Retain{});
    if (fPellixView != nullptr && fPellixView->dispatchSupportsFeature(kViewFeatureClick, kLocalOrigin)) {
        fPellixView->dispatchDoMouseUp(point, convertCocoaModsToPellixMods(event->modifierFlags()));
        // The mouse up may have destroyed the view.
        if (fPellixView != nullptr) {
            fPellixView->sendMouseUpNotifications(point);
        }
    } else {
        os_log(OS_LOG_DEFAULT, "Not handling mouse up");
        forwardEvent(mouseUpSelector(), event);
    }
    fMouseDown = false;
    fDragHasBegun = false;
}

bool ViewMacCocoa::supportsPointerTracking() const
{
    return fPellixView != nullptr &&
           fPellixView->dispatchSupportsFeature(kViewFeatureMouseTracking, kLocalOrigin);
}

// Hover is dispatched from the first subview of the window's content view, if that is a host, and
// it walks the tree down from there. This host's own mouse-moved notifications are sent
// afterwards.
void ViewMacCocoa::mouseMoved(NS::Event* event)
{
    NS::Window* hostWindow = window();
    if (hostWindow != nullptr && hostWindow->contentView() != nullptr &&
        !hostWindow->contentView()->subviews().empty()) {
        if (auto* first = dynamic_cast<ViewMacCocoa*>(hostWindow->contentView()->subviews().front())) {
            first->dispatchMouseMoved(event);
        }
    }
    if (fPellixView != nullptr) {
        fPellixView->sendMouseMovedNotifications(localPointFromEvent(event));
    }
}

// Returns at once for a hidden host or a point outside its bounds, so the whole subtree is
// skipped. Children get the event before their parent.
void ViewMacCocoa::dispatchMouseMoved(NS::Event* event)
{
    const Point point = localPointFromEvent(event);
    if (isHidden() || !mouseInRect(NS::Point{point.x, point.y}, bounds())) {
        return;
    }
    // The subview list is copied so that a dispatch which changes the subviews does not affect the
    // walk.
    const std::vector<NS::View*> children = subviews();
    for (NS::View* child : children) {
        if (auto* host = dynamic_cast<ViewMacCocoa*>(child)) {
            host->dispatchMouseMoved(event);
        }
    }
    if (supportsPointerTracking()) {
        fPellixView->dispatchDoMousePosition(0, point, convertCocoaModsToPellixMods(event->modifierFlags()));
    }
}

void ViewMacCocoa::mouseEntered(NS::Event* event)
{
    if (supportsPointerTracking()) {
        fPellixView->dispatchDoMousePosition(0, localPointFromEvent(event),
                                             convertCocoaModsToPellixMods(event->modifierFlags()));
    }
}

// An exit is passed as 1 and an entry or a move as 0.
void ViewMacCocoa::mouseExited(NS::Event* event)
{
    if (supportsPointerTracking()) {
        fPellixView->dispatchDoMousePosition(1, localPointFromEvent(event),
                                             convertCocoaModsToPellixMods(event->modifierFlags()));
    }
}

// An area that still matches the bounds is kept. Otherwise the old one is removed and released,
// and a new one is added only while tracking is supported. When tracking is unsupported, no area
// is left.
void ViewMacCocoa::updateTrackingAreas()
{
    NS::View::updateTrackingAreas();
    const bool tracking = supportsPointerTracking();
    if (tracking && fTrackingArea != nullptr && fTrackingArea->rect() == bounds()) {
        return;
    }
    if (fTrackingArea != nullptr) {
        removeTrackingArea(fTrackingArea);
        fTrackingArea->release();
        fTrackingArea = nullptr;
    }
    if (tracking) {
        fTrackingArea = NS::TrackingArea::initWithRect(
            bounds(), NS::TrackingMouseEnteredAndExited | NS::TrackingActiveAlways, this, nullptr);
        addTrackingArea(fTrackingArea);
    }
}

// A tracking rect of 0 means none is installed. The new rect covers the frame's size at the local
// origin, and is added only while tracking is supported.
void ViewMacCocoa::MaybeAddTrackingRects()
{
    if (!supportsPointerTracking()) {
        return;
    }
    if (fMouseTrackingRect != 0) {
        removeTrackingRect(fMouseTrackingRect);
    }
    const NS::Size size = frame().size;
    fMouseTrackingRect = addTrackingRect(NS::MakeRect(0, 0, size.width, size.height), this, nullptr, false);
}

void ViewMacCocoa::scrollWheel(NS::Event* event)
{
    const Point point = localPointFromEvent(event);
    // Wheel events the view does not take go to NS::View's default handling.
    if (fPellixView == nullptr || !fPellixView->dispatchSupportsFeature(kViewFeatureWheel, point)) {
        NS::View::scrollWheel(event);
        return;
    }
    fMouseDraggedFpsProfiler.pushTime();
    const bool precise = event->hasPreciseScrollingDeltas();
    // Precise deltas are only negated. Line-based ones are also scaled: a deltaY of 1 becomes dy =
    // -30.
    const double dx = precise ? -event->deltaX() : event->deltaX() * -30;
    const double dy = precise ? -event->deltaY() : event->deltaY() * -30;
    fPellixView->dispatchDoMouseWheel(point, convertCocoaModsToPellixMods(event->modifierFlags()), dx, dy);
}

void ViewMacCocoa::keyDown(NS::Event* event)
{
    // The key code is recorded before anything else, even for keys consumed by the command chain.
    gKeyDownKeyCode = event->keyCode();
    unsigned char key = 0;
    NS::String characters = event->charactersIgnoringModifiers();
    // Only a single-character key is mapped. If the chain takes the mapped command, no text input
    // is sent. Other keys reach the view with key byte 0.
    if (characters != nullptr && CFStringGetLength(characters) == 1) {
        const KeyMapping mapping = mapKey(CFStringGetCharacterAtIndex(characters, 0), event->keyCode());
        if (mapping.command.Value() != 0 && ChainOfCommand::Instance().DispatchCommand(mapping.command)) {
            return;
        }
        key = mapping.key;
    }
    if (fPellixView != nullptr) {
        fPellixView->dispatchDoTextInput(CFToUString(event->characters()),
                                         convertCocoaModsToPellixMods(event->modifierFlags()), key);
    }
}

// Sends an empty text with no modifiers and key byte 27.
void ViewMacCocoa::cancelOperation(NS::Object*)
{
    if (fPellixView != nullptr) {
        fPellixView->dispatchDoTextInput(UString(), 0, 27);
    }
}

} // namespace Pellix
