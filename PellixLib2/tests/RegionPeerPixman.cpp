/*
 * Replays region steps on pixman's 32-bit regions behind the Peer interface, so tests can compare
 * pixman's boxes with the banded regions. The constructor sets up every numbered region and the
 * destructor finalizes each one. apply resolves the step's indices a, b and dst into the same
 * vector, so one step may name a region more than once. boxes, containsRectangle and containsPoint
 * only read one region.
 */
#include "RegionPeers.h"

#include <pixman.h>

namespace RegionPeers {

struct PixmanPeer::Regions
{
    // Sized once in the constructor and never resized here, so the element pointers taken in apply
    // stay valid for the whole call.
    std::vector<pixman_region32_t> regions;
};

PixmanPeer::PixmanPeer(int count) : fRegions(std::make_unique<Regions>())
{
    // Resized before the init loop, so every element exists first and is then initialized in place
    // exactly once.
    fRegions->regions.resize(std::size_t(count));
    for (pixman_region32_t& region : fRegions->regions) {
        pixman_region32_init(&region);
    }
}

PixmanPeer::~PixmanPeer()
{
    for (pixman_region32_t& region : fRegions->regions) {
        pixman_region32_fini(&region);
    }
}

void PixmanPeer::apply(const Step& step)
{
    std::vector<pixman_region32_t>& r = fRegions->regions;
    pixman_region32_t* a = &r[std::size_t(step.a)];
    pixman_region32_t* b = &r[std::size_t(step.b)];
    pixman_region32_t* dst = &r[std::size_t(step.dst)];
    switch (step.operation) {
    case Operation::Union:
        pixman_region32_union(dst, a, b);
        break;
    case Operation::Intersect:
        pixman_region32_intersect(dst, a, b);
        break;
    case Operation::Subtract:
        pixman_region32_subtract(dst, a, b);
        break;
    // Built as (a − b) ∪ (b − a) in two temporaries. Both differences are taken before dst is
    // written, so dst may be a or b. For example, a = [0,10) and b = [5,15) give [0,5) and
    // [10,15).
    case Operation::Xor: {
        pixman_region32_t aOnly;
        pixman_region32_t bOnly;
        pixman_region32_init(&aOnly);
        pixman_region32_init(&bOnly);
        pixman_region32_subtract(&aOnly, a, b);
        pixman_region32_subtract(&bOnly, b, a);
        pixman_region32_union(dst, &aOnly, &bOnly);
        // Both temporaries are finalized after the union, so their storage does not outlive the
        // step.
        pixman_region32_fini(&aOnly);
        pixman_region32_fini(&bOnly);
        break;
    }
    case Operation::UnionRect:
        // Width and height go to pixman as unsigned sizes, with the rectangle's corner at (x, y).
        pixman_region32_union_rect(dst, a, step.x, step.y, unsigned(step.width), unsigned(step.height));
        break;
    case Operation::Offset:
        // Moves dst in place by (x, y) and keeps its shape; a and b take no part.
        pixman_region32_translate(dst, step.x, step.y);
        break;
    case Operation::Copy:
        pixman_region32_copy(dst, a);
        break;
    }
}

std::vector<IntBox> PixmanPeer::boxes(int region) const
{
    int count = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(
        const_cast<pixman_region32_t*>(&fRegions->regions[std::size_t(region)]), &count);
    std::vector<IntBox> result;
    for (int i = 0; i < count; ++i) {
        result.push_back(IntBox{boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2});
    }
    return result;
}

int PixmanPeer::containsRectangle(int region, const IntBox& box) const
{
    const pixman_box32_t probe{box.x1, box.y1, box.x2, box.y2};
    // pixman's overlap result is returned as its integer value, which is the 0/1/2 scale the
    // header notes.
    return int(pixman_region32_contains_rectangle(
        const_cast<pixman_region32_t*>(&fRegions->regions[std::size_t(region)]), &probe));
}

bool PixmanPeer::containsPoint(int region, int x, int y) const
{
    // The last argument, which would receive the containing box, is null because only the yes/no
    // answer is needed.
    return pixman_region32_contains_point(
               const_cast<pixman_region32_t*>(&fRegions->regions[std::size_t(region)]), x, y, nullptr) != 0;
}

} // namespace RegionPeers
