#pragma once

// The command log: per committed command buffer its label and its encoders (kind, label, and an
// event line per recorded call), and the resource calls made outside command buffers. Observers
// (the test log, GPU captures) see each buffer as it is committed.

#include <Metal/platform/LoggedCommands.h>

#include <string>
#include <vector>

namespace MTL {
class CommandQueue;
class Device;
} // namespace MTL

namespace MetalPlatform {

class CommandLogObserver
{
public:
    CommandLogObserver();
    virtual ~CommandLogObserver();
    CommandLogObserver(const CommandLogObserver&) = delete;
    CommandLogObserver& operator=(const CommandLogObserver&) = delete;

    // On the committing thread.
    virtual void committed(const LoggedCommandBuffer& buffer, const MTL::CommandQueue* queue,
                           const MTL::Device* device) = 0;
    virtual void resourceEvent(const std::string& event) = 0;

protected:
    // Subclasses stop observing in their destructor, before their members go.
    void stopObserving();

private:
    bool fObserving = true;
};

void recordCommittedBuffer(const LoggedCommandBuffer& buffer, const MTL::CommandQueue* queue,
                           const MTL::Device* device);
void recordResourceEvent(const std::string& event);

// The log as text: one line per buffer, encoder and event, indented by level.
std::string logText(const std::vector<LoggedCommandBuffer>& buffers);

} // namespace MetalPlatform
