#pragma once

// A range of items (characters, bytes): where it starts and how many it holds.

namespace NS {

struct Range
{
    unsigned long location = 0;
    unsigned long length = 0;
};

} // namespace NS

inline NS::Range NSMakeRange(unsigned long location, unsigned long length)
{
    return {location, length};
}
