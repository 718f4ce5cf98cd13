#pragma once

// A modal alert with one of three button sets, localised button titles and an optional critical
// style; it tells the caller which button was pressed. Main thread only.

#include "UString/UString.h"

namespace Pellix {

// `heading` is the alert's bold first line, `text` its body. flags & 0x0F picks the buttons:
// 0 the standard single button, 1 OK and Cancel, 4 Yes and No (any other set is logged and shown
// with the standard button); flags & 0xF0 == 0x30 makes the alert critical. Answers 2 when the
// second button was pressed, else 1.
int MessageBox(const UString& text, const UString& heading, unsigned int flags);

} // namespace Pellix
