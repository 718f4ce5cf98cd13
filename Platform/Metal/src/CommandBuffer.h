#pragma once

#include "CommandLog.h"
#include "Label.h"
#include "Retained.h"

#include <Metal/MTLCommandBuffer.h>
#include <Metal/MTLCommandQueue.h>
#include <Metal/MTLTexture.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace MetalPlatform {

// What an ended encoder hands its command buffer.
struct EncodedCommands
{
    LoggedEncoder log;
    // Run in order when the buffer executes, on the executor thread.
    std::vector<std::function<void()>> steps;
    // The textures the commands write, kept alive until the buffer goes.
    std::vector<Retained<MTL::Texture>> writes;
};

class SoftwareCommandBuffer final : public MTL::CommandBuffer
{
public:
    explicit SoftwareCommandBuffer(MTL::CommandQueue* queue) : fQueue(queue) {}

    NS::String label() const override { return fLabel.get(); }
    void setLabel(NS::String label) override { fLabel.set(label); }
    MTL::CommandQueue* commandQueue() const override { return fQueue.get(); }
    MTL::RenderCommandEncoder*
    renderCommandEncoderWithDescriptor(const MTL::RenderPassDescriptor* descriptor) override;
    MTL::BlitCommandEncoder* blitCommandEncoder() override;
    void addCompletedHandler(Handler handler) override;
    void commit() override;
    void waitUntilScheduled() override;

    // From its encoders.
    void encoderEnded(EncodedCommands commands);
    // From the executor.
    void markScheduled();
    void execute();
    void runCompletedHandlers();
    bool writes(const MTL::Texture* texture) const;

protected:
    ~SoftwareCommandBuffer() override = default;

private:
    // Reports and answers false while an encoder is open or after commit.
    bool mayEncode();

    Retained<MTL::CommandQueue> fQueue;
    Label fLabel;
    bool fEncoderOpen = false;
    std::atomic<bool> fCommitted{false};
    std::vector<Handler> fHandlers;
    std::vector<EncodedCommands> fEncoded;
    std::mutex fMutex;
    std::condition_variable fScheduledChanged;
    bool fScheduled = false;
};

} // namespace MetalPlatform
