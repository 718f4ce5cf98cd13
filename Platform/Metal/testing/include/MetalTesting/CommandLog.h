#pragma once

// The command log of the command buffers committed while a CommandLog lives.

#include <Metal/platform/LoggedCommands.h>

#include <memory>
#include <string>
#include <vector>

namespace MetalTesting {

using LoggedEncoder = MetalPlatform::LoggedEncoder;
using LoggedCommandBuffer = MetalPlatform::LoggedCommandBuffer;

class CommandLog
{
public:
    CommandLog();
    ~CommandLog();
    CommandLog(const CommandLog&) = delete;
    CommandLog& operator=(const CommandLog&) = delete;

    // In commit order.
    std::vector<LoggedCommandBuffer> commandBuffers() const;
    // didModifyRange calls, in order.
    std::vector<std::string> resourceEvents() const;
    // The command buffers as text, as a GPU capture writes them.
    std::string text() const;

private:
    class Recorder;
    std::unique_ptr<Recorder> fRecorder;
};

} // namespace MetalTesting
