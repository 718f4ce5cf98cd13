// Snapping rectangle edges to whole units.

#include "UI/Geometry.h"

#include <gtest/gtest.h>

using Pellix::Rect;

namespace {

// One alignment check: the starting rect, an option value cast to AlignmentOptions even when it
// names no option, and the rect that AlignEdges must leave.
struct AlignCase
{
    Rect rect;
    int option;
    Rect expected;
};

TEST(Geometry, AlignEdges)
{
    // Outset takes each edge outward: x 0.4 to 0 and right edge 10.6 to 11, so width 11. Inset
    // takes each edge inward: 0.4 to 1 and 10.6 to 10, so width 9. Nearest rounds each edge on its
    // own: y 0.6 to 1 and bottom 10.9 to 11, so height 10. A negative width is made positive
    // first, so origin 10 and width -4 span [6, 10). Option values 3 and -1 leave the rect as it
    // was. The largest double below one half, as a left edge, must round down to 0 and not up.
    const AlignCase cases[] = {
        {{{0.4, 0.6}, 10.2, 10.3}, Rect::AlignOutset, {{0, 0}, 11, 11}},
        {{{0.4, 0.6}, 10.2, 10.3}, Rect::AlignInset, {{1, 1}, 9, 9}},
        {{{0.4, 0.6}, 10.2, 10.3}, Rect::AlignNearest, {{0, 1}, 11, 10}},
        {{{2.5, -2.5}, 1, 1}, Rect::AlignNearest, {{3, -3}, 1, 1}},
        {{{10, 0}, -4, 1}, Rect::AlignNearest, {{6, 0}, 4, 1}},
        {{{10, 0}, -4, 1}, Rect::AlignOutset, {{6, 0}, 4, 1}},
        {{{0.2, 0}, 0.5, 1}, Rect::AlignInset, {{0.7, 0}, 0.3, 1}},
        {{{0.4, 0.6}, 10.2, 10.3}, 3, {{0.4, 0.6}, 10.2, 10.3}},
        {{{0.4, 0.6}, 10.2, 10.3}, -1, {{0.4, 0.6}, 10.2, 10.3}},
        {{{0.49999999999999994, 0}, 0.25, 1}, Rect::AlignNearest, {{0, 0}, 1, 1}},
        {{{-0.49999999999999994, 0}, 1, 1}, Rect::AlignNearest, {{0, 0}, 1, 1}},
    };
    // Each message gives the starting value and the option, so a failing line names its case.
    for (const AlignCase& c : cases) {
        Rect r = c.rect;
        r.AlignEdges(Rect::AlignmentOptions(c.option));
        EXPECT_DOUBLE_EQ(r.origin.x, c.expected.origin.x) << c.rect.origin.x << " option " << c.option;
        EXPECT_DOUBLE_EQ(r.origin.y, c.expected.origin.y) << c.rect.origin.y << " option " << c.option;
        EXPECT_DOUBLE_EQ(r.width, c.expected.width) << c.rect.width << " option " << c.option;
        EXPECT_DOUBLE_EQ(r.height, c.expected.height) << c.rect.height << " option " << c.option;
    }
}

// Edges already on whole units must come back exactly equal under all three options, including a
// rect of zero size; EXPECT_EQ allows no tolerance.
TEST(Geometry, WholeNumbersStayUnderEveryOption)
{
    for (int option : {Rect::AlignNearest, Rect::AlignOutset, Rect::AlignInset}) {
        for (const Rect& whole : {Rect{{-3, 7}, 5, 2}, Rect{{0, 0}, 0, 0}, Rect{{-8, -9}, 1, 100}}) {
            Rect r = whole;
            r.AlignEdges(Rect::AlignmentOptions(option));
            EXPECT_EQ(r.origin.x, whole.origin.x);
            EXPECT_EQ(r.origin.y, whole.origin.y);
            EXPECT_EQ(r.width, whole.width);
            EXPECT_EQ(r.height, whole.height);
        }
    }
}

// Ties go away from zero and not to even: 2.5 gives 3 and -0.5 gives -1. The largest double below
// 0.5 is not a tie, so it gives 0.
TEST(Geometry, RoundingHalvesAwayFromZero)
{
    EXPECT_EQ(Pellix::RoundHalfAwayFromZero(0.49999999999999994), 0.0);
    EXPECT_EQ(Pellix::RoundHalfAwayFromZero(0.5), 1.0);
    EXPECT_EQ(Pellix::RoundHalfAwayFromZero(-0.5), -1.0);
    EXPECT_EQ(Pellix::RoundHalfAwayFromZero(2.5), 3.0);
    EXPECT_EQ(Pellix::RoundHalfAwayFromZero(-2.4), -2.0);
}

} // namespace
