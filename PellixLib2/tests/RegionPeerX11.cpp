/*
 * Replays the same steps on libX11 regions, one created per index in the constructor and destroyed
 * in the destructor. apply maps each operation to the matching X11 call, which takes its sources
 * before the destination. boxes reads the rectangles straight from the region struct that
 * Xregion.h exposes.
 */
#include "RegionPeers.h"

// Only this file sees libX11's region names.
#include <X11/Xlib.h>
#include <X11/Xregion.h>
#include <X11/Xutil.h>

namespace RegionPeers {

struct X11Peer::Regions
{
    // ::Region is a pointer, so the copies taken in apply and boxes refer to the same region as
    // this vector.
    std::vector<::Region> regions;
};

X11Peer::X11Peer(int count) : fRegions(std::make_unique<Regions>())
{
    for (int i = 0; i < count; ++i) {
        fRegions->regions.push_back(XCreateRegion());
    }
}

X11Peer::~X11Peer()
{
    for (::Region region : fRegions->regions) {
        XDestroyRegion(region);
    }
}

void X11Peer::apply(const Step& step)
{
    ::Region a = fRegions->regions[std::size_t(step.a)];
    ::Region b = fRegions->regions[std::size_t(step.b)];
    ::Region dst = fRegions->regions[std::size_t(step.dst)];
    switch (step.operation) {
    case Operation::Union:
        XUnionRegion(a, b, dst);
        break;
    case Operation::Intersect:
        XIntersectRegion(a, b, dst);
        break;
    case Operation::Subtract:
        XSubtractRegion(a, b, dst);
        break;
    case Operation::Xor:
        XXorRegion(a, b, dst);
        break;
    case Operation::UnionRect: {
        // Each coordinate and size is narrowed to 16 bits, the range of libX11's rectangles.
        XRectangle rectangle{short(step.x), short(step.y), (unsigned short)step.width,
                             (unsigned short)step.height};
        XUnionRectWithRegion(&rectangle, a, dst);
        break;
    }
    case Operation::Offset:
        XOffsetRegion(dst, step.x, step.y);
        break;
    case Operation::Copy:
        // Copy is expressed as a united with itself, with the result written into dst.
        XUnionRegion(a, a, dst);
        break;
    }
}

std::vector<IntBox> X11Peer::boxes(int region) const
{
    // The struct's numRects and rects fields are read directly, in the region's own band order.
    const ::Region r = fRegions->regions[std::size_t(region)];
    std::vector<IntBox> result;
    for (long i = 0; i < r->numRects; ++i) {
        result.push_back(IntBox{r->rects[i].x1, r->rects[i].y1, r->rects[i].x2, r->rects[i].y2});
    }
    return result;
}

} // namespace RegionPeers
