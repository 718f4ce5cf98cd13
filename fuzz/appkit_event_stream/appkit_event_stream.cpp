// The gallery's window under an event stream from outside bytes: mouse downs, drags, ups and moves
// at any point with any click count and flags, wheel steps, key-downs with any UTF-16 characters
// (lone surrogates too) and key codes, resizes, moves between and off the screens, key-window
// changes, closes (a new window opens), pop-up answers, drag sessions and frames on the manual
// clock. After every mouse-up the views hold no mouse-down pane; after every event each pane's
// pointer set holds only its children.

#include "FuzzBytes.h"

#include "GalleryResources.h"
#include "GalleryScript.h"
#include "GalleryWindow.h"

#include "UI/Pane.h"
#include "UI/PngImage.h"

#include <AppKit/NSScreen.h>
#include <AppKitTesting/Application.h>
#include <AppKitTesting/Drags.h>
#include <AppKitTesting/Events.h>
#include <AppKitTesting/Menus.h>
#include <AppKitTesting/Windows.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundationTesting/RunLoop.h>
#include <CoreVideoTesting/DisplayLinks.h>
#include <DarwinTesting/ManualClock.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

namespace {

using Gallery::GalleryWindow;
using Pellix::Pane;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "appkit_event_stream: %s\n", what);
    std::abort();
}

// Reads the children the pointer is inside, which a pane keeps for its subclasses.
struct PointerSet : Pane
{
    static const std::set<std::shared_ptr<Pane>>& of(const Pane& pane)
    {
        return pane.*(&PointerSet::fMouseInside);
    }
};

void checkPointerSets(const std::shared_ptr<Pane>& pane)
{
    for (const std::shared_ptr<Pane>& inside : PointerSet::of(*pane)) {
        if (pane->getIndexOfPane(inside) == ~0ul) {
            fail("a pointer set holds a pane that is not a child");
        }
    }
    pane->IterateAllSubPanes(checkPointerSets);
}

class Bytes : public FuzzBytes
{
public:
    using FuzzBytes::FuzzBytes;
    uint16_t unit() { return uint16_t(byte() | byte() << 8); }
    uint32_t word() { return uint32_t(unit()) | uint32_t(unit()) << 16; }
    // A coordinate to a sixteenth of a point, within 2048 points either way.
    double coordinate() { return double(int16_t(unit())) / 16; }
    NS::Point point() { return {coordinate(), coordinate()}; }
    // NULL, or up to six UTF-16 units of any value.
    NS::String characters()
    {
        const uint8_t count = byte() % 8;
        if (count == 7) {
            return nullptr;
        }
        UniChar units[6];
        for (uint8_t i = 0; i < count; ++i) {
            units[i] = unit();
        }
        return CFStringCreateWithCharacters(nullptr, units, count);
    }
};

void releaseString(NS::String string)
{
    if (string != nullptr) {
        CFRelease(string);
    }
}

enum Operation : uint8_t
{
    kMouseDown,
    kMouseDragged,
    kMouseUp,
    kMouseMoved,
    kWheel,
    kKeyDown,
    kResize,
    kMoveToScreen,
    kKeyWindow,
    kClose,
    kPopUpAnswer,
    kDragSession,
    kSourceDragging,
    kFrame,
    kOperationCount
};

class Stream
{
public:
    explicit Stream(DarwinTesting::ManualClock& clock) : fClock(clock)
    {
        fOther = NS::Window::initWithContentRect(NS::MakeRect(700, 200, 200, 150), NS::WindowStyleMaskTitled,
                                                 NS::BackingStoreBuffered, false);
        fOther->setReleasedWhenClosed(false);
    }
    ~Stream()
    {
        fGallery.reset();
        fOther->release();
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    void play(Bytes& in)
    {
        const uint8_t operation = in.byte() % kOperationCount;
        NS::Window* window = fGallery->nativeWindow();
        switch (operation) {
        case kMouseDown: {
            const NS::Point point = in.point();
            const long clickCount = in.byte() % 4;
            const unsigned long flags = in.word();
            // One button: pressed again, it was let go first.
            if (fButtonDown) {
                mouseUp(window, point, clickCount, flags);
            }
            // A click on the pop-up tracks its menu, which needs an answer.
            if (fAnswersQueued <= AppKitTesting::popUpsTracked().size()) {
                AppKitTesting::dismissPopUp();
                ++fAnswersQueued;
            }
            AppKitTesting::mouseDown(window, point, clickCount, flags);
            fButtonDown = true;
            break;
        }
        case kMouseDragged: {
            const NS::Point point = in.point();
            AppKitTesting::mouseDragged(window, point, in.word());
            break;
        }
        case kMouseUp: {
            const NS::Point point = in.point();
            const long clickCount = in.byte() % 4;
            const unsigned long flags = in.word();
            if (fButtonDown) {
                mouseUp(window, point, clickCount, flags);
            }
            break;
        }
        case kMouseMoved: {
            const NS::Point point = in.point();
            AppKitTesting::mouseMoved(window, point, in.word());
            break;
        }
        case kWheel: {
            const NS::Point point = in.point();
            const double dx = in.coordinate();
            const double dy = in.coordinate();
            AppKitTesting::scrollWheel(window, point, dx, dy, in.byte() & 1, in.word());
            break;
        }
        case kKeyDown: {
            NS::String characters = in.characters();
            NS::String ignoringModifiers = in.characters();
            const unsigned short keyCode = in.byte();
            AppKitTesting::keyDown(window, characters, ignoringModifiers, keyCode, in.word());
            releaseString(characters);
            releaseString(ignoringModifiers);
            break;
        }
        case kResize: {
            const double width = in.byte() * 4;
            const double height = in.byte() * 4;
            AppKitTesting::resize(window, {width, height});
            break;
        }
        case kMoveToScreen: {
            const std::vector<NS::Screen*> screens = NS::Screen::screens();
            const uint8_t which = in.byte() % (screens.size() + 1);
            const NS::Point offset = in.point();
            // Past the last screen: somewhere on no screen at all.
            const NS::Rect frame =
                which < screens.size() ? screens[which]->frame() : NS::MakeRect(-9000, -9000, 0, 0);
            window->setFrameTopLeftPoint(
                {frame.origin.x + offset.x, frame.origin.y + frame.size.height - offset.y});
            break;
        }
        case kKeyWindow:
            switch (in.byte() % 3) {
            case 0:
                fOther->makeKeyAndOrderFront(nullptr);
                break;
            case 1:
                window->makeKeyAndOrderFront(nullptr);
                break;
            default:
                window->orderOut(nullptr);
                break;
            }
            break;
        case kClose:
            AppKitTesting::performClose(window);
            if (fGallery->closed()) {
                fGallery.reset();
                fGallery = std::make_unique<GalleryWindow>(0);
                fButtonDown = false;
            }
            break;
        case kPopUpAnswer:
            if (in.byte() & 1) {
                AppKitTesting::choosePopUpItem(in.byte() % 4);
            } else {
                AppKitTesting::dismissPopUp();
            }
            ++fAnswersQueued;
            break;
        case kDragSession: {
            const NS::Point point = in.point();
            if (AppKitTesting::dragInProgress()) {
                (in.byte() & 1) ? AppKitTesting::dropDrag(window, point)
                                : AppKitTesting::moveDrag(window, point);
            }
            break;
        }
        case kSourceDragging:
            fGallery->rootView().EnableSourceDraggingInDoTrack(
                in.byte() & 1, Pellix::PngImage::GetPngImage(Gallery::kImageResource));
            break;
        default:
            Gallery::showNextFrame(fClock);
            break;
        }
        checkPointerSets(fGallery->rootView().getRootPane());
    }

private:
    void mouseUp(NS::Window* window, NS::Point point, long clickCount, unsigned long flags)
    {
        AppKitTesting::mouseUp(window, point, clickCount, flags);
        fButtonDown = false;
        if (fGallery->rootView().getMouseDownPane() || fGallery->textEdit().getMouseDownPane()) {
            fail("a mouse-down pane is left after the mouse-up");
        }
    }

    DarwinTesting::ManualClock& fClock;
    std::unique_ptr<GalleryWindow> fGallery = std::make_unique<GalleryWindow>(0);
    NS::Window* fOther = nullptr;
    size_t fAnswersQueued = 0;
    bool fButtonDown = false;
};

} // namespace

// Text leaves font patterns behind in the font configuration library, which nothing here calls
// directly: its leaks are its own.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!Gallery::installResources()) {
        fail("cannot write the gallery's resources");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // For the life of the process: the clock stands still between inputs.
    static DarwinTesting::ManualClock* const clock = new DarwinTesting::ManualClock;
    static CoreVideoTesting::ManualLinks* const links = new CoreVideoTesting::ManualLinks;
    (void)links;
    AppKitTesting::resetApplication();
    {
        Bytes in(data, size);
        Stream stream(*clock);
        for (int operations = 0; operations < 200 && !in.empty(); ++operations) {
            stream.play(in);
        }
    }
    CoreFoundationTesting::runUntilIdle();
    AppKitTesting::resetApplication();
    return 0;
}
