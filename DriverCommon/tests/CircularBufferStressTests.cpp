#include "CircularBuffer.h"
#include "VorkDeadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <thread>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Element
{
    uint64_t fSequence;
    uint64_t fCheck;
};

// The count of elements one side has moved through the ring, which the other side sleeps on while
// the ring refuses it. A side that yields instead stays runnable beside every other busy thread of
// the machine, and each yield hands the processor to one of them for a whole time slice; a side
// woken from sleep runs at once. The count is relaxed and the futex is unseen by the race detector,
// so these waits order nothing between the two sides: only the ring's own ordering makes an element
// arrive whole, and a lack of it still shows as a race. A side reads the count before it tries the
// ring, so a move its try missed has changed the count by the time it sleeps (x86 keeps loads in
// order, and stores).
class Moves
{
public:
    uint32_t seen() const { return fCount.load(std::memory_order_relaxed); }

    void moved()
    {
        fCount.fetch_add(1, std::memory_order_relaxed);
        syscall(SYS_futex, &fCount, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }

    // Sleeps while the count is still `seen`, for at most the poll limit.
    void waitPast(uint32_t seen)
    {
        const timespec limit{DarwinTesting::kPollLimit.count(), 0};
        syscall(SYS_futex, &fCount, FUTEX_WAIT_PRIVATE, seen, &limit, nullptr, 0);
    }

private:
    std::atomic<uint32_t> fCount{0};
};

// The driver extension's snapshot ring: 16-byte elements, capacity 3.
TEST(CircularBufferStress, OnePusherOnePopperLoseNothing)
{
    constexpr uint64_t kCount = 1000000;
    CircularBuffer ring(sizeof(Element), 3);
    Moves pushed;
    Moves popped;
    std::atomic<uint64_t> expected{0};
    const VorkTesting::StallDeadline deadline(
        [&expected] { return expected.load(std::memory_order_relaxed); });

    std::thread pusher([&] {
        for (uint64_t i = 0; i < kCount && !deadline.passed();) {
            const Element element{i, ~i};
            const uint32_t poppedBefore = popped.seen();
            if (ring.push(&element)) {
                ++i;
                pushed.moved();
            } else {
                popped.waitPast(poppedBefore);
            }
        }
    });

    uint64_t mismatches = 0;
    while (expected < kCount && !deadline.passed()) {
        Element element{};
        const uint32_t pushedBefore = pushed.seen();
        if (!ring.pop(&element)) {
            pushed.waitPast(pushedBefore);
            continue;
        }
        popped.moved();
        mismatches += element.fSequence != expected || element.fCheck != ~expected;
        expected.store(element.fSequence + 1, std::memory_order_relaxed);
    }
    pusher.join();

    EXPECT_EQ(expected.load(), kCount);
    EXPECT_EQ(mismatches, 0u);
    Element extra{};
    EXPECT_FALSE(ring.pop(&extra));
}

} // namespace
