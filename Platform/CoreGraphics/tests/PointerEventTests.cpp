/*
 * Checks the pointer location and mouse event posting: a new event takes the current pointer
 * location, a posted move at the HID tap moves the pointer and reaches the posted-move handler,
 * other event types, other taps and null events change nothing, and an event keeps its location
 * once made. The fixture installs a handler that collects moves into fMoves before each test and
 * removes it, and restores the default displays, after each. The stress test posts moves from four
 * threads while the main thread keeps replacing the display list.
 */
#include <CGPlatform/Pointer.h>
#include <CoreGraphicsTesting/Displays.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class PointerEvents : public testing::Test
{
protected:
    void SetUp() override
    {
        // The handler captures this, so it must be removed before the fixture goes away.
        CGPlatform::setPostedMoveHandler([this](CGPoint location) { fMoves.push_back(location); });
    }
    void TearDown() override
    {
        CGPlatform::setPostedMoveHandler({});
        CoreGraphicsTesting::resetDisplays();
    }

    static CGPoint currentLocation()
    {
        // An event made with no source takes the current pointer location.
        CGEventRef event = CGEventCreate(nullptr);
        const CGPoint location = CGEventGetLocation(event);
        CFRelease(event);
        return location;
    }

    static void post(CGEventTapLocation tap, CGEventType type, CGPoint location)
    {
        CGEventRef event = CGEventCreateMouseEvent(nullptr, type, location, kCGMouseButtonLeft);
        CGEventPost(tap, event);
        CFRelease(event);
    }

    std::vector<CGPoint> fMoves;
};

bool same(CGPoint a, CGPoint b)
{
    return a.x == b.x && a.y == b.y;
}

TEST_F(PointerEvents, ANewEventIsWhereThePointerIs)
{
    // Before any move the pointer is at the origin.
    EXPECT_TRUE(same(currentLocation(), CGPointMake(0, 0)));
    CGPlatform::setPointerLocation(CGPointMake(2500.5, 300));
    EXPECT_TRUE(same(currentLocation(), CGPointMake(2500.5, 300)));
    EXPECT_TRUE(fMoves.empty()) << "moving the pointer directly posts nothing";
}

TEST_F(PointerEvents, APostedMoveMovesThePointerAndReachesTheHandler)
{
    post(kCGHIDEventTap, kCGEventMouseMoved, CGPointMake(100, 200));
    EXPECT_TRUE(same(currentLocation(), CGPointMake(100, 200)));
    ASSERT_EQ(fMoves.size(), 1u);
    EXPECT_TRUE(same(fMoves[0], CGPointMake(100, 200)));
}

TEST_F(PointerEvents, OtherEventsAndTapsAreIgnored)
{
    CGPlatform::setPointerLocation(CGPointMake(5, 6));
    post(kCGHIDEventTap, kCGEventNull, CGPointMake(100, 200));
    // The tap after the HID tap is another tap, so even a mouse move posted there is ignored.
    post(kCGHIDEventTap + 1, kCGEventMouseMoved, CGPointMake(100, 200));
    CGEventPost(kCGHIDEventTap, nullptr);
    EXPECT_TRUE(same(currentLocation(), CGPointMake(5, 6)));
    EXPECT_TRUE(fMoves.empty());
    EXPECT_TRUE(same(CGEventGetLocation(nullptr), CGPointMake(0, 0)));
}

TEST_F(PointerEvents, AnEventKeepsItsLocationAfterThePointerMoves)
{
    CGEventRef event = CGEventCreate(nullptr);
    post(kCGHIDEventTap, kCGEventMouseMoved, CGPointMake(40, 50));
    // The event made before the move keeps the origin.
    EXPECT_TRUE(same(CGEventGetLocation(event), CGPointMake(0, 0)));
    CFRelease(event);
}

TEST(PointerEventStress, MovesFromManyThreadsEachReachTheHandlerOnce)
{
    // Threads post moves and read the pointer and the display list while the list is replaced.
    constexpr int kThreads = 4;
    constexpr int kMoves = 2000;
    std::atomic<int> heard{0};
    // The handler runs on the worker threads, hence the atomic count.
    CGPlatform::setPostedMoveHandler([&](CGPoint location) {
        EXPECT_GE(location.x, 0);
        heard.fetch_add(1);
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kMoves; ++i) {
                // x is the thread index, never negative, which the handler checks.
                CGEventRef event = CGEventCreateMouseEvent(nullptr, kCGEventMouseMoved, CGPointMake(t, i),
                                                           kCGMouseButtonLeft);
                CGEventPost(kCGHIDEventTap, event);
                CFRelease(event);
                EXPECT_FALSE(CGPlatform::displays().empty());
            }
        });
    }
    for (int i = 0; i < kMoves; ++i) {
        // The list is replaced while workers read it, and they must never see it empty.
        CoreGraphicsTesting::setDisplays(CoreGraphicsTesting::defaultDisplays());
        CGEventRef event = CGEventCreate(nullptr);
        EXPECT_GE(CGEventGetLocation(event).x, 0);
        CFRelease(event);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 4 threads × 2000 moves = 8000 calls, each move heard exactly once.
    EXPECT_EQ(heard.load(), kThreads * kMoves);
    // A plain test has no fixture teardown, so it removes the handler and restores the displays
    // itself.
    CGPlatform::setPostedMoveHandler({});
    CoreGraphicsTesting::resetDisplays();
}

} // namespace
