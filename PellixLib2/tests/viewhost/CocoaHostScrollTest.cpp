// Scrolling the rendered pixels: amounts aligned to device pixels, and exactly the viewport's rows
// of the backing moved, at 1x and 2x, with a flipped and an unflipped backing.

#include "HostTestSupport.h"

#include "MetalRendererDouble.h"

#include <QuartzCoreTesting/Layers.h>

#include <cstring>

namespace HostTests {
namespace {

struct ScrollRow
{
    std::size_t screen;
    bool flipped;
    double dy;
};

void PrintTo(const ScrollRow& row, std::ostream* out)
{
    *out << "screen " << row.screen << (row.flipped ? " flipped" : " unflipped") << " dy " << row.dy;
}

class HostScrollTest : public HostTest, public testing::WithParamInterface<ScrollRow>
{
protected:
    HostScrollTest()
    {
        openWindow(*view, GetParam().screen);
        if (!GetParam().flipped) {
            QuartzCoreTesting::setContentsAreFlipped(host()->metalLayer(), false);
        }
    }

    ScrollableBuffer& backing() const { return *host()->renderer()->impl().backing; }

    // Every pixel names its own row and column.
    void numberPixels()
    {
        for (unsigned row = 0; row < backing().getPixelHeight(); ++row) {
            for (unsigned column = 0; column < backing().getPixelWidth(); ++column) {
                const std::uint32_t value = (row << 16) | column;
                std::memcpy(backing().get_unscoped_pixel_ptr(int(column), int(row)), &value, 4);
            }
        }
    }

    std::uint32_t pixel(unsigned column, unsigned row) const
    {
        std::uint32_t value = 0;
        std::memcpy(&value, backing().get_unscoped_pixel_ptr(int(column), int(row)), 4);
        return value;
    }
};

TEST_P(HostScrollTest, OnlyTheViewportsRowsMoveAndTheyMoveWithTheContent)
{
    const double scale = host()->getBackingScaleFactor();
    const unsigned height = unsigned(backing().getPixelHeight());
    numberPixels();
    // The lower half of the view, in its flipped points: rows 120..180, columns 20..80.
    const Rect viewport{{20, 120}, 60, 60};
    const Size scrolled = view->scrollRect(viewport, Size{0, GetParam().dy});
    EXPECT_EQ(scrolled.height, GetParam().dy);

    // Where the viewport's rows are in memory and which way the content moves there.
    const unsigned firstRow = GetParam().flipped ? unsigned(120 * scale) : height - unsigned(180 * scale);
    const unsigned lastRow = firstRow + unsigned(60 * scale);
    const int shift = int(GetParam().dy * scale) * (GetParam().flipped ? 1 : -1);
    for (unsigned row = 0; row < height; ++row) {
        for (unsigned column = 0; column < backing().getPixelWidth(); ++column) {
            const bool inside =
                row >= firstRow && row < lastRow && column >= 20 * scale && column < 80 * scale;
            const int source = int(row) - shift;
            const bool moved = inside && source >= int(firstRow) && source < int(lastRow);
            const std::uint32_t expected = ((moved ? unsigned(source) : row) << 16) | column;
            ASSERT_EQ(pixel(column, row), expected) << "row " << row << " column " << column;
        }
    }
    if (GetParam().flipped) {
        const auto& scroll = host()->renderer()->impl().scrolls.back();
        EXPECT_EQ(describe(scroll.viewport),
                  describe(CGRectMake(20 * scale, 120 * scale, 60 * scale, 60 * scale)));
        EXPECT_EQ(describe(scroll.amount), describe(CGSizeMake(0, GetParam().dy * scale)));
    }
}

INSTANTIATE_TEST_SUITE_P(Backings, HostScrollTest,
                         testing::Values(ScrollRow{0, true, 10}, ScrollRow{0, true, -10},
                                         ScrollRow{0, false, 10}, ScrollRow{0, false, -10},
                                         ScrollRow{1, true, 10}, ScrollRow{1, true, -10},
                                         ScrollRow{1, false, 10}, ScrollRow{1, false, -10}));

TEST_F(HostTest, OnTheRetinaScreenAmountsAreWholeDevicePixelsAndTheViewportShrinksToThem)
{
    openWindow(*view, 1);
    EXPECT_EQ(host()->getDeviceAlignedScrollAmountForViewport(Rect{}, Size{0.3, 10.3}).height, 10.5);
    const Size scrolled = host()->scrollViewport(Rect{{10.3, 20.2}, 50.1, 40.4}, Size{0.3, 10.3});
    EXPECT_EQ(scrolled.width, 0.5);
    EXPECT_EQ(scrolled.height, 10.5);
    const auto& scroll = host()->renderer()->impl().scrolls.back();
    // x 20.6..120.8 becomes 21..120, y 40.4..121.2 becomes 41..121.
    EXPECT_EQ(describe(scroll.viewport), describe(CGRectMake(21, 41, 99, 80)));
    EXPECT_EQ(describe(scroll.amount), describe(CGSizeMake(1, 21)));
}

TEST_F(HostTest, WithoutABackingNothingMovesButTheAmountIsAligned)
{
    RecordingView detached;
    const Size scrolled = detached.getHostView()->scrollViewport(Rect{{0, 0}, 10, 10}, Size{0.4, -2.6});
    EXPECT_EQ(scrolled.width, 0);
    EXPECT_EQ(scrolled.height, -3);
    EXPECT_TRUE(detached.getHostView()->renderer()->impl().scrolls.empty());
}

} // namespace
} // namespace HostTests
