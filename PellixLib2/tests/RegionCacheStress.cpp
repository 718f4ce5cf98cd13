// Eight threads create, copy, move, combine and destroy regions through the shared pool; the pool
// never holds more than its capacity and is full again at the end.

#include "RegionChecks.h"

#include "UI/Region.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

using Pellix::Rect;
using Pellix::Region;
using Pellix::RegionCache;

namespace {

TEST(RegionCacheStress, ThreadsShareThePool)
{
    // The largest pool size any thread observed, checked against kCapacity after the joins.
    std::atomic<std::size_t> largest{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t) {
        threads.emplace_back([t, &largest] {
            // Seeding by the thread index makes each thread's sequence repeatable.
            std::mt19937 random{t};
            std::uniform_real_distribution<double> coordinate(0, 100);
            std::vector<Region> kept;
            for (int round = 0; round < 400; ++round) {
                Region a(Rect{{coordinate(random), coordinate(random)}, 20, 20});
                Region b = a;
                b.Offset(5, 5);
                a.XOr(b);
                Region moved(std::move(b));
                moved.Union(a);
                kept.push_back(moved);
                // The kept list is trimmed from 31 to 11 entries. Regions are thus released in
                // batches while others stay alive.
                if (kept.size() > 30) {
                    kept.erase(kept.begin(), kept.begin() + 20);
                }
                ASSERT_EQ(RegionChecks::invariantViolation(*moved.record()), "");
                std::size_t seen = RegionCache::Get().size();
                std::size_t previous = largest.load();
                // On failure compare_exchange_weak reloads previous, so the loop ends once the
                // stored maximum is at least seen.
                while (seen > previous && !largest.compare_exchange_weak(previous, seen)) {
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_LE(largest.load(), RegionCache::kCapacity);
    // Every kept region is destroyed when its thread ends, so after the joins the pool must be
    // full again.
    EXPECT_EQ(RegionCache::Get().size(), RegionCache::kCapacity);
}

} // namespace
