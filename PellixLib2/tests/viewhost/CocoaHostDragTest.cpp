// Drag and drop through the host view: the view as a destination and as a drag source.

#include "HostTestSupport.h"

#include "UI/PaneDerivedFrom.h"
#include "UI/Pasteboard.h"
#include "UI/PngImage.h"
#include "UString/UStringConvertMac.h"

#include <AppKit/NSDragging.h>
#include <AppKit/NSEvent.h>
#include <AppKit/NSPasteboard.h>
#include <AppKitTesting/Drags.h>
#include <AppKitTesting/Events.h>
#include <CoreGraphics/CGBitmapContext.h>

namespace HostTests {
namespace {

// The type names the view is set to accept: kStringType matches the name the host puts on the
// pasteboard's string data, while kOtherType is only declared.
const UString kStringType("NSStringPboardType", UString::kUTF8);
const UString kOtherType("public.url", UString::kUTF8);

// A view that notes the strings of the pasteboards dropped on it.
class DropView : public RecordingView
{
public:
    std::vector<std::string> dropped;

    // Records the drop point in view coordinates, then every type and string pair the library
    // pasteboard holds.
    bool PerformDragOperation(const Pellix::Pasteboard& pasteboard, const Point& p) override
    {
        dropped.push_back("drop " + describe(p));
        // GetStringMap is called on a non-const pasteboard, hence the const_cast.
        for (const auto& [type, value] : const_cast<Pellix::Pasteboard&>(pasteboard).GetStringMap()) {
            dropped.push_back(type.utf8_str() + "=" + value.utf8_str());
        }
        return true;
    }
};

class CocoaHostDragTest : public HostTest
{
protected:
    // The named pasteboard declares both a string and a URL type, but only the string is given a
    // value. A drop can therefore only carry the string.
    CocoaHostDragTest()
        : window(openWindow(dropView)), pasteboard(NS::Pasteboard::pasteboardWithName(CFSTR("drags")))
    {
        const void* types[] = {NS::PasteboardTypeString, CFSTR("public.url")};
        auto declared =
            auto_cfref<CFArrayRef>(CFArrayCreate(kCFAllocatorDefault, types, 2, &kCFTypeArrayCallBacks));
        pasteboard->declareTypes(declared.get(), nullptr);
        pasteboard->setString(CFSTR("dropped text"), NS::PasteboardTypeString);
    }
    // Releases the last drag info that dragAt made.
    ~CocoaHostDragTest() override
    {
        if (info != nullptr) {
            info->release();
        }
    }

    // A drag at the window point.
    NS::DraggingInfo* dragAt(NS::Point point)
    {
        // Each call releases the previous drag info, so at most one is held and the destructor
        // frees the last.
        if (info != nullptr) {
            info->release();
        }
        info = NS::DraggingInfo::create(pasteboard, point, window, nullptr);
        return info;
    }

    // Declared before window, so it is constructed before openWindow(dropView) runs in the
    // initializer list.
    DropView dropView;
    NS::Window* const window;
    NS::Pasteboard* const pasteboard;
    NS::DraggingInfo* info = nullptr;
};

// A plain View that does not handle drags answers DragOperationNone. A host made on its own, with
// no view bound, answers Generic to entering and updating and refuses the drop.
TEST_F(CocoaHostDragTest, AViewWithoutDragHandlingAnswersNoOperationAndAHostWithoutAViewGeneric)
{
    Pellix::View plain;
    EXPECT_EQ(plain.getHostView()->draggingEntered(dragAt(NS::Point{10, 10})), NS::DragOperationNone);
    ViewMacCocoa* unbound = ViewMacCocoa::create();
    // Reuses the drag info that dragAt made for the plain view above.
    EXPECT_EQ(unbound->draggingEntered(info), NS::DragOperationGeneric);
    EXPECT_EQ(unbound->draggingUpdated(info), NS::DragOperationGeneric);
    EXPECT_FALSE(unbound->performDragOperation(info));
    unbound->release();
}

// The view's answer 0x101 is cut to its low byte, 0x01, which is AppKit's Copy. Window y 150 in
// the 200-high flipped view becomes y 50.
TEST_F(CocoaHostDragTest, TheViewIsAskedAtTheDragsPointAndAnswersInTheLowByte)
{
    dropView.dragAnswer = 0x101;
    ViewMacCocoa* dropHost = dropView.getHostView();
    EXPECT_EQ(dropHost->draggingEntered(dragAt(NS::Point{30, 150})), NS::DragOperationCopy);
    EXPECT_EQ(dropHost->draggingUpdated(dragAt(NS::Point{40, 140})), NS::DragOperationCopy);
    dropHost->draggingExited(dragAt(NS::Point{250, 140}));
    // The second field is 0 for entering and updating and 1 for exiting. The exit point is
    // reported even though x 250 lies outside the view.
    EXPECT_EQ(dropView.calls, (std::vector<std::string>{"drag 0 30 50", "drag 0 40 60", "drag 1 250 60"}));
}

// Both types are registered, but only the string has a value, so the drop hands the view one pair
// after the point.
TEST_F(CocoaHostDragTest, ADropHandsTheViewTheStringsOfItsTypes)
{
    dropView.SetDraggingSourceTypes({kStringType, kOtherType});
    ViewMacCocoa* dropHost = dropView.getHostView();
    // prepareForDragOperation and performDragOperation both use the same drag info.
    EXPECT_TRUE(dropHost->prepareForDragOperation(dragAt(NS::Point{30, 150})));
    EXPECT_TRUE(dropHost->performDragOperation(info));
    EXPECT_EQ(dropView.dropped, (std::vector<std::string>{"drop 30 50", "NSStringPboardType=dropped text"}));
}

// Builds a 4 by 4 bitmap of one repeated pixel: 8 bits per component and 16 bytes per row (4
// pixels times 4 bytes), with premultiplied alpha first in 32-bit little-endian order. It converts
// that bitmap to a PNG and releases each CoreGraphics object it made.
std::shared_ptr<Pellix::PngImage> smallImage()
{
    std::vector<std::uint32_t> pixels(16, 0xFF0000FF);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef context = CGBitmapContextCreate(
        pixels.data(), 4, 4, 8, 16, space, kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
    CGImageRef image = CGBitmapContextCreateImage(context);
    auto png = Pellix::PngImage::GetPngFromCGImage(image);
    CGImageRelease(image);
    CGContextRelease(context);
    CGColorSpaceRelease(space);
    return png;
}

// Two rounds show that each click starts its own drag. Each drag puts the source's string and a
// TIFF image on the drag pasteboard and ends with the mouse-up.
TEST_F(CocoaHostDragTest, ADragSourcePutsItsImageAndStringsOnTheDragPasteboardOncePerClick)
{
    dropView.dispatchFeatures[Pellix::kViewFeatureClick] = true;
    dropView.EnableSourceDraggingInDoTrack(true, smallImage());
    dropView.SetDraggingSourceTypes({kStringType});
    dropView.GetSourcePasteboard().SetString(kStringType, UString("dragged text", UString::kUTF8));

    for (int drag = 0; drag < 2; ++drag) {
        AppKitTesting::mouseDown(window, NS::Point{30, 150});
        AppKitTesting::mouseDragged(window, NS::Point{35, 150});
        // The ASSERT stops the test if no drag began, and the streamed index tells which round
        // failed.
        ASSERT_TRUE(AppKitTesting::dragInProgress()) << "drag " << drag;
        NS::Pasteboard* dragged = NS::Pasteboard::pasteboardWithName(NS::PasteboardNameDrag);
        auto text = auto_cfref<CFStringRef>(dragged->stringForType(NS::PasteboardTypeString));
        EXPECT_EQ(CFToUString(text.get()).utf8_str(), "dragged text");
        EXPECT_NE(dragged->dataForType(NS::PasteboardTypeTIFF), nullptr);
        AppKitTesting::mouseDragged(window, NS::Point{45, 150});
        AppKitTesting::mouseUp(window, NS::Point{45, 150});
        EXPECT_FALSE(AppKitTesting::dragInProgress());
    }
    // None of the mouse-drags reached the view as tracking, because they all went to the drag.
    EXPECT_TRUE(dropView.callsOf("track").empty());
}

// The source offers Copy whether the destination is in this application or not. It returns nullptr
// for promised file names.
TEST_F(CocoaHostDragTest, AsADragSourceTheHostOffersACopyLocalOrNotAndPromisesNoFiles)
{
    ViewMacCocoa* source = dropView.getHostView();
    EXPECT_EQ(source->draggingSourceOperationMaskForLocal(true), NS::DragOperationCopy);
    EXPECT_EQ(source->draggingSourceOperationMaskForLocal(false), NS::DragOperationCopy);
    auto folder = auto_cfref<CFURLRef>(
        CFURLCreateWithFileSystemPath(nullptr, CFSTR("Drops"), kCFURLPOSIXPathStyle, true));
    EXPECT_EQ(source->namesOfPromisedFilesDroppedAtDestination(folder.get()), nullptr);
}

// A pane that takes the click, so that the drag starts from it.
class ClickPane : public Pellix::PaneDerivedFrom<ClickPane, Pellix::Pane>
{
public:
    // Returning true claims the click, so the drag starts from this pane.
    bool DoClick(const Point&, unsigned int, bool) override { return true; }
};

// A view for strings over the window's right quarter, answering the same operation everywhere.
class StringDestination : public NS::View
{
public:
    // Its frame runs from x 150 to 200 over the full 200-point height, and it registers only the
    // string type.
    explicit StringDestination(NS::DragOperation answer)
        : NS::View(NS::MakeRect(150, 0, 50, 200)), fAnswer(answer)
    {
        const void* types[] = {NS::PasteboardTypeString};
        auto registered = auto_cfref<CFArrayRef>(CFArrayCreate(nullptr, types, 1, &kCFTypeArrayCallBacks));
        registerForDraggedTypes(registered.get());
    }

    // Counts the drops performed on this view.
    int drops = 0;

    NS::DragOperation draggingEntered(NS::DraggingInfo*) override { return fAnswer; }
    NS::DragOperation draggingUpdated(NS::DraggingInfo*) override { return fAnswer; }
    bool performDragOperation(NS::DraggingInfo*) override
    {
        ++drops;
        return true;
    }

private:
    const NS::DragOperation fAnswer;
};

// One case: the destination's answer, the modifier flags held while dragging, and the operation
// the drag is expected to end with.
struct SourceRow
{
    NS::DragOperation answer;
    // Held as the drag starts; the host ignores them.
    unsigned long modifierFlags;
    NS::DragOperation taken;
};

void PrintTo(const SourceRow& row, std::ostream* out)
{
    *out << "answer 0x" << std::hex << row.answer << " flags 0x" << row.modifierFlags;
}

class CocoaHostDragSourceTest : public CocoaHostDragTest, public testing::WithParamInterface<SourceRow>
{};

// The pane claims the click at (30, 150), and the drag ends at (175, 150), inside the
// destination's frame. The source's answers are filtered to those from the host. The host answers
// Copy and ignores modifier keys. It reports one begin, a move for each of the two mouse-drags,
// and an end carrying the operation taken.
TEST_P(CocoaHostDragSourceTest, ADragFromAPaneIsDroppedOnlyWhereACopyIsTaken)
{
    const SourceRow& row = GetParam();
    auto pane = std::make_shared<ClickPane>();
    dropView.getRootPane()->addPane(pane);
    pane->SetRect(Rect{{0, 0}, 200, 200});
    dropView.EnableSourceDraggingInDoTrack(true, smallImage());
    dropView.GetSourcePasteboard().SetString(kStringType, UString("dragged text", UString::kUTF8));
    auto* destination = new StringDestination(row.answer);
    window->contentView()->addSubview(destination);

    AppKitTesting::mouseDown(window, NS::Point{30, 150});
    AppKitTesting::mouseDragged(window, NS::Point{35, 150}, row.modifierFlags);
    AppKitTesting::mouseDragged(window, NS::Point{175, 150}, row.modifierFlags);
    AppKitTesting::mouseUp(window, NS::Point{175, 150});

    // The destination receives the drop only when the drag ends in Copy.
    EXPECT_EQ(destination->drops, row.taken != NS::DragOperationNone ? 1 : 0);
    std::vector<AppKitTesting::DragAnswer> fromSource;
    for (const auto& answer : AppKitTesting::dragAnswers()) {
        if (answer.fView == dropView.getHostView()) {
            fromSource.push_back(answer);
        }
    }
    const NS::View* s = dropView.getHostView();
    EXPECT_EQ(fromSource,
              (std::vector<AppKitTesting::DragAnswer>{{"draggingSourceOperationMaskForLocal", 1, s},
                                                      {"ignoreModifierKeysWhileDragging", 1, s},
                                                      {"draggedImageBeganAt", 0, s},
                                                      {"draggedImageMovedTo", 0, s},
                                                      {"draggedImageMovedTo", 0, s},
                                                      {"draggedImageEndedAtOperation", row.taken, s}}));
    destination->release();
}

// The source offers only Copy, so a destination answering Move or Generic has no common operation
// and the drag ends with None. Command makes no difference to the outcome.
INSTANTIATE_TEST_SUITE_P(
    Answers, CocoaHostDragSourceTest,
    testing::Values(SourceRow{NS::DragOperationCopy, 0, NS::DragOperationCopy},
                    SourceRow{NS::DragOperationMove, 0, NS::DragOperationNone},
                    SourceRow{NS::DragOperationGeneric, NS::EventModifierFlagCommand, NS::DragOperationNone},
                    SourceRow{NS::DragOperationCopy, NS::EventModifierFlagCommand, NS::DragOperationCopy}));

} // namespace
} // namespace HostTests
