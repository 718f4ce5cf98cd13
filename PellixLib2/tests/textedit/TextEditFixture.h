#pragma once

// A text edit in a key window, and a client that records what the edit tells it, for typing into
// the edit through the platform's key events.

#include "UI/NSTF.h"
#include "UI/OSTextEdit.h"
#include "UI/OSTextEditImpl.h"
#include "UI/ViewMacCocoa.h"

#include "UString/UString.h"

#include <AppKit/NSWindow.h>
#include <AppKitTesting/Application.h>
#include <AppKitTesting/Events.h>
#include <CoreFoundationTesting/RunLoop.h>
#include <Foundation/NSString.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace TextEditTests {

// The filter's arguments, one record per key offered.
struct FilteredKey
{
    std::string text;
    unsigned int modifiers = 0;
    unsigned char key = 0;
};

class RecordingClient : public Pellix::OSTextEditViewClient
{
public:
    bool FilterTextEditDoTextInput(Pellix::OSTextEdit* edit, UString text, unsigned int modifiers,
                                   unsigned char key) override
    {
        EXPECT_EQ(edit, fEdit);
        fKeys.push_back({text.utf8_str(), modifiers, key});
        return fFilter(key);
    }
    void ActiveStateChanged(Pellix::OSTextEdit* edit, bool active) override
    {
        EXPECT_EQ(edit, fEdit);
        fMessages.push_back(active ? "active" : "inactive");
    }
    void TextEditTextDidChange(Pellix::OSTextEdit* edit) override
    {
        EXPECT_EQ(edit, fEdit);
        fMessages.push_back("changed");
    }

    Pellix::OSTextEdit* fEdit = nullptr;
    // Answers the filter for a key code; passes every key by default.
    std::function<bool(unsigned char)> fFilter = [](unsigned char) { return true; };
    std::vector<FilteredKey> fKeys;
    std::vector<std::string> fMessages;
};

// One UTF-16 unit as a string the caller releases.
inline NS::String CreateUnitString(char16_t unit)
{
    const UniChar character = unit;
    return CFStringCreateWithCharacters(nullptr, &character, 1);
}

class TextEditTest : public testing::Test
{
protected:
    // The edit lies at (10, 10, 200, 22) in the window's content view.
    static constexpr NS::Point kInsideEdit{20, 20};

    explicit TextEditTest(bool withClient = true, bool handlesEditCommands = true)
        : fEdit(Pellix::OSTextEdit::Create(withClient ? &fClient : nullptr, handlesEditCommands))
    {
        fClient.fEdit = fEdit.get();
        fWindow->contentView()->addSubview(fEdit->getHostView());
        fEdit->SetRect(Pellix::Rect{{10, 10}, 200, 22});
        fWindow->makeKeyAndOrderFront(nullptr);
    }
    // What the layer still had pending runs before the window goes, so that nothing holds the
    // edit's host view beyond the test.
    ~TextEditTest() override
    {
        fEdit.reset();
        CoreFoundationTesting::runUntilIdle();
        fWindow->release();
        AppKitTesting::resetApplication();
    }

    Pellix::NSTF* field() const { return static_cast<Pellix::OSTextEditImpl&>(*fEdit).textField(); }
    bool editing() const
    {
        return field()->currentEditor() != nullptr && fWindow->firstResponder() == field()->currentEditor();
    }
    void click()
    {
        AppKitTesting::mouseDown(fWindow, kInsideEdit);
        AppKitTesting::mouseUp(fWindow, kInsideEdit);
    }
    void typeKey(char16_t unit, unsigned short keyCode, unsigned long flags = 0)
    {
        NS::String string = CreateUnitString(unit);
        AppKitTesting::keyDown(fWindow, string, string, keyCode, flags);
        CFRelease(string);
    }
    std::string text() const { return fEdit->GetText().utf8_str(); }

    RecordingClient fClient;
    NS::Window* fWindow = NS::Window::initWithContentRect(
        NS::MakeRect(100, 100, 300, 200), NS::WindowStyleMaskTitled, NS::BackingStoreBuffered, false);
    std::unique_ptr<Pellix::OSTextEdit> fEdit;
};

} // namespace TextEditTests
