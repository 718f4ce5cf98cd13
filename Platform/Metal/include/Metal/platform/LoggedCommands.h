#pragma once

// The command log's records (MetalTesting's CommandLog, GPU capture documents).

#include <string>
#include <vector>

namespace MetalPlatform {

struct LoggedEncoder
{
    // "render" or "blit".
    std::string kind;
    std::string label;
    // One line per recorded call, in order: attachments with their actions and clear values,
    // states, the stencil reference, the viewport, bytes, buffers and textures bound at each index,
    // useResource calls, draws and blits.
    std::vector<std::string> events;
};

struct LoggedCommandBuffer
{
    std::string label;
    std::vector<LoggedEncoder> encoders;
};

} // namespace MetalPlatform
