/*
 * Collects an encoder's replayable steps, log events and written textures into one EncodedCommands
 * value. At endEncoding it moves that value, together with the label, into the command buffer.
 * Once the encoder has ended, every call checked through open is reported and ignored. An encoder
 * destroyed without endEncoding is reported too.
 */
#include "EncoderRecording.h"

#include "Validation.h"

namespace MetalPlatform {

// The command buffer is held through Retained for the encoder's lifetime; kind names the encoder
// in the log.
EncoderRecording::EncoderRecording(SoftwareCommandBuffer* buffer, const char* kind) : fBuffer(buffer)
{
    fCommands.log.kind = kind;
}

EncoderRecording::~EncoderRecording()
{
    if (!fEnded) {
        // Released without endEncoding: the buffer stays unable to commit, as Metal's would.
        reportViolation(Rule::encoderOpen, "encoder released without endEncoding");
    }
}

bool EncoderRecording::open(const char* call) const
{
    if (fEnded) {
        reportViolation(Rule::encoderEnded, std::string(call) + " after endEncoding");
    }
    return !fEnded;
}

void EncoderRecording::event(std::string line)
{
    fCommands.log.events.push_back(std::move(line));
}

void EncoderRecording::step(std::function<void()> command)
{
    fCommands.steps.push_back(std::move(command));
}

void EncoderRecording::writes(MTL::Texture* texture)
{
    fCommands.writes.emplace_back(texture);
}

void EncoderRecording::end()
{
    // A second endEncoding is reported and ignored, so the buffer receives the commands only once.
    if (!open("endEncoding")) {
        return;
    }
    fEnded = true;
    // The label is read at end, so any label set before endEncoding is the one recorded.
    fCommands.log.label = fLabel.text();
    fBuffer->encoderEnded(std::move(fCommands));
}

} // namespace MetalPlatform
