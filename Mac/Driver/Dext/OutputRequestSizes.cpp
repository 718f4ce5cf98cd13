/*
 * Turns each completed input microframe's byte count into a sample frame count and adds it to the
 * input totals. It then sets the matching output microframe's request count from that count,
 * capped first by the output max packet size and then by the room left in the block's data area.
 */
#include "OutputRequestSizes.h"

#include "DextReport.h"

#include <KorvanDeviceIO.h>

using namespace KorvanDeviceIO;

OutputRequestSizes SizeOutputRequest(const IOUSBIsochronousFrame* input, uint32_t inBlock,
                                     IOUSBIsochronousFrame* output, const StreamFormat& format,
                                     PacketFramesHistory& history, uint32_t outIndex)
{
    // The totals build up across the loop, and `capped` makes a single log line stand for any
    // number of capped packets.
    OutputRequestSizes sizes{0, 0, 0};
    bool capped = false;
    for (uint32_t i = 0; i < kPacketsPerBlock; ++i) {
        const uint32_t completeCount = input[i].completeCount;
        uint32_t frames;
        // With headers, the byte count alone gives the frames, and `history` is neither asked nor
        // fed.
        if (format.headersEnabled) {
            // The streaming header is not a frame.
            frames = completeCount >= kIsocPacketHeaderBytes
                         ? (completeCount - uint32_t(kIsocPacketHeaderBytes)) / format.inBytesPerFrame
                         : 0;
        } else if (LostOnTheBus(input[i].status, completeCount)) {
            // The history is keyed by the packet's position across the whole ring: block `inBlock`
            // times the packets per block, plus `i`.
            frames = history.lost(uint64_t(inBlock) * kPacketsPerBlock + i, format.nominalRate);
        } else {
            frames = completeCount / format.inBytesPerFrame;
            history.arrived(frames);
        }
        sizes.inputBytes += uint64_t(frames) * format.inBytesPerFrame;
        sizes.inputMicroframes += frames != 0 ? 1 : 0;
        uint64_t requestCount = uint64_t(frames) * format.outBytesPerFrame;
        // The controller takes no more than the endpoint carries, nor more than the block holds.
        if (requestCount > format.outMaxPacketSize) {
            requestCount = format.outMaxPacketSize;
            capped = true;
        }
        // With 600 bytes left in the block and a packet sized at 1000, 600 are asked for. Every
        // later packet then asks for 0 and is logged.
        if (sizes.outputBytes + requestCount > kRequestDataSizeBytes) {
            requestCount = kRequestDataSizeBytes - sizes.outputBytes;
            capped = true;
        }
        sizes.outputBytes += requestCount;
        output[i].status = kIOReturnSuccess;
        output[i].completeCount = 0;
        output[i].requestCount = static_cast<uint32_t>(requestCount);
        if (requestCount == 0) {
            DextLog("!!! Isoc out request %d[%d] request count is 0!", outIndex, i);
        }
    }
    if (capped) {
        DextLog("Isoc out request %d capped to the output max packet size %u and the block size", outIndex,
                format.outMaxPacketSize);
    }
    return sizes;
}
