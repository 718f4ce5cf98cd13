#pragma once

// The software GPU's execution: command buffers run in commit order on the executor thread; their
// completed handlers run on the completion thread, buffer after buffer. With the automatic GPU
// clock a buffer runs as soon as it is committed, and is a DarwinClock::Activity until its handlers
// ran (so an advance of the manual Platform clock waits for work it made due). With the manual GPU
// clock, committed buffers wait until completeNext. The process's exit waits for the buffer being
// executed, so that nothing it draws into is left half written or torn down under it, and no
// further buffer starts.

#include <Darwin/Clock.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace MTL {
class Texture;
}

namespace MetalPlatform {

class SoftwareCommandBuffer;

class Executor
{
public:
    static Executor& shared();

    // Takes a reference to the committed buffer.
    void submit(SoftwareCommandBuffer* buffer);

    void setManual(bool manual);
    // Committed buffers the manual clock holds.
    size_t pendingCount();
    // Executes the oldest held buffer and returns after its handlers ran; false when none is held.
    bool completeNext();

    // See whenCommittedWritesComplete.
    void whenWritesComplete(const MTL::Texture* texture, std::function<void()> then);

private:
    enum class Stage
    {
        held,
        runnable,
        executing,
        executed,
        completing,
    };

    struct Entry
    {
        SoftwareCommandBuffer* buffer = nullptr;
        uint64_t sequence = 0;
        Stage stage = Stage::runnable;
        DarwinClock::Activity activity;
        // Run on the completion thread after the buffer's handlers.
        std::vector<std::function<void()>> afterCompletion;
    };

    Executor() = default;
    void startThreadsLocked();
    void stopForExit();
    // The first entry in the stage, or null; the caller holds the lock.
    Entry* firstInStage(Stage stage);
    void executeLoop();
    void completeLoop();

    std::mutex fMutex;
    std::condition_variable fChanged;
    bool fStarted = false;
    bool fManual = false;
    bool fExiting = false;
    uint64_t fSubmitted = 0;
    uint64_t fFinished = 0;
    // Committed buffers not yet past their handlers, in commit order; the stages follow that order
    // too (the front is the oldest). References stay valid while an entry is in the deque.
    std::deque<Entry> fInFlight;
};

} // namespace MetalPlatform
