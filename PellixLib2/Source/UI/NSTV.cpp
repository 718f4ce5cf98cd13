/*
 * Translates each key-down into a filter key code and lets the edit's client veto it. Enter,
 * Return and Escape end editing; every other key goes to the platform text view.
 */
#include "NSTV.h"

#include "OSTextEdit.h"
#include "ViewMacCocoa.h"

#include "UString/UStringConvertMac.h"

#include <AppKit/NSEvent.h>
#include <AppKit/NSWindow.h>

namespace Pellix {

namespace {

// Key codes handed to text-input filters.
constexpr unsigned char kHomeKey = 1;
constexpr unsigned char kEnterKey = 3;
constexpr unsigned char kEndKey = 4;
constexpr unsigned char kBackspaceKey = 8;
constexpr unsigned char kReturnKey = 13;
constexpr unsigned char kEscapeKey = 27;
constexpr unsigned char kLeftArrowKey = 28;
constexpr unsigned char kRightArrowKey = 29;
constexpr unsigned char kUpArrowKey = 30;
constexpr unsigned char kDownArrowKey = 31;
constexpr unsigned char kForwardDeleteKey = 127;

constexpr UniChar kEnterCharacter = 3;
constexpr UniChar kBackspaceCharacter = 8;
constexpr UniChar kReturnCharacter = 13;
constexpr UniChar kEscapeCharacter = 27;
constexpr UniChar kDeleteCharacter = 127;

// The key code handed to text-input filters for the event's key: 0 for a key that has none.
unsigned char KeyCodeForEvent(NS::Event* event)
{
    // Uses the characters without modifiers, so a shifted or option key still maps. An empty or
    // multi-character result gives 0.
    const NS::String key = event->charactersIgnoringModifiers();
    if (key == nullptr || CFStringGetLength(key) != 1) {
        return 0;
    }
    switch (CFStringGetCharacterAtIndex(key, 0)) {
    case kEnterCharacter:
        return kEnterKey;
    case kBackspaceCharacter:
        return kBackspaceKey;
    case kReturnCharacter:
        return kReturnKey;
    case NS::UpArrowFunctionKey:
        return kUpArrowKey;
    case NS::DownArrowFunctionKey:
        return kDownArrowKey;
    case NS::LeftArrowFunctionKey:
        return kLeftArrowKey;
    case NS::RightArrowFunctionKey:
        return kRightArrowKey;
    // Both the forward-delete and clear-line function keys map to forward delete.
    case NS::DeleteFunctionKey:
    case NS::ClearLineFunctionKey:
        return kForwardDeleteKey;
    case NS::HomeFunctionKey:
        return kHomeKey;
    case NS::EndFunctionKey:
        return kEndKey;
    case kEscapeCharacter:
        // Checked against the hardware key code, so this character typed from another key gives 0.
        return event->keyCode() == NS::KeyCodeEscape ? kEscapeKey : 0;
    case kDeleteCharacter:
        // The Delete key's character counts as backspace only when it comes from that key.
        return event->keyCode() == NS::KeyCodeDelete ? kBackspaceKey : 0;
    default:
        return 0;
    }
}

} // namespace

void NSTV::keyDown(NS::Event* event)
{
    const unsigned char key = KeyCodeForEvent(event);
    // The client sees the characters with modifiers applied and the library's modifier bits. A
    // false answer swallows the key; without a client every key goes on.
    if (fClient != nullptr && !fClient->FilterTextEditDoTextInput(
                                  fTextEdit, CFToUString(event->characters()),
                                  ViewMacCocoa::convertCocoaModsToPellixMods(event->modifierFlags()), key)) {
        return;
    }
    if (key == kEnterKey || key == kReturnKey || key == kEscapeKey) {
        if (NS::Window* window = this->window()) {
            // Giving up first responder ends the field's editing. The key is not handed to the
            // text view, so it inserts nothing.
            window->makeFirstResponder(nullptr);
        }
        return;
    }
    NS::TextView::keyDown(event);
}

} // namespace Pellix
