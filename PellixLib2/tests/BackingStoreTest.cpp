// The backing store and its render transactions on the software Metal device: when a new store is
// made and how large, what it carries over, how CPU and GPU passes exclude each other, what the
// scroll and blit sanitisers allow, what reaches the GPU copy of managed storage, and a store object
// without a device.

#include "BackingStorePasses.h"
#include "MetalDrawing.h"
#include "ThreadWatch.h"

#include "UI/GPUTextureMac.h"
#include "UI/Metal/MetalBackingStore.h"
#include "UI/PlatformViewBackingProperties.h"
#include "UI/Region.h"

#include <DarwinTesting/Eventually.h>
#include <DarwinTesting/VirtualMemory.h>
#include <Metal/Metal.h>
#include <MetalTesting/CommandLog.h>
#include <MetalTesting/GPUClock.h>
#include <MetalTesting/Readback.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Named, so that none of its names meets another file's in a unity build.
namespace BackingStoreTests {

using BackingStorePasses::OpenPasses;
using BackingStorePasses::openPasses;
using Pellix::Rect;
using Pellix::Region;

// What a store object is told about its surface: the size in device pixels, plus the scale and
// orientation passed to both initWithDevice and updateBacking.
struct Surface
{
    CGSize pixels;
    double scale = 1.0;
    bool flipped = false;
};

// A call on another thread that may block: whether it has returned, and whether its thread sleeps.
class BlockingCall
{
public:
    explicit BlockingCall(std::function<void()> call)
        : fThread([this, call = std::move(call)] {
              // The kernel id is stored before the call runs, so asleep() can only be true once
              // the thread is known and has reached the call.
              fThreadId = PellixTesting::KernelThreadId();
              call();
              fReturned = true;
          })
    {}
    // Joining here means a test scope cannot end while its call is still blocked. Each test
    // releases what the call waits on before the scope closes, or the test hangs.
    ~BlockingCall() { fThread.join(); }
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;

    // An id of 0 means the thread has not stored its id yet, so the thread is not asked about
    // until then.
    bool asleep() const { return fThreadId != 0 && PellixTesting::IsAsleep(fThreadId); }
    bool returned() const { return fReturned; }

private:
    std::atomic<pid_t> fThreadId{0};
    std::atomic<bool> fReturned{false};
    // Declared after the atomics, so the thread starts only once the fields it writes at once have
    // been constructed.
    std::thread fThread;
};

class BackingStoreTest : public MetalDrawing::ValidatedMetalTest
{
protected:
    // A fresh device RGB colour space for each test. TearDown releases it before the base class's
    // own teardown.
    void SetUp() override { fColorSpace = CGColorSpaceCreateDeviceRGB(); }
    void TearDown() override
    {
        CGColorSpaceRelease(fColorSpace);
        MetalDrawing::ValidatedMetalTest::TearDown();
    }

    // updateBacking follows init with the same scale, colour space and orientation. The tests show
    // that no store exists yet (haveBacking is false) until a pass asks for one.
    Cocoa::scoped_objc<MetalBackingStore> makeStore(MTL::Device* device, const Surface& surface)
    {
        Cocoa::scoped_objc<MetalBackingStore> store(
            MetalBackingStore::alloc()->initWithDevice(device, surface.scale, fColorSpace, surface.flipped));
        store->updateBacking(surface.pixels, surface.scale, fColorSpace, surface.flipped);
        return store;
    }

    // The store a CPU pass holds, the pass ended.
    static std::shared_ptr<BackingStore> storeAfterPass(MetalBackingStore* store)
    {
        // The transaction is a temporary destroyed at the end of this statement, so its CPU pass
        // has ended before the pointer is returned.
        return store->newCpuRenderTransaction()->getBackingStore();
    }

    void update(MetalBackingStore* store, const Surface& surface) const
    {
        store->updateBacking(surface.pixels, surface.scale, fColorSpace, surface.flipped);
    }

    CGColorSpaceRef fColorSpace = nullptr;
    MetalDrawing::Renderer fGpu;
};

// The store's pixels, rows packed, row 0 first.
std::vector<uint8_t> memoryOf(const BackingStore& store)
{
    // Only width × 4 bytes of each row are taken, leaving out the row padding, so the result
    // compares directly with packed expectations and GPU readbacks.
    const auto width = static_cast<size_t>(store.getPixelWidth());
    std::vector<uint8_t> pixels;
    for (size_t y = 0; y < static_cast<size_t>(store.getPixelHeight()); ++y) {
        const uint8_t* row = store.getPixels() + y * store.getBytesPerRow();
        pixels.insert(pixels.end(), row, row + width * 4);
    }
    return pixels;
}

// Each memory row filled with its own number in every byte.
void numberRows(const BackingStore& store)
{
    // memset writes the low byte of y, so row numbers repeat after 256 rows; the tests number at
    // most 100 rows.
    for (unsigned long y = 0; y < static_cast<unsigned long>(store.getPixelHeight()); ++y) {
        std::memset(store.getPixels() + y * store.getBytesPerRow(), static_cast<int>(y),
                    static_cast<size_t>(store.getPixelWidth()) * 4);
    }
}

uint8_t byteAt(const BackingStore& store, unsigned long x, unsigned long y)
{
    // The first byte of pixel (x, y), with y counted in memory rows from the start of the buffer,
    // whatever the orientation.
    return store.getPixels()[y * store.getBytesPerRow() + x * 4];
}

TEST_F(BackingStoreTest, StoresAreMadeForTheSurfaceInDevicePixels)
{
    struct Case
    {
        const char* name;
        bool unifiedMemory;
        std::vector<long> families;
        Surface surface;
        CGSize expected;
    };
    // With these families, unified-memory sizes are capped at 16384 in the expected results; with
    // {1001}, as in the last case, they are capped at 8192.
    const std::vector<long> mac{2001, 2002};
    // Scale 0 sizes like scale 1. Unified memory doubles each side: 100 × 50 becomes 200 × 100,
    // and 10000 × 10 becomes min(20000, 16384) × 20.
    const Case cases[] = {
        {"plain", false, mac, {{100, 50}, 1.0}, {100, 50}},
        {"scale 2", false, mac, {{200, 100}, 2.0}, {200, 100}},
        {"scale 0 counts as 1", false, mac, {{30, 20}, 0.0}, {30, 20}},
        {"unified memory doubles", true, mac, {{100, 50}, 1.0}, {200, 100}},
        {"unified within 16384", true, mac, {{10000, 10}, 1.0}, {16384, 20}},
        {"unified within 8192", true, {1001}, {{5000, 10}, 1.0}, {8192, 20}},
    };
    for (const Case& sizing : cases) {
        MetalTesting::DeviceConfiguration configuration;
        configuration.unifiedMemory = sizing.unifiedMemory;
        configuration.families = sizing.families;
        Cocoa::scoped_objc<MTL::Device> device(MetalTesting::makeDevice(configuration));
        auto store = makeStore(device.get(), sizing.surface);
        // The size is valid as soon as updateBacking returns, yet no store exists until the first
        // pass below makes it.
        EXPECT_TRUE(store->sizeIsValid()) << sizing.name;
        EXPECT_FALSE(store->haveBacking()) << sizing.name;
        const std::shared_ptr<BackingStore> made = storeAfterPass(store.get());
        ASSERT_NE(made, nullptr) << sizing.name;
        EXPECT_EQ(made->getPixelWidth(), sizing.expected.width) << sizing.name;
        EXPECT_EQ(made->getPixelHeight(), sizing.expected.height) << sizing.name;
        EXPECT_EQ(made->getSharedTexture()->width(), sizing.expected.width) << sizing.name;
        EXPECT_EQ(made->getPrivateTexture()->height(), sizing.expected.height) << sizing.name;
        EXPECT_EQ(made->getBytesPerRow() % 256, 0u) << sizing.name;
        // The store object hands out the context of the store it made.
        EXPECT_EQ(store->getGraphicsContext(), made->getContext()) << sizing.name;
    }
}

TEST_F(BackingStoreTest, AnEmptySurfaceMakesNoStore)
{
    // A surface with zero width: no store, no texture and no context, though a pass can still be
    // opened.
    auto store = makeStore(fGpu.device(), {{0, 100}});
    const auto pass = store->newCpuRenderTransaction();
    EXPECT_EQ(pass->getBackingStore(), nullptr);
    EXPECT_EQ(pass->getTexture(), nullptr);
    EXPECT_FALSE(store->sizeIsValid());
    EXPECT_EQ(store->getGraphicsContext(), nullptr);

    // Emptied later, the old store stays but no context is handed out.
    update(store.get(), {{10, 10}});
    ASSERT_NE(storeAfterPass(store.get()), nullptr);
    update(store.get(), {{10, 0}});
    EXPECT_NE(storeAfterPass(store.get()), nullptr);
    EXPECT_EQ(store->getGraphicsContext(), nullptr);
}

TEST_F(BackingStoreTest, ANewSurfaceMakesANewStoreOnlyWhenTheOldOneCannotServe)
{
    struct Case
    {
        const char* name;
        Surface next;
        bool newStore;
    };
    const Surface first{{100, 100}, 2.0};
    // Shrinking keeps the store even when the scale changes too. A change of orientation alone, or
    // growth by one pixel in either direction, makes a new store.
    const Case cases[] = {
        {"same", first, false},
        {"shrink", {{50, 40}, 1.0}, false},
        {"flip only", {{100, 100}, 2.0, true}, true},
        {"grow wider", {{101, 100}, 2.0}, true},
        {"grow taller", {{100, 101}, 2.0}, true},
    };
    for (const Case& change : cases) {
        auto store = makeStore(fGpu.device(), first);
        const std::shared_ptr<BackingStore> old = storeAfterPass(store.get());
        update(store.get(), change.next);
        const std::shared_ptr<BackingStore> now = storeAfterPass(store.get());
        EXPECT_EQ(now != old, change.newStore) << change.name;
        // A kept store takes the new scale.
        EXPECT_EQ(now->getScale(), change.next.scale) << change.name;
        // The viewport follows the new surface in pixels whether or not the store was kept; after
        // the shrink it is 50 × 40.
        EXPECT_EQ(store->getViewportSize(),
                  (MetalBackingStore::ViewportSize{static_cast<uint32_t>(change.next.pixels.width),
                                                   static_cast<uint32_t>(change.next.pixels.height)}))
            << change.name;
    }
}

TEST_F(BackingStoreTest, TheContextDrawsInPointsFromTheSurfacesOrigin)
{
    struct Case
    {
        bool flipped;
        CGAffineTransform expected;
    };
    // At scale 2 the unflipped matrix only scales. Flipped, y is negated and moved by 60, the
    // surface height, so point y lands at pixel 60 − 2y: y 0 gives 60 and y 30 gives 0.
    const Case cases[] = {
        {false, {2, 0, 0, 2, 0, 0}},
        {true, {2, 0, 0, -2, 0, 60}},
    };
    for (const Case& orientation : cases) {
        auto store = makeStore(fGpu.device(), {{40, 60}, 2.0, orientation.flipped});
        const std::shared_ptr<BackingStore> made = storeAfterPass(store.get());
        const CGAffineTransform ctm = CGContextGetCTM(made->getContext());
        EXPECT_EQ(ctm.a, orientation.expected.a);
        EXPECT_EQ(ctm.d, orientation.expected.d) << orientation.flipped;
        EXPECT_EQ(ctm.ty, orientation.expected.ty) << orientation.flipped;
    }
}

// The old pixels keep their place in the drawing: a flipped store draws from its first memory row,
// an unflipped one from its last, so there the old rows end the new store.
TEST_F(BackingStoreTest, ANewStoreTakesOverTheOldPixelsAtTheSameScaleOnly)
{
    // Four runs: flipped and unflipped, each grown to 200 × 150 at scale 1 and at scale 2.
    for (const bool flipped : {true, false}) {
        for (const double nextScale : {1.0, 2.0}) {
            auto store = makeStore(fGpu.device(), {{100, 100}, 1.0, flipped});
            store->setPreserveContentsOnResize(true);
            {
                const auto pass = store->newCpuRenderTransaction();
                numberRows(*pass->getBackingStore());
                // The whole surface is marked modified before the pass ends.
                pass->addModRegion(Region(Rect{{0, 0}, 100, 100}));
            }
            // Growth in both directions, so a new store is made, which is where the copy of the
            // old pixels happens.
            update(store.get(), {{200, 150}, nextScale, flipped});
            const std::shared_ptr<BackingStore> next = storeAfterPass(store.get());
            ASSERT_EQ(next->getPixelWidth(), 200.0);
            std::vector<uint8_t> expected(200 * 150 * 4, 0);
            // At scale 2 nothing is carried over, so the expected store stays all zero.
            if (nextScale == 1.0) {
                // Unflipped, the 100 old rows must end the 150-row store, so they start at row 150
                // − 100 = 50.
                const size_t firstRow = flipped ? 0 : 50;
                for (size_t y = 0; y < 100; ++y) {
                    std::memset(&expected[(firstRow + y) * 200 * 4], static_cast<int>(y), 100 * 4);
                }
            }
            EXPECT_EQ(memoryOf(*next), expected) << nextScale << (flipped ? " flipped" : " unflipped");
        }
    }
}

// Drawn in points from the bottom, a band at y 0 to 10 is still there after the store grew.
TEST_F(BackingStoreTest, AGrownUnflippedStoreKeepsWhatWasDrawnAtItsOrigin)
{
    auto store = makeStore(fGpu.device(), {{100, 100}});
    store->setPreserveContentsOnResize(true);
    {
        const auto pass = store->newCpuRenderTransaction();
        CGContextRef context = pass->getBackingStore()->getContext();
        CGContextSetRGBFillColor(context, 1, 0, 0, 1);
        // The band covers points y 0 to 10 of an unflipped context, which are the last 10 memory
        // rows of the 100-row store.
        CGContextFillRect(context, CGRect{{0, 0}, {100, 10}});
        pass->addModRegion(Region(Rect{{0, 0}, 100, 10}));
    }
    // Growing taller by 50 rows makes a new store that must take the old rows along with their
    // place from the bottom.
    update(store.get(), {{100, 150}});
    const auto pass = store->newCpuRenderTransaction();
    const std::shared_ptr<BackingStore> next = pass->getBackingStore();
    // At scale 1 an unflipped store's point row y is its memory row height - 1 - y.
    const auto redAt = [&](unsigned long y) {
        // For example, point row 0 is memory row 149 and point row 9 is row 140 of the 150-row
        // store.
        const auto row = static_cast<unsigned long>(next->getPixelHeight()) - 1 - y;
        // Byte 2 of pixel 5 in that row must hold 255 from the red fill.
        return next->getPixels()[row * next->getBytesPerRow() + 5 * 4 + 2] == 255;
    };
    EXPECT_TRUE(redAt(0));
    EXPECT_TRUE(redAt(9));
    EXPECT_FALSE(redAt(10));
    EXPECT_FALSE(redAt(50));
}

TEST_F(BackingStoreTest, ACpuPassWaitsForTheGpuPassToComplete)
{
    // Completed handlers run only when this clock completes the next buffer, so the GPU pass stays
    // open until completeNext.
    MetalTesting::ManualGPUClock clock;
    auto store = makeStore(fGpu.device(), {{10, 10}});
    std::shared_ptr<Pellix::GpuRenderTransaction> gpu = store->newGpuRenderTransaction();
    ASSERT_NE(gpu->getBackingStore(), nullptr);
    // While a GPU pass is open, the try form returns null at once and leaves no CPU pass behind.
    EXPECT_EQ(store->tryGetBackingStoreForCpuRenderPass(), nullptr);
    EXPECT_EQ(openPasses(store.get()), (OpenPasses{0, 1}));

    MTL::CommandBuffer* commands = store->getCommandBuffer();
    // The handler holds its own copy of the transaction, so resetting `gpu` below does not end the
    // pass; only the completion does.
    commands->addCompletedHandler([gpu](MTL::CommandBuffer*) { gpu->setComplete(); });
    commands->commit();
    commands->release();
    gpu.reset();
    {
        std::shared_ptr<BackingStore> held;
        BlockingCall cpu([&] { held = store->getBackingStoreForCpuRenderPass(); });
        // The test waits until the thread actually sleeps, so the completion below has to wake a
        // real waiter.
        ASSERT_TRUE(DarwinTesting::eventually([&] { return cpu.asleep(); }));
        EXPECT_FALSE(cpu.returned());
        // Completing the buffer runs the handler, and its setComplete must wake the waiting CPU
        // call.
        ASSERT_TRUE(clock.completeNext());
        ASSERT_TRUE(DarwinTesting::eventually([&] { return cpu.returned(); }));
        EXPECT_NE(held, nullptr);
    }
    // The plain call leaves its CPU pass open after returning. Until endCpuRenderTransaction
    // closes it, a GPU try is refused.
    EXPECT_EQ(openPasses(store.get()), (OpenPasses{1, 0}));
    EXPECT_EQ(store->tryGetBackingStoreForGpuRenderPass(), nullptr);
    store->endCpuRenderTransaction();
    EXPECT_EQ(openPasses(store.get()), (OpenPasses{0, 0}));
}

TEST_F(BackingStoreTest, ATexturesDrawOnAnotherThreadWaitsForItsGpuPass)
{
    CGColorSpaceRef colorSpace = fColorSpace;
    Pellix::GPU::Texture texture(
        Pellix::PlatformViewBackingProperties({fGpu.device(), 1.0, colorSpace, false}));
    texture.setNominalSize({8, 8});
    texture.beginDraw();
    // A first draw so that the texture has a backing store before its texture is read.
    texture.endDraw();
    std::vector<std::shared_ptr<Pellix::RenderTransaction>> transactions;
    // getTexture appends the transactions it used to `transactions`. While they are held, the draw
    // on the other thread must wait.
    Cocoa::scoped_objc<MTL::Texture> shared(texture.impl()->getTexture(transactions));
    ASSERT_NE(shared.get(), nullptr);
    {
        BlockingCall draw([&] {
            texture.beginDraw();
            texture.endDraw();
        });
        ASSERT_TRUE(DarwinTesting::eventually([&] { return draw.asleep(); }));
        EXPECT_FALSE(draw.returned());
        // Dropping the transactions is the only change before the draw returns, so they are what
        // held the pass open.
        transactions.clear();
        ASSERT_TRUE(DarwinTesting::eventually([&] { return draw.returned(); }));
    }
    EXPECT_EQ(openPasses(texture.impl()->getBackingStore()), (OpenPasses{0, 0}));
}

TEST_F(BackingStoreTest, TryTransactionsHoldOnlyThePassesTheyGot)
{
    auto store = makeStore(fGpu.device(), {{10, 10}});
    {
        Pellix::CpuRenderTransaction cpu(store.get(), Pellix::render_transaction_try);
        EXPECT_NE(cpu.getBackingStore(), nullptr);
        EXPECT_EQ(openPasses(store.get()), (OpenPasses{1, 0}));
        Pellix::GpuRenderTransaction refused(store.get(), Pellix::render_transaction_try);
        EXPECT_EQ(refused.getBackingStore(), nullptr);
        EXPECT_EQ(refused.getTexture(), nullptr);
        // setComplete on a transaction that got no pass releases nothing: the CPU pass held by
        // `cpu` is still counted.
        refused.setComplete();
        EXPECT_EQ(openPasses(store.get()), (OpenPasses{1, 0}));
    }
    EXPECT_EQ(openPasses(store.get()), (OpenPasses{0, 0}));

    // Without a store, a try transaction holds no pass either.
    auto empty = makeStore(fGpu.device(), {{0, 0}});
    {
        Pellix::GpuRenderTransaction gpu(empty.get(), Pellix::render_transaction_try);
        EXPECT_EQ(gpu.getBackingStore(), nullptr);
        EXPECT_EQ(openPasses(empty.get()), (OpenPasses{0, 0}));
    }
    EXPECT_EQ(openPasses(empty.get()), (OpenPasses{0, 0}));
}

TEST_F(BackingStoreTest, APassEndsOnceAndRunsItsCallbacksOnceInOrder)
{
    auto store = makeStore(fGpu.device(), {{10, 10}});
    std::vector<int> calls;
    {
        Pellix::GpuRenderTransaction gpu(store.get());
        gpu.addCompletionCallback([&] { calls.push_back(1); });
        // An empty callback is accepted and skipped; only 1 and 2 are recorded.
        gpu.addCompletionCallback({});
        gpu.addCompletionCallback([&] {
            // The store object has been told before the callbacks run.
            EXPECT_EQ(openPasses(store.get()), (OpenPasses{0, 0}));
            calls.push_back(2);
        });
        EXPECT_EQ(openPasses(store.get()), (OpenPasses{0, 1}));
        // The callbacks run inside setComplete, in the order they were added.
        gpu.setComplete();
        EXPECT_EQ(calls, (std::vector<int>{1, 2}));
        // A second setComplete, and then the destructor, run nothing again and leave both counts
        // at zero.
        gpu.setComplete();
    }
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    EXPECT_EQ(openPasses(store.get()), (OpenPasses{0, 0}));
}

TEST_F(BackingStoreTest, AFailedStoreAllocationLeavesNoPassOpenAndTheStorePending)
{
    auto store = makeStore(fGpu.device(), {{64, 64}});
    // The next virtual-memory allocation fails, so making the store inside the pass throws, here
    // an int.
    DarwinTesting::failNextVMAllocate(KERN_NO_SPACE);
    EXPECT_THROW(store->newCpuRenderTransaction(), int);
    // The failed pass must not leave its CPU count behind, or every later GPU pass would find a
    // CPU pass open.
    EXPECT_EQ(openPasses(store.get()), (OpenPasses{0, 0}));
    EXPECT_FALSE(store->haveBacking());
    // The next pass makes it.
    EXPECT_NE(storeAfterPass(store.get()), nullptr);
}

TEST_F(BackingStoreTest, ScrollingMovesThePixelsAndHoldsItsGpuPassUntilTheBlitsComplete)
{
    MetalTesting::ManualGPUClock clock;
    auto store = makeStore(fGpu.device(), {{20, 100}});
    {
        const auto pass = store->newCpuRenderTransaction();
        // Memory rows 0 to 99 hold bytes 0 to 99.
        numberRows(*pass->getBackingStore());
        pass->addModRegion(Region(Rect{{0, 0}, 20, 100}));
    }
    // Scrolling by −10 in y copies source rows 10 to 99 onto rows 0 to 89, as the
    // ScrollMeasurements table below gives for a 100-row viewport.
    store->scrollViewport(CGRect{{0, 0}, {20, 100}}, CGSize{0, -10});
    // The copy is done by GPU blits, which hold a GPU pass until the clock completes their buffer.
    EXPECT_EQ(openPasses(store.get()), (OpenPasses{0, 1}));
    ASSERT_TRUE(clock.completeNext());
    EXPECT_EQ(openPasses(store.get()), (OpenPasses{0, 0}));

    const std::shared_ptr<BackingStore> moved = store->getBackingStoreImmediately();
    // Row 0 now holds what row 10 held, and row 89 what row 99 held.
    EXPECT_EQ(byteAt(*moved, 0, 0), 10);
    EXPECT_EQ(byteAt(*moved, 19, 89), 99);
    // The uncovered rows keep their pixels.
    EXPECT_EQ(byteAt(*moved, 5, 95), 95);
    // The GPU copy read back matches memory, so the move reached both copies.
    EXPECT_EQ(MetalTesting::readColor(moved->getSharedTexture()), memoryOf(*moved));
}

TEST_F(BackingStoreTest, ScrollingAnEmptySurfaceDoesNothing)
{
    MetalTesting::ManualGPUClock clock;
    auto store = makeStore(fGpu.device(), {{0, 100}});
    store->scrollViewport(CGRect{{0, 0}, {20, 100}}, CGSize{0, -10});
    // With no store, nothing is committed: the clock has no buffer pending.
    EXPECT_EQ(clock.pendingCount(), 0u);
    EXPECT_EQ(openPasses(store.get()), (OpenPasses{0, 0}));
}

TEST(BackingStoreSanitizers, ScrollMeasurements)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    struct Case
    {
        CGRect viewport;
        CGPoint offset;
        std::optional<std::array<unsigned long, 6>> expected; // source x, y, width, height, destination x, y
    };
    const CGRect square{{0, 0}, {100, 100}};
    // A negative offset moves the source down: y −10 copies from y 10 to y 0. Fractional offsets
    // round up, so 2.5 gives a destination of 3 and a height of 100 − 3 = 97. A viewport at (−5,
    // −5) gives the same copy as one at the origin. Offsets as large as the viewport, 99.5 (which
    // leaves no whole row), NaN, infinite or negative sizes, and far-out origins are refused.
    const Case cases[] = {
        {square, {0, -10}, {{0, 10, 100, 90, 0, 0}}},
        {square, {0, 10}, {{0, 0, 100, 90, 0, 10}}},
        {square, {-10, 0}, {{10, 0, 90, 100, 0, 0}}},
        {square, {10, 5}, {{0, 0, 90, 95, 10, 5}}},
        {square, {0, 2.5}, {{0, 0, 100, 97, 0, 3}}},
        {square, {0, -2.5}, {{0, 3, 100, 97, 0, 0}}},
        {square, {0, 0}, {{0, 0, 100, 100, 0, 0}}},
        {{{20, 30}, {50, 40}}, {0, -5}, {{20, 35, 50, 35, 20, 30}}},
        {{{-5, -5}, {100, 100}}, {0, 10}, {{0, 0, 100, 90, 0, 10}}},
        {square, {0, 99}, {{0, 0, 100, 1, 0, 99}}},
        {square, {0, 150}, std::nullopt},
        {square, {0, -150}, std::nullopt},
        {square, {0, 100}, std::nullopt},
        {square, {-100, 0}, std::nullopt},
        {square, {0, 99.5}, std::nullopt},
        {square, {kNaN, 0}, std::nullopt},
        {{{0, 0}, {kInfinity, 100}}, {0, 1}, std::nullopt},
        {{{0, 0}, {-100, 100}}, {0, 1}, std::nullopt},
        {{{1e300, 0}, {100, 100}}, {1, 0}, std::nullopt},
    };
    for (const Case& scroll : cases) {
        // The outputs start at 7, so the checks show that an allowed call writes every field, z
        // and depth included.
        MTL::Origin source{7, 7, 7};
        MTL::Size size{7, 7, 7};
        MTL::Origin destination{7, 7, 7};
        const bool allowed = MetalBackingStore::sanitizeScrollMeasurementsForViewport(
            scroll.viewport, scroll.offset, source, size, destination);
        const std::string where = std::to_string(scroll.viewport.origin.x) + "," +
                                  std::to_string(scroll.viewport.size.width) + " by " +
                                  std::to_string(scroll.offset.x) + "," + std::to_string(scroll.offset.y);
        ASSERT_EQ(allowed, scroll.expected.has_value()) << where;
        if (allowed) {
            const auto& e = *scroll.expected;
            EXPECT_EQ((std::array<unsigned long, 6>{source.x, source.y, size.width, size.height,
                                                    destination.x, destination.y}),
                      e)
                << where;
            EXPECT_EQ(source.z, 0u);
            EXPECT_EQ(destination.z, 0u);
            EXPECT_EQ(size.depth, 1u);
        }
    }
}

TEST_F(BackingStoreTest, BlitMeasurementsStayInsideTheTexture)
{
    // A 64 × 32 target texture for the blit checks.
    MTL::Texture* texture = fGpu.target(64, 32);
    auto store = makeStore(nullptr, {{0, 0}});
    struct Case
    {
        MTL::Origin origin;
        MTL::Size size;
        std::optional<MTL::Size> expected;
    };
    // Sizes are cut to what remains from the origin: from (10, 5) a 64 × 32 texture has 54 × 27
    // left, and from (63, 31) just 1 × 1. Origins on or past an edge are refused.
    const Case cases[] = {
        {{10, 5, 0}, {100, 100, 1}, MTL::Size{54, 27, 1}}, {{0, 0, 0}, {64, 32, 1}, MTL::Size{64, 32, 1}},
        {{10, 5, 0}, {20, 10, 1}, MTL::Size{10, 5, 1}},    {{63, 31, 0}, {64, 32, 1}, MTL::Size{1, 1, 1}},
        {{64, 0, 0}, {100, 100, 1}, std::nullopt},         {{10, 0, 0}, {5, 100, 1}, std::nullopt},
        {{200, 200, 0}, {100, 100, 1}, std::nullopt},      {{0, 40, 0}, {100, 100, 1}, std::nullopt},
    };
    for (const Case& blit : cases) {
        MTL::Size size = blit.size;
        const bool allowed = store->sanitizeBlitMeasurementsForTexture(texture, blit.origin, size);
        ASSERT_EQ(allowed, blit.expected.has_value()) << blit.origin.x << "," << blit.origin.y;
        // A refused call must leave the size as given, which is why value_or falls back to the
        // input.
        const MTL::Size expected = blit.expected.value_or(blit.size);
        EXPECT_EQ(size.width, expected.width) << blit.origin.x;
        EXPECT_EQ(size.height, expected.height) << blit.origin.y;
        EXPECT_EQ(size.depth, expected.depth);
    }
    MTL::Size size{10, 10, 1};
    EXPECT_FALSE(store->sanitizeBlitMeasurementsForTexture(nullptr, MTL::Origin{0, 0, 0}, size));
}

TEST_F(BackingStoreTest, DrawnRowsReachTheGpuCopyOfManagedStorage)
{
    // 10 × 10 points at (10, 5) of a 40 × 50 store: memory rows 5 to 15 from the top when flipped,
    // 35 to 45 (rows 5 to 15 counted from the bottom) otherwise.
    struct Case
    {
        bool flipped;
        unsigned long firstRow;
    };
    for (const Case& orientation : {Case{true, 5}, Case{false, 35}}) {
        auto store = makeStore(fGpu.device(), {{40, 50}, 1.0, orientation.flipped});
        MetalTesting::CommandLog log;
        std::shared_ptr<BackingStore> pixels;
        {
            const auto pass = store->newCpuRenderTransaction();
            pixels = pass->getBackingStore();
            CGContextRef context = pixels->getContext();
            CGContextSetRGBFillColor(context, 1, 0, 0, 1);
            CGContextFillRect(context, CGRectMake(10, 5, 10, 10));
            pass->addModRegion(Region(Rect{{10, 5}, 10, 10}));
        }
        // The flush named in the log starts at pixel 10 of the first drawn row, given in bytes at
        // 4 per pixel.
        const unsigned long long perRow = pixels->getPixelsPerRow();
        const unsigned long first = orientation.firstRow;
        const std::vector<std::string> events = log.resourceEvents();
        // The single modified region must produce exactly one resource event.
        ASSERT_EQ(events.size(), 1u) << orientation.flipped;
        EXPECT_NE(events[0].find(" location=" + std::to_string((first * perRow + 10) * 4) +
                                 " length=" + std::to_string((10 * perRow + 10) * 4)),
                  std::string::npos)
            << events[0];
        // The red bytes of the drawn rows are where the flush says, and nowhere above them.
        const auto red = [&](unsigned long y) {
            return pixels->getPixels()[y * pixels->getBytesPerRow() + 10 * 4 + 2];
        };
        EXPECT_EQ(red(first), 255) << orientation.flipped;
        EXPECT_EQ(red(first + 9), 255) << orientation.flipped;
        // Row first − 1 (4 when flipped, 34 otherwise) lies just outside the fill and must stay 0.
        EXPECT_EQ(red(first - 1), 0) << orientation.flipped;
        EXPECT_EQ(MetalTesting::readColor(pixels->getSharedTexture()), memoryOf(*pixels))
            << orientation.flipped;
    }
}

TEST_F(BackingStoreTest, TheLastPixelOfAPageMultipleStoreIsFlushed)
{
    // 1024 × 1024 pixels at 4 bytes is 4 MiB. The assertion below checks that the rows fill the
    // allocation exactly, so the last pixel ends it.
    auto store = makeStore(fGpu.device(), {{1024, 1024}, 1.0, true});
    MetalTesting::CommandLog log;
    std::shared_ptr<BackingStore> pixels;
    {
        const auto pass = store->newCpuRenderTransaction();
        pixels = pass->getBackingStore();
        ASSERT_EQ(pixels->getBytesPerRow() * 1024, pixels->getAllocationSize());
        // In a flipped store the last 4 bytes of the allocation are pixel (1023, 1023), the region
        // marked below.
        std::memset(pixels->getPixels() + pixels->getAllocationSize() - 4, 0xAB, 4);
        pass->addModRegion(Region(Rect{{1023, 1023}, 1, 1}));
    }
    const std::vector<std::string> events = log.resourceEvents();
    ASSERT_EQ(events.size(), 1u);
    // The flush must reach the very end of the allocation: its last 4 bytes.
    EXPECT_NE(events[0].find(" location=" + std::to_string(pixels->getAllocationSize() - 4) + " length=4"),
              std::string::npos)
        << events[0];
    const std::vector<uint8_t> gpu = MetalTesting::readColor(pixels->getSharedTexture());
    EXPECT_EQ(std::vector<uint8_t>(gpu.end() - 4, gpu.end()), std::vector<uint8_t>(4, 0xAB));
}

TEST_F(BackingStoreTest, ClearingZeroesBothCopiesAndSubmittingWaitsForCompletion)
{
    auto store = makeStore(fGpu.device(), {{16, 16}});
    std::shared_ptr<BackingStore> pixels;
    {
        const auto pass = store->newCpuRenderTransaction();
        pixels = pass->getBackingStore();
        numberRows(*pixels);
        // numberRows leaves row 0 all zero; filling it with 0xFF makes every row non-zero, so the
        // clear shows on all of them.
        std::memset(pixels->getPixels(), 0xFF, 16 * 4);
        pass->addModRegion(Region(Rect{{0, 0}, 16, 16}));
    }
    // Before the clear, the GPU copy carries the drawn pixels.
    ASSERT_NE(MetalTesting::readColor(pixels->getSharedTexture()), std::vector<uint8_t>(16 * 16 * 4, 0));

    MetalTesting::ManualGPUClock clock;
    MTL::CommandBuffer* commands = store->getCommandBuffer();
    std::atomic<bool> completed{false};
    commands->addCompletedHandler([&](MTL::CommandBuffer*) { completed = true; });
    // The clear is only encoded into the buffer here; the buffer is committed by the synchronous
    // submit below.
    store->clearBackingInCommandBuffer(commands);
    {
        BlockingCall submit([&] { MetalBackingStore::submitBufferSynchronously(commands); });
        // The test waits both for the buffer to reach the clock and for the submitting thread to
        // sleep, so the completion must wake it.
        ASSERT_TRUE(DarwinTesting::eventually([&] { return clock.pendingCount() == 1 && submit.asleep(); }));
        EXPECT_FALSE(submit.returned());
        ASSERT_TRUE(clock.completeNext());
        ASSERT_TRUE(DarwinTesting::eventually([&] { return submit.returned(); }));
        EXPECT_TRUE(completed);
    }
    commands->release();
    // After completion, memory and the GPU copy are both zero.
    EXPECT_EQ(memoryOf(*pixels), std::vector<uint8_t>(16 * 16 * 4, 0));
    EXPECT_EQ(MetalTesting::readColor(pixels->getSharedTexture()), std::vector<uint8_t>(16 * 16 * 4, 0));
}

TEST_F(BackingStoreTest, AStoreObjectWithoutADeviceMakesNoStore)
{
    MetalTesting::ManualGPUClock clock;
    // No device, at scale 2: the size is never valid and no store can be made.
    auto store = makeStore(nullptr, {{100, 100}, 2.0});
    EXPECT_FALSE(store->sizeIsValid());
    {
        const auto cpu = store->newCpuRenderTransaction();
        EXPECT_EQ(cpu->getBackingStore(), nullptr);
        cpu->addModRegion(Region(Rect{{0, 0}, 10, 10}));
        // A CPU pass without a store still counts as open, and it accepts a modified region with
        // nothing to flush.
        EXPECT_EQ(openPasses(store.get()), (OpenPasses{1, 0}));
    }
    EXPECT_EQ(store->newGpuRenderTransaction()->getTexture(), nullptr);
    EXPECT_EQ(store->tryGetBackingStoreForGpuRenderPass(), nullptr);
    EXPECT_EQ(store->getGraphicsContext(), nullptr);
    EXPECT_FALSE(store->haveBacking());
    EXPECT_EQ(store->getCommandBuffer(), nullptr);
    // Scrolling without a device queues no buffer and leaves no pass open.
    store->scrollViewport(CGRect{{0, 0}, {10, 10}}, CGSize{0, 1});
    EXPECT_EQ(clock.pendingCount(), 0u);
    EXPECT_EQ(openPasses(store.get()), (OpenPasses{0, 0}));
}

} // namespace BackingStoreTests
