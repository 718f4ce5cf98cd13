/*
 * Drives a command buffer through encoding, commit and execution. mayEncode allows one open
 * encoder at a time, and encoderEnded closes it while storing what it recorded. commit publishes
 * the log to observers on the committing thread and submits the buffer to the executor. The
 * executor then calls markScheduled, execute and runCompletedHandlers, and waitUntilScheduled
 * blocks until the first of these.
 */
#include "CommandBuffer.h"

#include "BlitEncoder.h"
#include "Executor.h"
#include "RenderEncoder.h"
#include "Validation.h"

#include <algorithm>

namespace MetalPlatform {

bool SoftwareCommandBuffer::mayEncode()
{
    // fCommitted is atomic because the executor thread can read the buffer once it is committed;
    // fEncoderOpen is plain and assumes encoding stays on one thread.
    if (fCommitted.load()) {
        reportViolation(Rule::secondCommit, "encoder requested after commit");
        return false;
    }
    if (fEncoderOpen) {
        reportViolation(Rule::encoderOpen, "a second encoder requested while one is open");
        return false;
    }
    // Cleared again only by encoderEnded, when the encoder ends.
    fEncoderOpen = true;
    return true;
}

MTL::RenderCommandEncoder*
SoftwareCommandBuffer::renderCommandEncoderWithDescriptor(const MTL::RenderPassDescriptor* descriptor)
{
    if (!mayEncode()) {
        return nullptr;
    }
    auto* encoder = new RenderEncoder(this, *descriptor);
    // The caller gets an autoreleased encoder and must retain it to keep it past the pool.
    encoder->autorelease();
    return encoder;
}

MTL::BlitCommandEncoder* SoftwareCommandBuffer::blitCommandEncoder()
{
    if (!mayEncode()) {
        return nullptr;
    }
    auto* encoder = new BlitEncoder(this);
    encoder->autorelease();
    return encoder;
}

void SoftwareCommandBuffer::addCompletedHandler(Handler handler)
{
    // Handlers are rejected after commit because the executor thread may already be reading them.
    if (fCommitted.load()) {
        reportViolation(Rule::handlerAfterCommit, "completed handler added after commit");
        return;
    }
    fHandlers.push_back(std::move(handler));
}

void SoftwareCommandBuffer::commit()
{
    if (fCommitted.load()) {
        reportViolation(Rule::secondCommit, "command buffer committed twice");
        return;
    }
    if (fEncoderOpen) {
        reportViolation(Rule::commitWithEncoderOpen, "commit with an encoder open");
        return;
    }
    // Marked committed before anything is published, so any later commit or encoder request is
    // rejected.
    fCommitted.store(true);
    // The log lists encoders in the order they ended.
    LoggedCommandBuffer logged{fLabel.text(), {}};
    for (const EncodedCommands& encoded : fEncoded) {
        logged.encoders.push_back(encoded.log);
    }
    recordCommittedBuffer(logged, fQueue.get(), fQueue->device());
    // Observers have already seen the buffer by the time it is queued for execution.
    Executor::shared().submit(this);
}

void SoftwareCommandBuffer::waitUntilScheduled()
{
    if (!fCommitted.load()) {
        reportViolation(Rule::waitBeforeCommit, "waitUntilScheduled before commit");
        return;
    }
    std::unique_lock lock(fMutex);
    // The predicate covers both a spurious wakeup and a markScheduled that ran before this wait
    // started.
    fScheduledChanged.wait(lock, [this] { return fScheduled; });
}

void SoftwareCommandBuffer::encoderEnded(EncodedCommands commands)
{
    fEncoderOpen = false;
    fEncoded.push_back(std::move(commands));
}

void SoftwareCommandBuffer::markScheduled()
{
    std::lock_guard lock(fMutex);
    fScheduled = true;
    fScheduledChanged.notify_all();
}

void SoftwareCommandBuffer::execute()
{
    // Steps run encoder by encoder in end order, and in recorded order within each encoder.
    for (const EncodedCommands& encoded : fEncoded) {
        for (const std::function<void()>& step : encoded.steps) {
            step();
        }
    }
}

void SoftwareCommandBuffer::runCompletedHandlers()
{
    for (const Handler& handler : fHandlers) {
        handler(this);
    }
}

bool SoftwareCommandBuffer::writes(const MTL::Texture* texture) const
{
    // Compares pointers only, across every ended encoder's written textures.
    return std::ranges::any_of(fEncoded, [texture](const EncodedCommands& encoded) {
        return std::ranges::any_of(encoded.writes, [texture](const Retained<MTL::Texture>& written) {
            return written.get() == texture;
        });
    });
}

} // namespace MetalPlatform
