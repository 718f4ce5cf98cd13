/*
 * Tests a drag source's side of a drag: which source messages it receives, in which coordinates,
 * and which operation the drop ends with. Each test builds a window holding a source view and a
 * string destination, then sends a mouse down, two drags and a mouse up, and reads what the source
 * noted along with the recorded message log. The sources differ in whether they adopt the dragging
 * protocol and which end message they override. A parameterized table checks how the source mask,
 * the modifier keys and the destination's answer combine.
 */
#include <AppKit/NSDragging.h>
#include <AppKit/NSEvent.h>
#include <AppKit/NSPasteboard.h>
#include <AppKit/NSWindow.h>
#include <AppKitTesting/Application.h>
#include <AppKitTesting/Drags.h>
#include <AppKitTesting/Events.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Formats a point as "x y" for the notes; for example, (160, 150) gives "160 150".
std::string describe(NS::Point point)
{
    std::ostringstream text;
    text << point.x << ' ' << point.y;
    return text.str();
}

// Starts a drag of a string at its first drag event, from the event's point.
class PlainSource : public NS::View
{
public:
    explicit PlainSource(NS::Rect frame) : NS::View(frame) {}

    void mouseDragged(NS::Event* event) override
    {
        // Declares the string type, with this view as the owner, before writing the string. It
        // then starts the drag at the event's point in view coordinates, with no image and a zero
        // offset.
        NS::Pasteboard* pasteboard = NS::Pasteboard::pasteboardWithName(NS::PasteboardNameDrag);
        const void* types[] = {NS::PasteboardTypeString};
        NS::Array declared = CFArrayCreate(nullptr, types, 1, &kCFTypeArrayCallBacks);
        pasteboard->declareTypes(declared, this);
        CFRelease(declared);
        pasteboard->setString(CFSTR("dragged"), NS::PasteboardTypeString);
        dragImage(nullptr, convertPointFromView(event->locationInWindow(), nullptr), NS::Size{}, event,
                  pasteboard, this, true);
    }
};

// A source with the protocol that notes what it is told; it hears the end in the deposited form.
class DepositSource : public PlainSource, public NS::DraggingSource
{
public:
    using PlainSource::PlainSource;

    // What the source allows, copy alone by default; the mask test sets it from each row.
    NS::DragOperation mask = NS::DragOperationCopy;
    bool ignoresModifierKeys = false;
    std::vector<std::string> told;

    NS::DragOperation draggingSourceOperationMaskForLocal(bool) override { return mask; }
    // The mask test sets this from its row to check whether held keys still limit the operation.
    bool ignoreModifierKeysWhileDragging() override { return ignoresModifierKeys; }
    void draggedImageBeganAt(NS::Image*, NS::Point point) override
    {
        told.push_back("began " + describe(point));
    }
    void draggedImageMovedTo(NS::Image*, NS::Point point) override
    {
        told.push_back("moved " + describe(point));
    }
    // The end arrives as a deposited flag unless a subclass overrides the operation form.
    void draggedImageEndedAtDeposited(NS::Image*, NS::Point point, bool deposited) override
    {
        told.push_back("ended " + describe(point) + (deposited ? " deposited" : " not deposited"));
    }
};

// A source that hears the end with the operation.
class OperationSource : public DepositSource
{
public:
    using DepositSource::DepositSource;

    // Overriding the operation form means the deposited form is not heard, as the first test's
    // notes show: a single end entry.
    void draggedImageEndedAtOperation(NS::Image*, NS::Point point, NS::DragOperation operation) override
    {
        told.push_back("ended " + describe(point) + " operation " + std::to_string(operation));
    }
};

// A destination for strings that answers the same operation everywhere and takes every drop.
class Destination : public NS::View
{
public:
    explicit Destination(NS::Rect frame) : NS::View(frame)
    {
        const void* types[] = {NS::PasteboardTypeString};
        NS::Array registered = CFArrayCreate(nullptr, types, 1, &kCFTypeArrayCallBacks);
        registerForDraggedTypes(registered);
        CFRelease(registered);
    }

    // The operation answered on both enter and update; tests change it before dragging.
    NS::DragOperation answer = NS::DragOperationCopy;

    NS::DragOperation draggingEntered(NS::DraggingInfo*) override { return answer; }
    NS::DragOperation draggingUpdated(NS::DraggingInfo*) override { return answer; }
    // Accepts every drop, so whether a drop is performed depends only on the operation agreed.
    bool performDragOperation(NS::DraggingInfo*) override { return true; }
};

// A window whose content starts at (100, 100) of the screen: the source at the content's origin,
// the destination to its right.
template <typename Source>
class DragFromSource
{
public:
    // Adds the source and the destination to the content view, then makes the window key and shows
    // it.
    DragFromSource()
    {
        fWindow->contentView()->addSubview(source);
        fWindow->contentView()->addSubview(destination);
        fWindow->makeKeyAndOrderFront(nullptr);
    }
    // Releases both views and the window, then resets the application so that each drag starts
    // afresh.
    ~DragFromSource()
    {
        source->release();
        destination->release();
        fWindow->release();
        AppKitTesting::resetApplication();
    }

    // Starts the drag at (60, 50) with the modifier keys, drags over the destination and drops there.
    void dragToDestination(unsigned long modifierFlags = 0)
    {
        // The down at (50, 50) is inside the source. The drag to (250, 50) lies over the
        // destination at x 200 to 300, which is (350, 150) in screen terms.
        AppKitTesting::mouseDown(fWindow, NS::Point{50, 50});
        AppKitTesting::mouseDragged(fWindow, NS::Point{60, 50}, modifierFlags);
        AppKitTesting::mouseDragged(fWindow, NS::Point{250, 50}, modifierFlags);
        AppKitTesting::mouseUp(fWindow, NS::Point{250, 50});
    }

    // Members are initialized in declaration order before the constructor body runs, so the
    // source, the destination and the window all exist when the views are added.
    Source* const source = new Source(NS::MakeRect(0, 0, 100, 100));
    Destination* const destination = new Destination(NS::MakeRect(200, 0, 100, 100));

private:
    // Titled and buffered, with the content at (100, 100) in screen terms, 400 by 300.
    NS::Window* const fWindow = NS::Window::initWithContentRect(
        NS::MakeRect(100, 100, 400, 300), NS::WindowStyleMaskTitled, NS::BackingStoreBuffered, false);
};

// Keeps only the message names, for tests that don't care about answers or views.
std::vector<std::string> messagesOf(const std::vector<AppKitTesting::DragAnswer>& answers)
{
    std::vector<std::string> messages;
    for (const auto& answer : answers) {
        messages.push_back(answer.fMessage);
    }
    return messages;
}

TEST(DragSource, IsAskedWhatItAllowsAndToldOfTheBeginningEachMoveAndTheEndInScreenCoordinates)
{
    DragFromSource<OperationSource> drag;
    drag.dragToDestination();

    // (60, 50) in the content is (160, 150) on screen. Both moves report the drop point (350,
    // 150), and the end reports operation 1, the copy operation.
    EXPECT_EQ(drag.source->told, (std::vector<std::string>{"began 160 150", "moved 350 150", "moved 350 150",
                                                           "ended 350 150 operation 1"}));
    const NS::View* s = drag.source;
    const NS::View* d = drag.destination;
    // Each entry is a message, its answer and its view. The source allows copy (1) and doesn't
    // ignore modifier keys (0), the destination answers copy, and messages without an answer
    // record 0.
    EXPECT_EQ(AppKitTesting::dragAnswers(),
              (std::vector<AppKitTesting::DragAnswer>{{"draggingSourceOperationMaskForLocal", 1, s},
                                                      {"ignoreModifierKeysWhileDragging", 0, s},
                                                      {"draggedImageBeganAt", 0, s},
                                                      {"draggedImageMovedTo", 0, s},
                                                      {"draggingEntered", 1, d},
                                                      {"draggedImageMovedTo", 0, s},
                                                      {"draggingUpdated", 1, d},
                                                      {"prepareForDragOperation", 1, d},
                                                      {"performDragOperation", 1, d},
                                                      {"concludeDragOperation", 0, d},
                                                      {"draggedImageEndedAtOperation", 1, s}}));
}

TEST(DragSource, WithoutTheOperationFormHearsWhetherTheImageWasDeposited)
{
    // Copy lies within the default copy-only mask and is deposited; move lies outside it, so
    // nothing is deposited.
    for (const NS::DragOperation answer : {NS::DragOperationCopy, NS::DragOperationMove}) {
        DragFromSource<DepositSource> drag;
        drag.destination->answer = answer;
        drag.dragToDestination();
        EXPECT_EQ(drag.source->told.back(), answer == NS::DragOperationCopy ? "ended 350 150 deposited"
                                                                            : "ended 350 150 not deposited");
    }
}

TEST(DragSource, ASourceWithoutTheProtocolAllowsEveryOperationAndIsToldNothing)
{
    // Even with Option held and a move answer the drop is performed, and only destination messages
    // appear in the log.
    DragFromSource<PlainSource> drag;
    drag.destination->answer = NS::DragOperationMove;
    drag.dragToDestination(NS::EventModifierFlagOption);
    EXPECT_EQ(messagesOf(AppKitTesting::dragAnswers()),
              (std::vector<std::string>{"draggingEntered", "draggingUpdated", "prepareForDragOperation",
                                        "performDragOperation", "concludeDragOperation"}));
}

// One table row: the source's mask, whether it ignores modifier keys, the keys held while
// dragging, and the destination's answer.
struct MaskRow
{
    unsigned long sourceMask;
    bool ignoresModifierKeys;
    unsigned long modifierFlags;
    NS::DragOperation answer;
    // What the drop takes; none leaves the destination without a drop.
    NS::DragOperation taken;
};

// Names a row in failure output; the expected operation is left out.
void PrintTo(const MaskRow& row, std::ostream* out)
{
    *out << "mask 0x" << std::hex << row.sourceMask << (row.ignoresModifierKeys ? " ignoring" : "")
         << " flags 0x" << row.modifierFlags << " answer 0x" << row.answer;
}

class DragSourceMask : public testing::TestWithParam<MaskRow>
{};

TEST_P(DragSourceMask, TheDropTakesTheDestinationsAnswerOnlyWithinWhatTheSourceAllows)
{
    const MaskRow& row = GetParam();
    DragFromSource<OperationSource> drag;
    // The row keeps the mask as a plain number, so it is cast back to the operation type here.
    drag.source->mask = static_cast<NS::DragOperation>(row.sourceMask);
    drag.source->ignoresModifierKeys = row.ignoresModifierKeys;
    drag.destination->answer = row.answer;
    drag.dragToDestination(row.modifierFlags);

    const std::vector<AppKitTesting::DragAnswer> answers = AppKitTesting::dragAnswers();
    ASSERT_FALSE(answers.empty());
    // The end message must come last and carry the operation the drop took.
    EXPECT_EQ(answers.back(),
              (AppKitTesting::DragAnswer{"draggedImageEndedAtOperation", row.taken, drag.source}));
    const std::vector<std::string> messages = messagesOf(answers);
    const auto performed = std::count(messages.begin(), messages.end(), "performDragOperation");
    const auto exited = std::count(messages.begin(), messages.end(), "draggingExited");
    // A drop is performed exactly when an operation is taken; otherwise the destination is told
    // once that the drag exited.
    EXPECT_EQ(performed, row.taken != NS::DragOperationNone ? 1 : 0);
    EXPECT_EQ(exited, row.taken != NS::DragOperationNone ? 0 : 1);
}

// Plain unsigned copies of the operations, so the rows can OR them together into masks.
constexpr unsigned long kCopy = NS::DragOperationCopy;
constexpr unsigned long kLink = NS::DragOperationLink;
constexpr unsigned long kGeneric = NS::DragOperationGeneric;
constexpr unsigned long kMove = NS::DragOperationMove;

// Read down the rows: copy is taken when it is allowed, and move is refused under a copy-only
// mask. An empty mask refuses everything, and Shift doesn't narrow the every mask. With Command
// held, a copy answer is refused and generic is taken, unless the source ignores modifier keys.
// With Control and Option held, link is taken and move is refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, DragSourceMask,
    testing::Values(MaskRow{kCopy, false, 0, NS::DragOperationCopy, NS::DragOperationCopy},
                    MaskRow{kCopy, false, 0, NS::DragOperationMove, NS::DragOperationNone},
                    MaskRow{kCopy | kMove, false, 0, NS::DragOperationMove, NS::DragOperationMove},
                    MaskRow{0, false, 0, NS::DragOperationCopy, NS::DragOperationNone},
                    MaskRow{NS::DragOperationEvery, false, NS::EventModifierFlagShift, NS::DragOperationMove,
                            NS::DragOperationMove},
                    MaskRow{kCopy | kGeneric | kMove, false, NS::EventModifierFlagCommand,
                            NS::DragOperationCopy, NS::DragOperationNone},
                    MaskRow{kCopy | kGeneric | kMove, false, NS::EventModifierFlagCommand,
                            NS::DragOperationGeneric, NS::DragOperationGeneric},
                    MaskRow{kCopy | kGeneric | kMove, true, NS::EventModifierFlagCommand,
                            NS::DragOperationCopy, NS::DragOperationCopy},
                    MaskRow{kCopy | kLink | kMove, false,
                            NS::EventModifierFlagControl | NS::EventModifierFlagOption, NS::DragOperationLink,
                            NS::DragOperationLink},
                    MaskRow{kCopy | kLink | kMove, false,
                            NS::EventModifierFlagControl | NS::EventModifierFlagOption, NS::DragOperationMove,
                            NS::DragOperationNone}));

} // namespace
