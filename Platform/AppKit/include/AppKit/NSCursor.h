#pragma once

// The cursor: hidden while it has been hidden more often than unhidden.

namespace NS {

class Cursor
{
public:
    static void hide();
    static void unhide();
};

} // namespace NS
