/*
 * Keeps, for a CommandLog's lifetime, every committed command buffer and every resource event,
 * through a Recorder that is a platform command-log observer. The Recorder appends each one to a
 * mutex-guarded vector, and the accessors return copies. text() renders the copied buffers with
 * the platform's log formatter.
 */
#include <MetalTesting/CommandLog.h>

#include "CommandLog.h"

#include <mutex>

namespace MetalTesting {

class CommandLog::Recorder final : public MetalPlatform::CommandLogObserver
{
public:
    // Calls stopObserving first, while the vectors it fills still exist.
    ~Recorder() override { stopObserving(); }

    void committed(const MetalPlatform::LoggedCommandBuffer& buffer, const MTL::CommandQueue*,
                   const MTL::Device*) override
    {
        std::lock_guard lock(fMutex);
        fBuffers.push_back(buffer);
    }

    void resourceEvent(const std::string& event) override
    {
        std::lock_guard lock(fMutex);
        fEvents.push_back(event);
    }

    // The copy is taken under the lock, so callers may read it while commits on other threads keep
    // appending.
    std::vector<MetalPlatform::LoggedCommandBuffer> buffers() const
    {
        std::lock_guard lock(fMutex);
        return fBuffers;
    }

    std::vector<std::string> events() const
    {
        std::lock_guard lock(fMutex);
        return fEvents;
    }

private:
    mutable std::mutex fMutex;
    std::vector<MetalPlatform::LoggedCommandBuffer> fBuffers;
    std::vector<std::string> fEvents;
};

CommandLog::CommandLog() : fRecorder(std::make_unique<Recorder>()) {}

CommandLog::~CommandLog() = default;

std::vector<LoggedCommandBuffer> CommandLog::commandBuffers() const
{
    return fRecorder->buffers();
}

std::vector<std::string> CommandLog::resourceEvents() const
{
    return fRecorder->events();
}

std::string CommandLog::text() const
{
    return MetalPlatform::logText(fRecorder->buffers());
}

} // namespace MetalTesting
