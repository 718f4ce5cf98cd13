/*
 * Trims user-space rectangles before they go into cairo's path, so huge edges never reach cairo's
 * coordinates. reachableBox maps the four corners of the device area, widened by a pixel, back to
 * user space and takes their extent. addSurfaceRectangle intersects the normalized rectangle with
 * that box.
 */
#include "SurfaceRectangle.h"

#include <algorithm>
#include <cmath>

namespace CGPlatform {

namespace {

struct Box
{
    double left, top, right, bottom;
};

// The user-space box around the device pixels, widened by one pixel: whatever a shape covers of
// the bitmap lies in it, whichever way the matrix turns.
Box reachableBox(const Context& context)
{
    // The device corners run from -1 to width+1 and height+1. Taking the minimum and maximum of
    // all four mapped corners covers rotations and flips.
    const double corners[4][2] = {{-1.0, -1.0},
                                  {double(context.width()) + 1.0, -1.0},
                                  {-1.0, double(context.height()) + 1.0},
                                  {double(context.width()) + 1.0, double(context.height()) + 1.0}};
    Box box{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const auto& corner : corners) {
        double x = corner[0];
        double y = corner[1];
        cairo_device_to_user(context.cairo(), &x, &y);
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x);
        box.bottom = std::max(box.bottom, y);
    }
    return box;
}

} // namespace

void addSurfaceRectangle(const Context& context, CGRect rect)
{
    const Box reach = reachableBox(context);
    const double x0 = rect.origin.x;
    const double x1 = rect.origin.x + rect.size.width;
    const double y0 = rect.origin.y;
    const double y1 = rect.origin.y + rect.size.height;
    // Min and max normalize negative sizes before the clamp. Example: on an 8x8 context with an
    // identity matrix, x from -2^30 to 2^30 becomes -1 to 9.
    const double left = std::max(std::min(x0, x1), reach.left);
    const double right = std::min(std::max(x0, x1), reach.right);
    const double top = std::max(std::min(y0, y1), reach.top);
    const double bottom = std::min(std::max(y0, y1), reach.bottom);
    // An empty rectangle, or one wholly outside the reachable box, adds nothing.
    if (left < right && top < bottom) {
        cairo_rectangle(context.cairo(), left, top, right - left, bottom - top);
    }
}

} // namespace CGPlatform
