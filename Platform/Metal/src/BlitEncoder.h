/*
 * Declares the blit encoder, a command encoder that keeps nothing itself and hands every call to
 * an EncoderRecording bound to its command buffer under the kind "blit".
 */
#pragma once

#include "EncoderRecording.h"

#include <Metal/MTLBlitCommandEncoder.h>

namespace MetalPlatform {

class BlitEncoder final : public MTL::BlitCommandEncoder
{
public:
    // The recording tells the command buffer when the encoder ends, which frees the buffer to hand
    // out another encoder.
    explicit BlitEncoder(SoftwareCommandBuffer* buffer) : fRecording(buffer, "blit") {}

    NS::String label() const override { return fRecording.label().get(); }
    void setLabel(NS::String label) override { fRecording.label().set(label); }
    // Ending hands the queued steps and the log to the command buffer; later calls are rejected by
    // the recording.
    void endEncoding() override { fRecording.end(); }
    void fillBuffer(MTL::Buffer* buffer, NS::Range range, uint8_t value) override;
    void synchronizeResource(MTL::Resource* resource) override;
    void copyFromTexture(MTL::Texture* sourceTexture, unsigned long sourceSlice, unsigned long sourceLevel,
                         MTL::Origin sourceOrigin, MTL::Size sourceSize, MTL::Texture* destinationTexture,
                         unsigned long destinationSlice, unsigned long destinationLevel,
                         MTL::Origin destinationOrigin) override;
    void copyFromTexture(MTL::Texture* sourceTexture, unsigned long sourceSlice, unsigned long sourceLevel,
                         MTL::Origin sourceOrigin, MTL::Size sourceSize, MTL::Buffer* destinationBuffer,
                         unsigned long destinationOffset, unsigned long destinationBytesPerRow,
                         unsigned long destinationBytesPerImage) override;

protected:
    // Protected, because encoders are reference counted and freed by release, never deleted
    // directly.
    ~BlitEncoder() override = default;

private:
    EncoderRecording fRecording;
};

} // namespace MetalPlatform
