// Scrolling the rendered pixels: amounts aligned to device pixels, and exactly the viewport's rows
// of the backing moved, at 1x and 2x, with a flipped and an unflipped backing.

#include "HostTestSupport.h"

#include <QuartzCoreTesting/Layers.h>

#include <cstring>

namespace HostTests {
namespace {

struct ScrollRow
{
    std::size_t screen;
    bool flipped;
    double dy;
    // Below 200 the view shrinks after its store is made: the store keeps its rows, taller than the
    // drawable.
    double height = 200;
};

void PrintTo(const ScrollRow& row, std::ostream* out)
{
    *out << "screen " << row.screen << (row.flipped ? " flipped" : " unflipped") << " dy " << row.dy
         << " height " << row.height;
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
        backing();
        view->SetRect(Rect{{0, 0}, 200, GetParam().height});
    }

    ScrollableBuffer& backing() const { return *backingOf(host()->renderer()); }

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

    // The numbered backing holds what a numbered buffer of its size holds after scrolling the
    // viewport by the amount (both in device pixels, rows from the first in memory).
    void expectScrolledBy(CGRect viewport, CGSize amount) const
    {
        const double scale = backing().getScale();
        ScrollableBuffer reference(
            CGSizeMake(backing().getPixelWidth() / scale, backing().getPixelHeight() / scale), scale,
            backing().getBytesPerRow());
        ASSERT_EQ(reference.getPixelWidth(), backing().getPixelWidth());
        ASSERT_EQ(reference.getPixelHeight(), backing().getPixelHeight());
        for (unsigned row = 0; row < reference.getPixelHeight(); ++row) {
            for (unsigned column = 0; column < reference.getPixelWidth(); ++column) {
                const std::uint32_t value = (row << 16) | column;
                std::memcpy(reference.get_unscoped_pixel_ptr(int(column), int(row)), &value, 4);
            }
        }
        reference.scroll_viewport(viewport, amount);
        for (unsigned row = 0; row < reference.getPixelHeight(); ++row) {
            for (unsigned column = 0; column < reference.getPixelWidth(); ++column) {
                std::uint32_t expected = 0;
                std::memcpy(&expected, reference.get_unscoped_pixel_ptr(int(column), int(row)), 4);
                ASSERT_EQ(pixel(column, row), expected) << "row " << row << " column " << column;
            }
        }
    }
};

TEST_P(HostScrollTest, OnlyTheViewportsRowsMoveAndTheyMoveWithTheContent)
{
    const double scale = host()->getBackingScaleFactor();
    const unsigned height = unsigned(backing().getPixelHeight());
    ASSERT_EQ(height, unsigned(200 * scale));
    ASSERT_EQ(host()->metalLayer()->drawableSize().height, GetParam().height * scale);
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
        expectScrolledBy(CGRectMake(20 * scale, 120 * scale, 60 * scale, 60 * scale),
                         CGSizeMake(0, GetParam().dy * scale));
    }
}

INSTANTIATE_TEST_SUITE_P(Backings, HostScrollTest,
                         testing::Values(ScrollRow{0, true, 10}, ScrollRow{0, true, -10},
                                         ScrollRow{0, false, 10}, ScrollRow{0, false, -10},
                                         ScrollRow{1, true, 10}, ScrollRow{1, true, -10},
                                         ScrollRow{1, false, 10}, ScrollRow{1, false, -10},
                                         ScrollRow{0, true, 10, 190}, ScrollRow{0, false, -10, 190},
                                         ScrollRow{1, true, -10, 190}, ScrollRow{1, false, 10, 190}));

class HostRetinaScrollTest : public HostScrollTest
{};

TEST_P(HostRetinaScrollTest, OnTheRetinaScreenAmountsAreWholeDevicePixelsAndTheViewportShrinksToThem)
{
    numberPixels();
    EXPECT_EQ(host()->getDeviceAlignedScrollAmountForViewport(Rect{}, Size{0.3, 10.3}).height, 10.5);
    const Size scrolled = host()->scrollViewport(Rect{{10.3, 20.2}, 50.1, 40.4}, Size{0.3, 10.3});
    EXPECT_EQ(scrolled.width, 0.5);
    EXPECT_EQ(scrolled.height, 10.5);
    // x 20.6..120.8 becomes 21..120, y 40.4..121.2 becomes 41..121.
    expectScrolledBy(CGRectMake(21, 41, 99, 80), CGSizeMake(1, 21));
}

INSTANTIATE_TEST_SUITE_P(Retina, HostRetinaScrollTest, testing::Values(ScrollRow{1, true, 0}));

TEST_F(HostTest, WithoutABackingNothingMovesButTheAmountIsAligned)
{
    RecordingView detached;
    const Size scrolled = detached.getHostView()->scrollViewport(Rect{{0, 0}, 10, 10}, Size{0.4, -2.6});
    EXPECT_EQ(scrolled.width, 0);
    EXPECT_EQ(scrolled.height, -3);
    // Nothing to move: the renderer has no store.
    EXPECT_EQ(backingOf(detached.getHostView()->renderer()), nullptr);
}

} // namespace
} // namespace HostTests
