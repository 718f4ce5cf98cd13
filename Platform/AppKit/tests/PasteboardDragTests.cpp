/*
 * Exercises the pasteboard and a drag between two views of one window. As source, a DragView
 * declares types on the drag pasteboard and starts the drag from its mouseDragged; AppKitTesting
 * then moves the drag with later mouse events and records each destination answer. As destination,
 * the same class answers by the pointer's x and logs the dropped string into gDragEvents. A test
 * can therefore check both the view messages and, through dragAnswers, the order of the dragging
 * calls.
 */
#include <AppKit/NSPasteboard.h>
#include <AppKit/NSWindow.h>
#include <AppKitTesting/Application.h>
#include <AppKitTesting/Drags.h>
#include <AppKitTesting/Events.h>
#include <Foundation/NSString.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Shared by source and destination so the log shows their interleaving; the fixture clears it.
std::vector<std::string> gDragEvents;

NS::Array typesOf(std::vector<NS::String> types)
{
    // kCFTypeArrayCallBacks make the array retain each type string, so the array outlives the
    // vector. The caller releases the array.
    return CFArrayCreate(nullptr, reinterpret_cast<const void**>(types.data()), CFIndex(types.size()),
                         &kCFTypeArrayCallBacks);
}

// A source that starts a drag of a string on its first drag event, and a destination for strings
// that takes a copy while its pointer lies left of x = 250 and reads the string it is dropped.
class DragView : public NS::View
{
public:
    static DragView* make(const char* name, NS::Rect frame) { return new DragView(name, frame); }

    void mouseDown(NS::Event*) override { gDragEvents.push_back(fName + " mouseDown"); }
    void mouseDragged(NS::Event* event) override
    {
        gDragEvents.push_back(fName + " mouseDragged");
        // TIFF is declared but only the string is set, and the destination reads only the string.
        NS::Pasteboard* pasteboard = NS::Pasteboard::pasteboardWithName(NS::PasteboardNameDrag);
        NS::Array types = typesOf({NS::PasteboardTypeTIFF, NS::PasteboardTypeString});
        pasteboard->declareTypes(types, this);
        CFRelease(types);
        pasteboard->setString(CFSTR("dragged"), NS::PasteboardTypeString);
        dragImage(nullptr, NS::Point{}, NS::Size{}, event, pasteboard, this, true);
    }
    void mouseUp(NS::Event*) override { gDragEvents.push_back(fName + " mouseUp"); }

    NS::DragOperation draggingEntered(NS::DraggingInfo* info) override { return operationAt(info); }
    NS::DragOperation draggingUpdated(NS::DraggingInfo* info) override { return operationAt(info); }
    bool performDragOperation(NS::DraggingInfo* info) override
    {
        // The string comes back with a reference the caller owns, and it is released after
        // logging.
        NS::String string = info->draggingPasteboard()->stringForType(NS::PasteboardTypeString);
        gDragEvents.push_back(fName + " dropped " + NS::UTF8String(string));
        CFRelease(string);
        return true;
    }

private:
    DragView(const char* name, NS::Rect frame) : NS::View(frame), fName(name) {}
    // Compares against x = 250 in window points. The destination spans x 200 to 300, so 210, 220
    // and 230 answer copy while 260 answers none.
    static NS::DragOperation operationAt(NS::DraggingInfo* info)
    {
        return info->draggingLocation().x < 250 ? NS::DragOperationCopy : NS::DragOperationNone;
    }

    const std::string fName;
};

class PasteboardsAndDrags : public testing::Test
{
protected:
    PasteboardsAndDrags()
    {
        gDragEvents.clear();
        fWindow->contentView()->addSubview(fSource);
        fWindow->contentView()->addSubview(fDestination);
        NS::Array types = typesOf({NS::PasteboardTypeString});
        // Only the destination registers for strings, and every recorded dragging answer comes
        // from it.
        fDestination->registerForDraggedTypes(types);
        CFRelease(types);
        fWindow->makeKeyAndOrderFront(nullptr);
    }
    ~PasteboardsAndDrags() override
    {
        fSource->release();
        fDestination->release();
        fWindow->release();
        AppKitTesting::resetApplication();
    }

    NS::Window* fWindow = NS::Window::initWithContentRect(
        NS::MakeRect(100, 100, 400, 300), NS::WindowStyleMaskTitled, NS::BackingStoreBuffered, false);
    DragView* fSource = DragView::make("source", NS::MakeRect(0, 0, 100, 100));
    DragView* fDestination = DragView::make("destination", NS::MakeRect(200, 0, 100, 100));
};

TEST_F(PasteboardsAndDrags, APasteboardHoldsWhatWasPutUnderItsDeclaredTypes)
{
    NS::Pasteboard* pasteboard = NS::Pasteboard::generalPasteboard();
    NS::Array declared = typesOf({NS::PasteboardTypeString, NS::PasteboardTypeTIFF});
    // The returned change count rises by one with each later declaration, which also drops all
    // earlier contents.
    const long change = pasteboard->declareTypes(declared, nullptr);
    CFRelease(declared);
    EXPECT_TRUE(pasteboard->setString(CFSTR("first"), NS::PasteboardTypeString));
    // Setting the same type again replaces the value. A type that was never declared is refused.
    EXPECT_TRUE(pasteboard->setString(CFSTR("zweite Ä"), NS::PasteboardTypeString));
    EXPECT_FALSE(pasteboard->setString(CFSTR("x"), NS::PasteboardTypeFilenames));
    const char bytes[] = {1, 2, 3};
    NS::Data* data = NS::Data::dataWithBytes(bytes, sizeof(bytes));
    EXPECT_TRUE(pasteboard->setData(data, NS::PasteboardTypeTIFF));
    data->release();

    NS::String string = pasteboard->stringForType(NS::PasteboardTypeString);
    EXPECT_EQ(NS::UTF8String(string), "zweite Ä");
    CFRelease(string);
    EXPECT_EQ(pasteboard->dataForType(NS::PasteboardTypeTIFF)->view(), std::string_view(bytes, 3));
    EXPECT_EQ(pasteboard->stringForType(NS::PasteboardTypeFilenames), nullptr);
    NS::Array types = pasteboard->types();
    EXPECT_EQ(CFArrayGetCount(types), 2);
    CFRelease(types);

    NS::Array none = typesOf({});
    EXPECT_EQ(pasteboard->declareTypes(none, nullptr), change + 1);
    CFRelease(none);
    EXPECT_EQ(pasteboard->dataForType(NS::PasteboardTypeTIFF), nullptr);
    EXPECT_TRUE(CFEqual(NS::PasteboardTypeTIFF, CFSTR("NeXT TIFF v4.0 pasteboard type")));
}

TEST_F(PasteboardsAndDrags, MouseDragsMoveTheDragAndTheMouseUpDropsItThenReachesTheSource)
{
    // Trace: (60, 50) starts the drag in the source; (260, 50) enters the destination with none;
    // (210, 50) updates with copy; (380, 50) is past its right edge at 300, so it exits; (220, 50)
    // enters again with copy; the mouseUp at (230, 50) updates once more, then drops.
    AppKitTesting::mouseDown(fWindow, NS::Point{50, 50});
    AppKitTesting::mouseDragged(fWindow, NS::Point{60, 50});
    EXPECT_TRUE(AppKitTesting::dragInProgress());
    AppKitTesting::mouseDragged(fWindow, NS::Point{260, 50});
    AppKitTesting::mouseDragged(fWindow, NS::Point{210, 50});
    AppKitTesting::mouseDragged(fWindow, NS::Point{380, 50});
    AppKitTesting::mouseDragged(fWindow, NS::Point{220, 50});
    AppKitTesting::mouseUp(fWindow, NS::Point{230, 50});
    EXPECT_FALSE(AppKitTesting::dragInProgress());

    EXPECT_EQ(gDragEvents, (std::vector<std::string>{"source mouseDown", "source mouseDragged",
                                                     "destination dropped dragged", "source mouseUp"}));
    const NS::View* d = fDestination;
    EXPECT_EQ(AppKitTesting::dragAnswers(),
              (std::vector<AppKitTesting::DragAnswer>{{"draggingEntered", NS::DragOperationNone, d},
                                                      {"draggingUpdated", NS::DragOperationCopy, d},
                                                      {"draggingExited", 0, d},
                                                      {"draggingEntered", NS::DragOperationCopy, d},
                                                      {"draggingUpdated", NS::DragOperationCopy, d},
                                                      {"prepareForDragOperation", 1, d},
                                                      {"performDragOperation", 1, d},
                                                      {"concludeDragOperation", 0, d}}));
}

TEST_F(PasteboardsAndDrags, ADropWhereNoOperationWasAnsweredOnlyLeavesTheDestination)
{
    AppKitTesting::mouseDown(fWindow, NS::Point{50, 50});
    AppKitTesting::mouseDragged(fWindow, NS::Point{60, 50});
    // The drag ends over a point that answered none, so the destination gets draggingExited in
    // place of prepare, perform and conclude, and nothing is dropped.
    AppKitTesting::dropDrag(fWindow, NS::Point{260, 50});
    const NS::View* d = fDestination;
    EXPECT_EQ(AppKitTesting::dragAnswers(),
              (std::vector<AppKitTesting::DragAnswer>{{"draggingEntered", NS::DragOperationNone, d},
                                                      {"draggingExited", 0, d}}));
    EXPECT_FALSE(AppKitTesting::dragInProgress());
    // The later mouseUp still reaches the source that took the mouseDown.
    AppKitTesting::mouseUp(fWindow, NS::Point{260, 50});
    EXPECT_EQ(gDragEvents.back(), "source mouseUp");
}

} // namespace
