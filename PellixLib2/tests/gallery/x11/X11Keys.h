#pragma once

// The keys of an X keyboard as the platform's key-down events carry them: the UTF-16 characters and
// the virtual key code of a keysym, and the modifier flags of an X modifier state.

#include <X11/X.h>

#include <optional>
#include <string>

namespace X11Presenter {

struct Key
{
    std::u16string characters;
    unsigned short keyCode = 0;
};

// The function keys by their characters and codes, printable keys as their character with code 0;
// nothing for a keysym the platform has no key for (a modifier alone, for one).
std::optional<Key> keyForKeysym(KeySym keysym);

// Shift, Control, Mod1 and Mod4 as shift, control, option and command.
unsigned long modifierFlags(unsigned int state);

} // namespace X11Presenter
