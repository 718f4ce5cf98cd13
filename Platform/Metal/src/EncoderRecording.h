#pragma once

// What render and blit encoders share: the command buffer they record into, their label, the
// commands and log lines recorded so far, and the end of encoding.

#include "CommandBuffer.h"
#include "Label.h"
#include "Retained.h"

#include <string>

namespace MetalPlatform {

class EncoderRecording
{
public:
    EncoderRecording(SoftwareCommandBuffer* buffer, const char* kind);
    ~EncoderRecording();
    EncoderRecording(const EncoderRecording&) = delete;
    EncoderRecording& operator=(const EncoderRecording&) = delete;

    Label& label() { return fLabel; }
    const Label& label() const { return fLabel; }
    // False (reported) once the encoder has ended: the call is then ignored.
    bool open(const char* call) const;
    void event(std::string line);
    void step(std::function<void()> command);
    void writes(MTL::Texture* texture);
    // Hands everything to the command buffer.
    void end();

private:
    Retained<SoftwareCommandBuffer> fBuffer;
    Label fLabel;
    EncodedCommands fCommands;
    bool fEnded = false;
};

} // namespace MetalPlatform
