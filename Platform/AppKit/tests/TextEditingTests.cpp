/*
 * Exercises text-field editing. A fixture window holds a RecordingField preset to "ab", and each
 * test focuses it by a click or by makeFirstResponder and sends keys through AppKitTesting. It
 * then compares the field's text and the ordered messages that the field's overrides appended to
 * gTextMessages. OwnEditorCell swaps in its own text view as the field editor, and a last test
 * looks up a font by name.
 */
#include <AppKit/NSFont.h>
#include <AppKit/NSTextField.h>
#include <AppKit/NSWindow.h>
#include <AppKitTesting/Application.h>
#include <AppKitTesting/Events.h>
#include <Foundation/NSString.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Global, so the fixture constructor clears it before each test; the field's overrides append to
// it in call order.
std::vector<std::string> gTextMessages;

// A field that records the editing messages, with a cell that names an editor of its own.
class RecordingField : public NS::TextField
{
public:
    static RecordingField* make() { return new RecordingField; }

    bool textShouldBeginEditing(NS::Object*) override
    {
        gTextMessages.push_back("shouldBegin");
        // Returning false stops editing at the first keystroke: the typed text is dropped and no
        // didBegin follows.
        return fMayBegin;
    }
    void textDidBeginEditing(NS::Notification*) override { gTextMessages.push_back("didBegin"); }
    void textDidChange(NS::Notification*) override { gTextMessages.push_back("didChange " + text()); }
    bool textShouldEndEditing(NS::Object*) override
    {
        gTextMessages.push_back("shouldEnd");
        // Returning false keeps the editor in place, so makeFirstResponder(nullptr) fails and no
        // didEnd is recorded.
        return fMayEnd;
    }
    void textDidEndEditing(NS::Notification* notification) override
    {
        gTextMessages.push_back("didEnd");
        // The base call lets the field run its own end-of-editing handling after the message is
        // recorded.
        NS::TextField::textDidEndEditing(notification);
    }

    // Converted to UTF-8 so the text compares directly with literals holding é and emoji.
    std::string text() const { return NS::UTF8String(stringValue()); }

    bool fMayBegin = true;
    bool fMayEnd = true;

private:
    // This frame contains the point (20, 20) that the mouse tests click.
    RecordingField() : NS::TextField(NS::MakeRect(10, 10, 200, 22)) {}
};

class OwnEditorCell : public NS::TextFieldCell
{
public:
    static OwnEditorCell* make() { return new OwnEditorCell; }
    // Returning fEditor makes editing use it instead of the window's shared field editor.
    NS::TextView* fieldEditorForView(NS::View*) override { return fEditor; }

    NS::TextView* const fEditor = NS::TextView::create(NS::Rect{});

private:
    ~OwnEditorCell() override { fEditor->release(); }
};

// Builds a one-unit string for a key and passes it as both text arguments; one UTF-16 unit covers
// the function keys and control characters sent here, while characters outside the basic plane go
// through typeText.
void typeKey(NS::Window* window, char16_t character, unsigned short keyCode)
{
    const UniChar unit = character;
    NS::String string = CFStringCreateWithCharacters(nullptr, &unit, 1);
    AppKitTesting::keyDown(window, string, string, keyCode);
    CFRelease(string);
}

class TextEditing : public testing::Test
{
protected:
    TextEditing()
    {
        gTextMessages.clear();
        fWindow->contentView()->addSubview(fField);
        fField->setStringValue(CFSTR("ab"));
        fWindow->makeKeyAndOrderFront(nullptr);
    }
    ~TextEditing() override
    {
        fField->release();
        fWindow->release();
        AppKitTesting::resetApplication();
    }

    NS::Window* fWindow = NS::Window::initWithContentRect(
        NS::MakeRect(100, 100, 300, 200), NS::WindowStyleMaskTitled, NS::BackingStoreBuffered, false);
    RecordingField* fField = RecordingField::make();
};

TEST_F(TextEditing, TypingEditsTheFieldThroughItsEditorWithTheFiveTextMessages)
{
    AppKitTesting::mouseDown(fWindow, NS::Point{20, 20});
    AppKitTesting::mouseUp(fWindow, NS::Point{20, 20});
    NS::TextView* editor = fField->currentEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(fWindow->firstResponder(), editor);
    EXPECT_EQ(editor, fWindow->fieldEditor(false, fField));

    // Trace from "ab" with the insertion point at the end: c and é append, giving "abcé". Left
    // steps before é, and Delete (0x7F) erases c, giving "abé". Home, then forward delete erases
    // a, giving "bé". End, then the emoji appends.
    AppKitTesting::typeText(fWindow, "cé");
    typeKey(fWindow, NS::LeftArrowFunctionKey, NS::KeyCodeLeftArrow);
    typeKey(fWindow, 0x7F, NS::KeyCodeDelete);
    typeKey(fWindow, NS::HomeFunctionKey, NS::KeyCodeHome);
    typeKey(fWindow, NS::DeleteFunctionKey, NS::KeyCodeForwardDelete);
    typeKey(fWindow, NS::EndFunctionKey, NS::KeyCodeEnd);
    AppKitTesting::typeText(fWindow, "😀");
    EXPECT_EQ(fField->text(), "bé😀");
    // Return ends editing: shouldEnd and didEnd follow, and the window takes first responder back.
    typeKey(fWindow, u'\r', NS::KeyCodeReturn);

    EXPECT_EQ(fWindow->firstResponder(), fWindow);
    EXPECT_EQ(fField->currentEditor(), nullptr);
    EXPECT_EQ(fField->text(), "bé😀");
    EXPECT_EQ(gTextMessages, (std::vector<std::string>{"shouldBegin", "didBegin", "didChange abc",
                                                       "didChange abcé", "didChange abé", "didChange bé",
                                                       "didChange bé😀", "shouldEnd", "didEnd"}));
}

TEST_F(TextEditing, ACharacterOutsideTheBasicPlaneMovesAndGoesWhole)
{
    AppKitTesting::mouseDown(fWindow, NS::Point{20, 20});
    AppKitTesting::mouseUp(fWindow, NS::Point{20, 20});
    AppKitTesting::typeText(fWindow, "😀😀x");
    // The text is "ab😀😀x". Two Left presses step over x and then over the whole second emoji,
    // forward delete removes that emoji, and Delete then removes the first one, each as a single
    // character.
    typeKey(fWindow, NS::LeftArrowFunctionKey, NS::KeyCodeLeftArrow);
    typeKey(fWindow, NS::LeftArrowFunctionKey, NS::KeyCodeLeftArrow);
    typeKey(fWindow, NS::DeleteFunctionKey, NS::KeyCodeForwardDelete);
    EXPECT_EQ(fField->text(), "ab😀x");
    typeKey(fWindow, 0x7F, NS::KeyCodeDelete);
    EXPECT_EQ(fField->text(), "abx");
}

TEST_F(TextEditing, ARefusalToBeginKeepsTheTextAndARefusalToEndKeepsTheEditor)
{
    fField->fMayBegin = false;
    fField->fMayEnd = false;
    ASSERT_TRUE(fWindow->makeFirstResponder(fField));
    AppKitTesting::typeText(fWindow, "x");
    EXPECT_EQ(fField->text(), "ab");
    EXPECT_FALSE(fWindow->makeFirstResponder(nullptr));
    EXPECT_NE(fField->currentEditor(), nullptr);
    fField->fMayEnd = true;
    EXPECT_TRUE(fWindow->makeFirstResponder(nullptr));
    EXPECT_EQ(gTextMessages, (std::vector<std::string>{"shouldBegin", "shouldEnd", "shouldEnd", "didEnd"}));
}

TEST_F(TextEditing, ACellNamingItsOwnEditorEditsWithIt)
{
    OwnEditorCell* cell = OwnEditorCell::make();
    fField->setCell(cell);
    // The test gives up its own reference at once; the cell is still used below, so this relies on
    // the field keeping it alive.
    cell->release();
    ASSERT_TRUE(fWindow->makeFirstResponder(fField));
    EXPECT_EQ(fField->currentEditor(), cell->fEditor);
    EXPECT_EQ(fWindow->firstResponder(), cell->fEditor);
    // No shared field editor exists for the field when its cell supplies one.
    EXPECT_EQ(fWindow->fieldEditor(false, fField), nullptr);
    AppKitTesting::typeText(fWindow, "!");
    cell->fEditor->setInsertionPointColor(NS::Color::whiteColor());
    EXPECT_EQ(cell->fEditor->insertionPointColor(), NS::Color::whiteColor());
    EXPECT_EQ(fField->text(), "ab!");
}

TEST(Font, FontWithNameMatchesThroughCoreText)
{
    const auto bold = NS::Font::fontWithName(CFSTR("DejaVu Sans Bold"), 12);
    ASSERT_TRUE(bold.has_value());
    EXPECT_EQ(bold->familyName(), "DejaVu Sans Bold");
    EXPECT_EQ(bold->pointSize(), 12);
}

} // namespace
