/*
 * Tests command buffer completion: the order and threads of handlers, a manual GPU clock that
 * holds completion until told, notification once a texture's committed writes finish, reported
 * misuse of commit order, waiting for a pass at process exit, and concurrent commits. Several
 * tests share HandlerRecord. Each handler it makes appends its id and its thread under a mutex, so
 * a test can compare the order seen against the commit order. While a ManualGPUClock is alive,
 * committed buffers stay pending until completeNext completes them one at a time, which lets tests
 * check state between completions.
 */
#include "MetalFixture.h"

#include <DarwinTesting/Eventually.h>
#include <Metal/platform/Presentation.h>
#include <MetalTesting/Execution.h>
#include <MetalTesting/GPUClock.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using DarwinTesting::eventually;
using MetalFixtures::MetalTest;

// What the handlers saw, in the order they ran.
struct HandlerRecord
{
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;

    // Returns a handler that records id and the running thread. The lambda keeps only this, so the
    // record must outlive every buffer the handler was added to.
    MTL::CommandBuffer::Handler handler(int id)
    {
        return [this, id](MTL::CommandBuffer*) {
            std::lock_guard lock(mutex);
            order.push_back(id);
            threads.push_back(std::this_thread::get_id());
        };
    }
    // Locked because handlers append from another thread while the test polls.
    size_t count()
    {
        std::lock_guard lock(mutex);
        return order.size();
    }
};

TEST_F(MetalTest, HandlersRunInOrderBufferAfterBufferOnAnotherThread)
{
    HandlerRecord record;
    for (int buffer = 0; buffer < 3; ++buffer) {
        MTL::CommandBuffer* commands = fQueue->commandBuffer();
        // Ids 0 and 1, 10 and 11, 20 and 21: the tens digit is the buffer and the units digit the
        // handler's place on it. The expected order therefore checks both buffer order and the
        // order handlers were added.
        commands->addCompletedHandler(record.handler(buffer * 10));
        commands->addCompletedHandler(record.handler(buffer * 10 + 1));
        commands->commit();
    }
    // Polls because handlers run asynchronously and nothing else here waits for the buffers.
    ASSERT_TRUE(eventually([&] { return record.count() == 6; }));
    EXPECT_EQ(record.order, (std::vector<int>{0, 1, 10, 11, 20, 21}));
    for (const std::thread::id thread : record.threads) {
        // No handler may run on the thread that committed the buffers.
        EXPECT_NE(thread, std::this_thread::get_id());
    }
}

TEST_F(MetalTest, ManualClockHoldsCompletionAndReleasesBuffersOneByOne)
{
    MetalTesting::ManualGPUClock clock;
    HandlerRecord record;
    std::vector<MTL::CommandBuffer*> buffers;
    for (int buffer = 0; buffer < 3; ++buffer) {
        MTL::CommandBuffer* commands = fQueue->commandBuffer();
        commands->addCompletedHandler(record.handler(buffer));
        commands->commit();
        // Waiting until scheduled makes sure each buffer has reached the clock before pendingCount
        // is read.
        commands->waitUntilScheduled();
    }
    EXPECT_EQ(clock.pendingCount(), 3u);
    EXPECT_EQ(record.count(), 0u);
    for (size_t done = 1; done <= 3; ++done) {
        EXPECT_TRUE(clock.completeNext());
        // Each completeNext runs the handler of exactly one buffer before it returns, so the count
        // rises by one per call: 1, 2, 3.
        EXPECT_EQ(record.count(), done);
        EXPECT_EQ(clock.pendingCount(), 3 - done);
    }
    // With nothing pending, completeNext answers false.
    EXPECT_FALSE(clock.completeNext());
    EXPECT_EQ(record.order, (std::vector<int>{0, 1, 2}));
}

TEST_F(MetalTest, ABufferReleasedUncommittedRunsNothing)
{
    MetalTesting::ManualGPUClock clock;
    bool ran = false;
    MTL::Texture* target = newTexture(4, 4);
    {
        // The pool drains at the end of this block, releasing the uncommitted buffer and the pass
        // encoded into it.
        NS::AutoreleasePool pool;
        MTL::CommandBuffer* commands = fQueue->commandBuffer();
        commands->addCompletedHandler([&ran](MTL::CommandBuffer*) { ran = true; });
        commands->renderCommandEncoderWithDescriptor(passOver(target))->endEncoding();
    }
    // The released buffer never reached the clock, so its handler never runs.
    EXPECT_EQ(clock.pendingCount(), 0u);
    EXPECT_FALSE(clock.completeNext());
    EXPECT_FALSE(ran);
    bool shown = false;
    // The target has no committed writer, so the callback has already run when this call returns.
    MetalPlatform::whenCommittedWritesComplete(target, [&shown] { shown = true; });
    EXPECT_TRUE(shown);
}

TEST_F(MetalTest, WritesCompleteAfterEveryWriterCommittedSoFar)
{
    MetalTesting::ManualGPUClock clock;
    MTL::Texture* target = newTexture(4, 4);
    MTL::Texture* other = newTexture(4, 4);
    // The first and third buffers write target, so the notification must wait for the third one.
    for (MTL::Texture* texture : {target, other, target}) {
        MTL::CommandBuffer* commands = fQueue->commandBuffer();
        commands->renderCommandEncoderWithDescriptor(passOver(texture))->endEncoding();
        commands->commit();
    }
    std::atomic<bool> shown{false};
    std::thread::id shownOn;
    // Only writers committed before this call are awaited.
    MetalPlatform::whenCommittedWritesComplete(target, [&] {
        shownOn = std::this_thread::get_id();
        shown = true;
    });
    EXPECT_TRUE(clock.completeNext());
    EXPECT_TRUE(clock.completeNext());
    // Two completions finish target's first writer and other's writer, but target's second writer
    // is still pending.
    EXPECT_FALSE(shown.load());
    EXPECT_TRUE(clock.completeNext());
    EXPECT_TRUE(shown.load());
    // The callback did not run on the test thread, even though completeNext was called from it.
    EXPECT_NE(shownOn, std::this_thread::get_id());
}

TEST_F(MetalTest, CommitOrderMisuseIsReported)
{
    MTL::CommandBuffer* commands = fQueue->commandBuffer();
    MTL::BlitCommandEncoder* blit = commands->blitCommandEncoder();
    // Committing with the blit encoder still open is reported. The buffer then refuses to start
    // another encoder while that one stays open.
    commands->commit();
    // Each expected rule is counted here; TearDown fails the test for any violation that no test
    // expected.
    EXPECT_EQ(fValidation.expect("commitWithEncoderOpen"), 1u);
    EXPECT_EQ(commands->blitCommandEncoder(), nullptr);
    EXPECT_EQ(fValidation.expect("encoderOpen"), 1u);
    blit->endEncoding();
    // Once the encoder is ended, this commit goes through and completes.
    commitAndWait(commands);
    commands->addCompletedHandler([](MTL::CommandBuffer*) {});
    EXPECT_EQ(fValidation.expect("handlerAfterCommit"), 1u);
    // Committing the same buffer a second time is reported as well.
    commands->commit();
    EXPECT_EQ(fValidation.expect("secondCommit"), 1u);
}

// The target the exit's last handler looks at, and what it found.
MTL::Texture* gTargetAtExit = nullptr;

// Runs from atexit in the child process. It reads the whole square target back and prints whether
// every pixel is opaque white; the death test matches that line on stderr.
void reportTheTargetAtExit()
{
    // The target is square, so its width serves for both sides; the row pitch is side * 4 because
    // each BGRA8 pixel is four bytes.
    const unsigned long side = gTargetAtExit->width();
    std::vector<uint32_t> pixels(side * side);
    gTargetAtExit->getBytes(pixels.data(), side * 4, MTL::RegionMake2D(0, 0, side, side), 0);
    const bool whole = std::ranges::all_of(pixels, [](uint32_t pixel) { return pixel == 0xffffffffu; });
    std::fprintf(stderr, "%s\n", whole ? "target drawn whole" : "target half drawn");
}

// A process exiting while the executor draws a pass waits for the pass: what it draws into is not
// left half written, nor torn down under the executor's band threads.
TEST_F(MetalTest, AnExitWaitsForThePassBeingDrawn)
{
    // EXPECT_EXIT runs the block in a child process and passes only if the child exits with code 0
    // and its stderr matches the given text.
    EXPECT_EXIT(
        {
            // Registered before the executor's own handler, so it runs after that one.
            std::atexit(reportTheTargetAtExit);
            MetalTesting::ExecutorThreads threads(4);
            constexpr unsigned long kSide = 512;
            gTargetAtExit = newTexture(kSide, kSide, MTL::PixelFormatBGRA8Unorm, MTL::StorageModeShared);
            MTL::CommandBuffer* first = fQueue->commandBuffer();
            first->renderCommandEncoderWithDescriptor(passOver(newTexture(4, 4)))->endEncoding();
            // The executor takes the long pass under the same lock as it marks the first one done, so
            // the exit, made once the first one completes, finds the long one being drawn.
            first->addCompletedHandler([](MTL::CommandBuffer*) { std::exit(0); });
            MTL::CommandBuffer* drawing = fQueue->commandBuffer();
            MTL::RenderCommandEncoder* encoder =
                drawing->renderCommandEncoderWithDescriptor(passOver(gTargetAtExit));
            encoder->setRenderPipelineState(newPipeline(MetalFixtures::kSolidFunction, false));
            for (int layer = 0; layer < 16; ++layer) {
                // Sixteen full-target quads make the pass long enough for the exit to arrive while
                // it is being drawn.
                drawVertices(encoder, MetalFixtures::quad(-1, -1, 1, 1, {1, 1, 1, 1}));
            }
            encoder->endEncoding();
            {
                MetalTesting::ManualGPUClock clock;
                first->commit();
                drawing->commit();
            }
            ADD_FAILURE() << "the process went on after its exit";
        },
        ::testing::ExitedWithCode(0), "target drawn whole");
}

// Four threads commit to one queue while every handler of the first round commits one more buffer.
TEST_F(MetalTest, CommandBufferStressFourThreadsCommitWhileHandlersCommitMore)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    // Counts the handlers of the first round; each of them commits one follow-up buffer.
    std::atomic<int> completed{0};
    std::atomic<int> followUps{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&] {
            for (int index = 0; index < kPerThread; ++index) {
                // A pool per iteration drains that iteration's autoreleased buffer, instead of
                // keeping all 200 until the thread ends.
                NS::AutoreleasePool pool;
                MTL::CommandBuffer* commands = fQueue->commandBuffer();
                commands->addCompletedHandler([&](MTL::CommandBuffer* buffer) {
                    ++completed;
                    // The handler commits a new buffer to the same queue from the completion
                    // thread. Its own handler only bumps followUps and commits nothing more, so
                    // there are at most 800 follow-ups.
                    MTL::CommandBuffer* more = buffer->commandQueue()->commandBuffer();
                    more->addCompletedHandler([&](MTL::CommandBuffer*) { ++followUps; });
                    more->commit();
                });
                commands->commit();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Joining only ends the committing threads; follow-ups complete later, so this polls until all
    // 4 × 200 = 800 are counted.
    ASSERT_TRUE(eventually([&] { return followUps.load() == kThreads * kPerThread; }));
    EXPECT_EQ(completed.load(), kThreads * kPerThread);
}

} // namespace
