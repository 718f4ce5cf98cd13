/*
 * Tests when editing starts and ends, and what the client hears about it. Editing means the field
 * has a current editor that is also the window's first responder, as the fixture's editing()
 * checks. Repeated clicks, Activate, Deactivate and Return calls are shown to report each change
 * of state only once. Every way of ending editing is shown to report inactive once and to keep the
 * typed text. A disabled edit refuses to start editing, and the field does its editing through its
 * own editor, which carries the client and the edit.
 */
#include "TextEditFixture.h"

#include <AppKit/NSEvent.h>

namespace TextEditTests {
namespace {

using Messages = std::vector<std::string>;

TEST_F(TextEditTest, AClickStartsEditingOnceAndReturnEndsItOnce)
{
    click();
    EXPECT_TRUE(editing());
    // A second click while already editing must not report active again.
    click();
    AppKitTesting::typeText(fWindow, "ab");
    typeKey(13, NS::KeyCodeReturn);
    // The second Return comes after editing has ended and must add no message.
    typeKey(13, NS::KeyCodeReturn);

    EXPECT_FALSE(editing());
    // One changed message for each typed character: "ab" gives two.
    EXPECT_EQ(fClient.fMessages, (Messages{"active", "changed", "changed", "inactive"}));
    EXPECT_EQ(text(), "ab");
}

TEST_F(TextEditTest, ActivateAndDeactivateStartAndEndEditingOnceEach)
{
    fEdit->Activate();
    fEdit->Activate();
    EXPECT_TRUE(editing());
    fEdit->Deactivate();
    fEdit->Deactivate();

    EXPECT_FALSE(editing());
    // Ending editing gives first-responder status back to the window itself.
    EXPECT_EQ(fWindow->firstResponder(), fWindow);
    EXPECT_EQ(fClient.fMessages, (Messages{"active", "inactive"}));
}

TEST_F(TextEditTest, EveryWayOfEndingEditingIsReportedOnceAndKeepsTheText)
{
    struct Row
    {
        const char* name;
        std::function<void()> end;
    };
    const Row rows[] = {
        {"Enter", [this] { typeKey(3, NS::KeyCodeKeypadEnter); }},
        {"Return", [this] { typeKey(13, NS::KeyCodeReturn); }},
        {"Escape", [this] { typeKey(27, NS::KeyCodeEscape); }},
        {"Deactivate", [this] { fEdit->Deactivate(); }},
        {"focus elsewhere", [this] { fWindow->makeFirstResponder(fEdit->getHostView()); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fClient.fMessages.clear();
        // SetText sends no changed message, so the only changed message in each row comes from
        // typing "é".
        fEdit->SetText(UString());
        fEdit->Activate();
        AppKitTesting::typeText(fWindow, "é");
        row.end();
        EXPECT_FALSE(editing());
        EXPECT_EQ(field()->currentEditor(), nullptr);
        EXPECT_EQ(fClient.fMessages, (Messages{"active", "changed", "inactive"}));
        EXPECT_EQ(text(), "é");
    }
}

TEST_F(TextEditTest, ADisabledEditDoesNotStartEditing)
{
    // Disabling makes the field neither editable nor selectable, so the click below produces no
    // message.
    fEdit->Enable(false);
    EXPECT_FALSE(field()->isEditable());
    EXPECT_FALSE(field()->isSelectable());
    click();
    EXPECT_FALSE(editing());
    EXPECT_TRUE(fClient.fMessages.empty());

    fEdit->Enable(true);
    EXPECT_TRUE(field()->isEditable());
    EXPECT_TRUE(field()->isSelectable());
    click();
    EXPECT_TRUE(editing());
}

TEST_F(TextEditTest, TheFieldEditsThroughItsOwnEditorCarryingTheClient)
{
    fEdit->Activate();
    Pellix::NSTV* editor = field()->fieldEditor();
    EXPECT_EQ(field()->currentEditor(), editor);
    EXPECT_EQ(editor, field()->textCell()->fieldEditorForView(field()));
    // The cell hands out the editor only for the field itself and gives null for any other view.
    EXPECT_EQ(field()->textCell()->fieldEditorForView(fEdit->getHostView()), nullptr);
    EXPECT_EQ(field()->cell(), field()->textCell());
    EXPECT_EQ(editor->client(), &fClient);
    EXPECT_EQ(editor->textEdit(), fEdit.get());
}

} // namespace
} // namespace TextEditTests
