/*
 * Maps X keysyms to the UTF-16 characters and virtual key codes of the platform's key-downs, and X
 * modifier states to its modifier flags. keyForKeysym searches the function key table first.
 * Latin-1 printable keysyms and Unicode-flagged keysyms then become their characters with key code
 * 0, encoded to UTF-16.
 */
#include "X11Keys.h"

#include <AppKit/NSEvent.h>

#include <X11/keysym.h>

#include <array>

namespace X11Presenter {

namespace {

// One row: the keysym, the single UTF-16 unit its key-down carries, and the platform's key code.
struct FunctionKey
{
    KeySym keysym;
    char16_t character;
    unsigned short keyCode;
};

constexpr std::array kFunctionKeys = {
    FunctionKey{XK_Escape, 27, NS::KeyCodeEscape},
    FunctionKey{XK_BackSpace, 0x7F, NS::KeyCodeDelete},
    FunctionKey{XK_Delete, NS::DeleteFunctionKey, NS::KeyCodeForwardDelete},
    FunctionKey{XK_Up, NS::UpArrowFunctionKey, NS::KeyCodeUpArrow},
    FunctionKey{XK_Down, NS::DownArrowFunctionKey, NS::KeyCodeDownArrow},
    FunctionKey{XK_Left, NS::LeftArrowFunctionKey, NS::KeyCodeLeftArrow},
    FunctionKey{XK_Right, NS::RightArrowFunctionKey, NS::KeyCodeRightArrow},
    FunctionKey{XK_Home, NS::HomeFunctionKey, NS::KeyCodeHome},
    FunctionKey{XK_End, NS::EndFunctionKey, NS::KeyCodeEnd},
    FunctionKey{XK_Return, 13, NS::KeyCodeReturn},
    FunctionKey{XK_KP_Enter, 3, NS::KeyCodeKeypadEnter},
};

// Keysyms of Unicode characters outside Latin-1 carry the code point under this flag.
constexpr KeySym kUnicodeKeysym = 0x01000000;

std::optional<char32_t> printableCharacter(KeySym keysym)
{
    // Keysyms in these ranges equal their Latin-1 code points; control codes and 0x7F to 0x9F are
    // not characters here.
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) {
        return char32_t(keysym);
    }
    // Example: keysym 0x010020AC gives code point 0x20AC. Surrogates, codes below 0x20 and values
    // above 0x10FFFF give nothing.
    if ((keysym & 0xFF000000) == kUnicodeKeysym) {
        const char32_t codePoint = char32_t(keysym & 0x00FFFFFF);
        const bool surrogate = codePoint >= 0xD800 && codePoint < 0xE000;
        if (codePoint >= 0x20 && codePoint <= 0x10FFFF && !surrogate) {
            return codePoint;
        }
    }
    return std::nullopt;
}

std::u16string utf16(char32_t codePoint)
{
    if (codePoint < 0x10000) {
        return std::u16string(1, char16_t(codePoint));
    }
    // Example: 0x1F600 gives offset 0xF600, so the units are 0xD800 + 0x3D = 0xD83D and 0xDC00 +
    // 0x200 = 0xDE00.
    const char32_t offset = codePoint - 0x10000;
    return {char16_t(0xD800 + (offset >> 10)), char16_t(0xDC00 + (offset & 0x3FF))};
}

} // namespace

std::optional<Key> keyForKeysym(KeySym keysym)
{
    for (const FunctionKey& key : kFunctionKeys) {
        if (key.keysym == keysym) {
            return Key{std::u16string(1, key.character), key.keyCode};
        }
    }
    if (const std::optional<char32_t> character = printableCharacter(keysym)) {
        return Key{utf16(*character), 0};
    }
    return std::nullopt;
}

unsigned long modifierFlags(unsigned int state)
{
    // Any other X modifier, Lock or Mod2 for instance, adds no flag.
    unsigned long flags = 0;
    if (state & ShiftMask) {
        flags |= NS::EventModifierFlagShift;
    }
    if (state & ControlMask) {
        flags |= NS::EventModifierFlagControl;
    }
    if (state & Mod1Mask) {
        flags |= NS::EventModifierFlagOption;
    }
    if (state & Mod4Mask) {
        flags |= NS::EventModifierFlagCommand;
    }
    return flags;
}

} // namespace X11Presenter
