/*
 * Backs the header's region peer with libX11 regions. The helper unite adds rectangles to a region
 * one at a time. invalidate builds a temporary region that way and answers its box count. Operands
 * builds its two input regions once in the constructor, so each combine only runs the chosen set
 * operation into the third region. All three regions are created with the Regions struct and
 * destroyed together in the destructor.
 */
#include "RegionPeerX11.h"

#include <X11/Xlib.h>
#include <X11/Xregion.h>
#include <X11/Xutil.h>

namespace RegionPeerX11 {

namespace {

// Passing the region as both source and destination unites each rectangle in place; XRectangle
// holds coordinates as short and sizes as unsigned short, so each field is narrowed to those
// types.
void unite(::Region region, const Rectangle* rectangles, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        XRectangle r{short(rectangles[i].x), short(rectangles[i].y), (unsigned short)rectangles[i].width,
                     (unsigned short)rectangles[i].height};
        XUnionRectWithRegion(&r, region, region);
    }
}

} // namespace

std::size_t invalidate(const Rectangle* rectangles, std::size_t count)
{
    ::Region region = XCreateRegion();
    unite(region, rectangles, count);
    // numRects is read through the region struct from Xregion.h, and must be read before
    // XDestroyRegion frees it.
    const std::size_t boxes = std::size_t(region->numRects);
    XDestroyRegion(region);
    return boxes;
}

// Every member is created empty when Regions is constructed; result is overwritten by each
// combine.
struct Operands::Regions
{
    ::Region a = XCreateRegion();
    ::Region b = XCreateRegion();
    ::Region result = XCreateRegion();
};

Operands::Operands(const Rectangle* a, std::size_t aCount, const Rectangle* b, std::size_t bCount)
    : fRegions(new Regions)
{
    unite(fRegions->a, a, aCount);
    unite(fRegions->b, b, bCount);
}

Operands::~Operands()
{
    XDestroyRegion(fRegions->a);
    XDestroyRegion(fRegions->b);
    XDestroyRegion(fRegions->result);
    delete fRegions;
}

std::size_t Operands::combine(Operation operation)
{
    switch (operation) {
    case Operation::Union:
        XUnionRegion(fRegions->a, fRegions->b, fRegions->result);
        break;
    case Operation::Intersect:
        XIntersectRegion(fRegions->a, fRegions->b, fRegions->result);
        break;
    case Operation::Subtract:
        XSubtractRegion(fRegions->a, fRegions->b, fRegions->result);
        break;
    case Operation::Xor:
        XXorRegion(fRegions->a, fRegions->b, fRegions->result);
        break;
    }
    // The count is of the result alone, since each operation replaces its previous contents.
    return std::size_t(fRegions->result->numRects);
}

} // namespace RegionPeerX11
