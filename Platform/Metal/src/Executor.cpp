/*
 * Implements the shared executor. submit appends an Entry to fInFlight under fMutex. The executor
 * thread moves runnable entries through executing to executed. The completion thread takes only
 * the front entry once it is executed: it runs the buffer's handlers, then the afterCompletion
 * callbacks, then releases the buffer and advances fFinished. Every change of stage notifies
 * fChanged, on which both threads and the waiting callers (setManual, completeNext, stopForExit)
 * sleep. The threads start on the first submit.
 */
#include "Executor.h"

#include "CommandBuffer.h"

#include <Foundation/NSObject.h>

#include <cstdlib>

namespace MetalPlatform {

Executor& Executor::shared()
{
    // Its threads serve the whole process; it is never destroyed.
    static Executor* const executor = new Executor;
    return *executor;
}

// Must be called with fMutex held; only the first call starts anything.
void Executor::startThreadsLocked()
{
    if (fStarted) {
        return;
    }
    fStarted = true;
    // The exit hook makes process exit wait for the buffer that is executing.
    std::atexit([] { shared().stopForExit(); });
    // The threads are detached and capture this, which relies on shared() never destroying the
    // executor.
    std::thread([this] { executeLoop(); }).detach();
    std::thread([this] { completeLoop(); }).detach();
}

// Scans from the front, so it returns the oldest entry in the stage.
Executor::Entry* Executor::firstInStage(Stage stage)
{
    for (Entry& entry : fInFlight) {
        if (entry.stage == stage) {
            return &entry;
        }
    }
    return nullptr;
}

void Executor::submit(SoftwareCommandBuffer* buffer)
{
    // This reference is dropped in completeLoop after the handlers and callbacks have run.
    buffer->retain();
    std::lock_guard lock(fMutex);
    startThreadsLocked();
    Entry& entry = fInFlight.emplace_back();
    entry.buffer = buffer;
    // Sequences start at 1, so an fFinished of 0 means no buffer has finished.
    entry.sequence = ++fSubmitted;
    if (fManual) {
        entry.stage = Stage::held;
    } else {
        entry.activity = DarwinClock::Activity("Metal command buffer");
    }
    buffer->markScheduled();
    fChanged.notify_all();
}

// Turning manual on affects only later submissions; entries that are already runnable still run.
void Executor::setManual(bool manual)
{
    std::unique_lock lock(fMutex);
    fManual = manual;
    if (manual) {
        return;
    }
    // Back to the automatic clock: what was held runs now, and the caller waits for it.
    uint64_t last = 0;
    for (Entry& entry : fInFlight) {
        if (entry.stage == Stage::held) {
            entry.stage = Stage::runnable;
            // The scan runs in commit order, so last ends up as the newest held sequence.
            // Completion is in order, so fFinished >= last means every released buffer is done.
            // With nothing held, last stays 0 and the wait returns at once.
            last = entry.sequence;
        }
    }
    fChanged.notify_all();
    fChanged.wait(lock, [&] { return fFinished >= last; });
}

size_t Executor::pendingCount()
{
    std::lock_guard lock(fMutex);
    size_t held = 0;
    for (const Entry& entry : fInFlight) {
        held += entry.stage == Stage::held ? 1 : 0;
    }
    return held;
}

// Older buffers that were never held still complete first, because completion goes in commit
// order.
bool Executor::completeNext()
{
    std::unique_lock lock(fMutex);
    Entry* entry = firstInStage(Stage::held);
    if (entry == nullptr) {
        return false;
    }
    entry->stage = Stage::runnable;
    const uint64_t sequence = entry->sequence;
    fChanged.notify_all();
    fChanged.wait(lock, [&] { return fFinished >= sequence; });
    return true;
}

// Collects every in-flight buffer that writes the texture.
void Executor::whenWritesComplete(const MTL::Texture* texture, std::function<void()> then)
{
    std::unique_lock lock(fMutex);
    std::vector<Entry*> writers;
    for (Entry& entry : fInFlight) {
        if (entry.buffer->writes(texture)) {
            writers.push_back(&entry);
        }
    }
    // No writers: the callback runs at once on the calling thread, after unlocking, so it may call
    // back into the executor.
    if (writers.empty()) {
        lock.unlock();
        then();
        return;
    }
    // The last writer to complete runs it.
    auto remaining = std::make_shared<size_t>(writers.size());
    auto shared = std::make_shared<std::function<void()>>(std::move(then));
    for (Entry* entry : writers) {
        entry->afterCompletion.push_back([remaining, shared] {
            if (--*remaining == 0) {
                (*shared)();
            }
        });
    }
}

// Setting fExiting keeps executeLoop from taking more work; the exit then waits until no entry is
// executing.
void Executor::stopForExit()
{
    std::unique_lock lock(fMutex);
    fExiting = true;
    fChanged.wait(lock, [&] { return firstInStage(Stage::executing) == nullptr; });
}

void Executor::executeLoop()
{
    std::unique_lock lock(fMutex);
    for (;;) {
        Entry* entry = nullptr;
        // The predicate stores the found entry in entry. While exiting it never lets the thread
        // run again.
        fChanged.wait(lock, [&] { return !fExiting && (entry = firstInStage(Stage::runnable)) != nullptr; });
        entry->stage = Stage::executing;
        lock.unlock();
        // Runs without the lock so submissions and completions can continue meanwhile.
        entry->buffer->execute();
        lock.lock();
        entry->stage = Stage::executed;
        fChanged.notify_all();
    }
}

void Executor::completeLoop()
{
    std::unique_lock lock(fMutex);
    for (;;) {
        // Only the front is served, so an executed buffer waits for all older ones and handlers
        // run in commit order.
        fChanged.wait(lock, [&] { return !fInFlight.empty() && fInFlight.front().stage == Stage::executed; });
        Entry& entry = fInFlight.front();
        entry.stage = Stage::completing;
        lock.unlock();
        {
            // What handlers autorelease goes when they are done, as on the system's queues.
            NS::AutoreleasePool pool;
            entry.buffer->runCompletedHandlers();
        }
        lock.lock();
        // Registrations made while the handlers ran are served too: the buffer is still in flight.
        std::vector<std::function<void()>> after = std::move(entry.afterCompletion);
        SoftwareCommandBuffer* buffer = entry.buffer;
        DarwinClock::Activity activity = std::move(entry.activity);
        const uint64_t sequence = entry.sequence;
        // The fields are copied out before the pop because the entry reference is invalid
        // afterwards.
        fInFlight.pop_front();
        lock.unlock();
        for (const std::function<void()>& run : after) {
            run();
        }
        buffer->release();
        activity.end();
        lock.lock();
        // Set last, so waiters return only after the callbacks, the release and the end of the
        // activity.
        fFinished = sequence;
        fChanged.notify_all();
    }
}

} // namespace MetalPlatform
