/*
 * Hiding and unhiding only set the hidden flag in the screen records.
 */
#include <AppKit/NSCursor.h>

#include "AppKitRecords.h"

namespace NS {

void Cursor::hide()
{
    AppKit::hideCursor();
}

void Cursor::unhide()
{
    AppKit::unhideCursor();
}

} // namespace NS
