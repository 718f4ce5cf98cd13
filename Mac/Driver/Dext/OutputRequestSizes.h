#pragma once

// How an output request is sized from a completed input request: each output microframe carries
// the sample frames that arrived in the matching input microframe, bounded by what the output
// endpoint carries and by the block's data area. Without headers an input packet lost on the bus
// counts the frames `history` estimates it carried: the plug-in leaves as many silent, and its
// mirror carries them, so that every later frame keeps to the device's clock.

#include <USBDriverKit/USBTypes.h>

#include <LostPacketFrames.h>

#include <cstdint>

struct OutputRequestSizes
{
    uint64_t inputBytes;       // the sample bytes of the input request
    uint64_t outputBytes;      // the bytes the output request asks for
    uint32_t inputMicroframes; // the input microframes that carried frames
};

struct StreamFormat
{
    uint32_t inBytesPerFrame;
    uint32_t outBytesPerFrame;
    uint32_t outMaxPacketSize;
    bool headersEnabled;
    // The stream's nominal rate, 0 before any frame arrived.
    uint32_t nominalRate;
};

// Fills the 160 entries of `output` from the input request of ring block `inBlock`, whose packets go
// into `history` without headers; `outIndex` names the request in the log lines.
OutputRequestSizes SizeOutputRequest(const IOUSBIsochronousFrame* input, uint32_t inBlock,
                                     IOUSBIsochronousFrame* output, const StreamFormat& format,
                                     KorvanDeviceIO::PacketFramesHistory& history, uint32_t outIndex);
