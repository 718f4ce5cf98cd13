/*
 * Tests how typed keys reach the client's filter and what happens after it. Each key in a table
 * must reach the filter once, with its mapped key code and no modifiers, and only Enter, Return
 * and Escape end editing. Further tests check that the filter receives the typed text and the
 * modifier word, and that the delete keys edit the text only after the filter passes them. They
 * also check that a key the filter refuses never reaches the field, and that an edit with no
 * client still edits and ends with Return.
 */
#include "TextEditFixture.h"

#include <AppKit/NSEvent.h>

namespace TextEditTests {
namespace {

// unit is the character the key event carries, keyCode is the event's key code, and expectedKey is
// what the filter should receive.
struct KeyRow
{
    const char* name;
    char16_t unit;
    unsigned short keyCode;
    unsigned char expectedKey;
    bool endsEditing;
};

// Lets gtest print a row as its name in failure messages.
void PrintTo(const KeyRow& row, std::ostream* os)
{
    *os << row.name;
}

class TextEditKeys : public TextEditTest, public testing::WithParamInterface<KeyRow>
{};

TEST_P(TextEditKeys, ReachTheFilterWithTheirKeyCodeAndOnlyEnterReturnAndEscapeEndEditing)
{
    const KeyRow& row = GetParam();
    fEdit->Activate();
    ASSERT_TRUE(editing());

    typeKey(row.unit, row.keyCode);

    ASSERT_EQ(fClient.fKeys.size(), 1u);
    EXPECT_EQ(fClient.fKeys[0].key, row.expectedKey);
    EXPECT_EQ(fClient.fKeys[0].modifiers, 0u);
    EXPECT_EQ(editing(), !row.endsEditing);
}

// The mapped code depends on both the character and the key code. Escape's character on another
// key code maps to 0 and does not end editing, and 127 from the forward-delete key code also maps
// to 0.
INSTANTIATE_TEST_SUITE_P(
    Table, TextEditKeys,
    testing::Values(KeyRow{"Enter", 3, NS::KeyCodeKeypadEnter, 3, true}, KeyRow{"Backspace", 8, 4, 8, false},
                    KeyRow{"Return", 13, NS::KeyCodeReturn, 13, true},
                    KeyRow{"UpArrow", NS::UpArrowFunctionKey, NS::KeyCodeUpArrow, 30, false},
                    KeyRow{"DownArrow", NS::DownArrowFunctionKey, NS::KeyCodeDownArrow, 31, false},
                    KeyRow{"LeftArrow", NS::LeftArrowFunctionKey, NS::KeyCodeLeftArrow, 28, false},
                    KeyRow{"RightArrow", NS::RightArrowFunctionKey, NS::KeyCodeRightArrow, 29, false},
                    KeyRow{"ForwardDelete", NS::DeleteFunctionKey, NS::KeyCodeForwardDelete, 127, false},
                    KeyRow{"DeleteCharacter", NS::ClearLineFunctionKey, 71, 127, false},
                    KeyRow{"Home", NS::HomeFunctionKey, NS::KeyCodeHome, 1, false},
                    KeyRow{"End", NS::EndFunctionKey, NS::KeyCodeEnd, 4, false},
                    KeyRow{"Escape", 27, NS::KeyCodeEscape, 27, true},
                    KeyRow{"RemappedEscape", 27, 50, 0, false},
                    KeyRow{"Delete", 127, NS::KeyCodeDelete, 8, false},
                    KeyRow{"DeleteCharacterFromAnotherKey", 127, NS::KeyCodeForwardDelete, 0, false},
                    KeyRow{"Letter", u'q', 12, 0, false}),
    [](const testing::TestParamInfo<KeyRow>& info) { return std::string(info.param.name); });

TEST_F(TextEditTest, TheFilterGetsTheTypedTextAndTheModifierWord)
{
    fEdit->Activate();
    // The typed text differs from the text ignoring modifiers; the filter must receive the typed
    // one.
    NS::String typed = CFSTR("Å");
    NS::String ignoringModifiers = CFSTR("a");
    AppKitTesting::keyDown(fWindow, typed, ignoringModifiers, 0,
                           NS::EventModifierFlagOption | NS::EventModifierFlagShift |
                               NS::EventModifierFlagCapsLock);
    // A key event with null strings reaches the filter as empty text carrying the command
    // modifier.
    AppKitTesting::keyDown(fWindow, nullptr, nullptr, 0, NS::EventModifierFlagCommand);

    ASSERT_EQ(fClient.fKeys.size(), 2u);
    EXPECT_EQ(fClient.fKeys[0].text, "Å");
    // The modifier word is compared as a raw value.
    EXPECT_EQ(fClient.fKeys[0].modifiers, 0x0a00u);
    EXPECT_EQ(fClient.fKeys[0].key, 0);
    EXPECT_EQ(fClient.fKeys[1].text, "");
    EXPECT_EQ(fClient.fKeys[1].modifiers, 0x0100u);
    // Only the first key adds text; the command key with empty text adds nothing to the field.
    EXPECT_EQ(text(), "Å");
}

TEST_F(TextEditTest, TheDeleteKeysEditTheTextAfterTheFilter)
{
    fEdit->SetText(UString("abc", UString::kUTF8));
    fEdit->Activate();
    // 127 on the delete key code removes the last character, turning "abc" into "ab". Home
    // followed by forward delete then removes the first character, leaving "b".
    typeKey(127, NS::KeyCodeDelete);
    EXPECT_EQ(text(), "ab");
    typeKey(NS::HomeFunctionKey, NS::KeyCodeHome);
    typeKey(NS::DeleteFunctionKey, NS::KeyCodeForwardDelete);
    EXPECT_EQ(text(), "b");
}

TEST_F(TextEditTest, AKeyTheFilterRefusesNeverReachesTheField)
{
    // Letters reach the filter as 0, so this filter refuses "x", "y" and Return. That gives three
    // offered keys, empty text, editing still on, and only the active message.
    fClient.fFilter = [](unsigned char key) { return key != 13 && key != 0; };
    fEdit->Activate();
    AppKitTesting::typeText(fWindow, "xy");
    typeKey(13, NS::KeyCodeReturn);

    EXPECT_TRUE(editing());
    EXPECT_EQ(text(), "");
    EXPECT_EQ(fClient.fKeys.size(), 3u);
    EXPECT_EQ(fClient.fMessages, std::vector<std::string>{"active"});
}

class TextEditWithoutClient : public TextEditTest
{
protected:
    // Builds the edit with no client, so no filter or messages are involved.
    TextEditWithoutClient() : TextEditTest(false) {}
};

TEST_F(TextEditWithoutClient, StillEditsAndEndsEditingWithReturn)
{
    click();
    ASSERT_TRUE(editing());
    AppKitTesting::typeText(fWindow, "hi");
    // Left arrow moves the insertion point between h and i, so "!" lands there and gives "h!i".
    typeKey(NS::LeftArrowFunctionKey, NS::KeyCodeLeftArrow);
    AppKitTesting::typeText(fWindow, "!");
    typeKey(13, NS::KeyCodeReturn);

    EXPECT_FALSE(editing());
    EXPECT_EQ(text(), "h!i");
}

} // namespace
} // namespace TextEditTests
