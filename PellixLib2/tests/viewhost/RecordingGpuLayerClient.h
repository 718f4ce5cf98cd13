#pragma once

// A GPU layer client for the host view's tests: it notes each message in a list that several
// clients may share, as "<name> updateBacking" and "<name> enqueueCommands", keeps the arguments of
// the last enqueueCommands and runs a test's action inside it.

#include "UI/Metal/GPULayerView.h"

#include <ScopedObjc.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace HostTests {

class RecordingGpuLayerClient : public Pellix::GPULayerClient
{
public:
    using Action = std::function<void(MTL::CommandBuffer*, MTL::Texture*, Pellix::RenderTransactions*)>;

    // The list must outlive every message the client gets.
    static Cocoa::scoped_objc<RecordingGpuLayerClient> make(std::string name, std::vector<std::string>& log)
    {
        return Cocoa::scoped_objc<RecordingGpuLayerClient>(new RecordingGpuLayerClient(std::move(name), log));
    }

    void updateBacking() override { fLog.push_back(fName + " updateBacking"); }
    void enqueueCommands(MTL::CommandBuffer* commandBuffer, MTL::Texture* texture,
                         Pellix::RenderTransactions* transactions) override
    {
        fLog.push_back(fName + " enqueueCommands");
        lastCommandBuffer = commandBuffer;
        lastTexture = texture;
        lastTransactions = transactions;
        if (onEnqueue) {
            onEnqueue(commandBuffer, texture, transactions);
        }
    }

    MTL::CommandBuffer* lastCommandBuffer = nullptr;
    MTL::Texture* lastTexture = nullptr;
    Pellix::RenderTransactions* lastTransactions = nullptr;
    Action onEnqueue;

private:
    RecordingGpuLayerClient(std::string name, std::vector<std::string>& log)
        : fName(std::move(name)), fLog(log)
    {}

    std::string fName;
    std::vector<std::string>& fLog;
};

} // namespace HostTests
