/*
 * State of one modal session: its window and whether stopModal has stopped it.
 */
#pragma once

#include <AppKit/NSApplication.h>

namespace NS {

struct ModalSessionState
{
    Window* fWindow;
    bool fStopped = false;
};

} // namespace NS
