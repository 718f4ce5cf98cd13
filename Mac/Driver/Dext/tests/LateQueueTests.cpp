#include "DextTestSupport.h"
#include "LateInputRequest.h"
#include "ManualStreaming.h"

#include <KorvanRequestRing.h>

#include <DriverKitTesting/DriverKitTesting.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace KorvanDeviceIO;
using DextTesting::ManualBusClock;
using namespace std::chrono_literals;

// Streaming a Wrenlet on the manual clock while the bus holds back the input endpoint: its transfers
// complete only once the bus has passed the frame of the request the driver queues next, as when
// the driver's queue is served far too late.
class DextLateQueue : public DextTesting::DextManualStreamingTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(attachAndMap(
            KorvanInterface::variantOptions(KorvanInterface::Model::Wrenlet, DextTesting::kVendor,
                                            KorvanInterface::Variant::Standard),
            0));
        enterManualTime();
        ASSERT_EQ(startAudio(DextTesting::kWrenletStart), kIOReturnSuccess);
    }

    // The latest frame a block of `ring` was stamped for.
    static uint64_t latestFrame(const USBRequestBlock* ring)
    {
        uint64_t microframe = 0;
        for (size_t index = 0; index < kRequestBlockCount; ++index) {
            const BlockHeader header = ReadBlockHeader(ring[index]);
            if (header.fHostTime != 0) {
                microframe = std::max(microframe, header.fMicroframe);
            }
        }
        return microframe / 8;
    }

    // Whether a block of `ring` is stamped for `frame`.
    static bool stampedFor(const USBRequestBlock* ring, uint64_t frame)
    {
        for (size_t index = 0; index < kRequestBlockCount; ++index) {
            if (ReadBlockHeader(ring[index]).fMicroframe == frame * 8) {
                return true;
            }
        }
        return false;
    }

    // Holds the input endpoint until frame `cleared` has begun, then lets the held transfers
    // complete; the next `refused` transfers queued after the hold are refused as passed.
    void holdInputUntil(uint64_t cleared, uint32_t refused = 0)
    {
        const uint64_t last = latestFrame(in);
        SimUSB::Bus::shared().injectFault(kPort, KorvanInterface::Endpoint::kRecord,
                                          {SimUSB::Fault::Kind::Hold, SimUSB::Fault::Trigger::FromNow});
        bus->advanceTo(ManualBusClock::frameStart(cleared));
        EXPECT_EQ(latestFrame(in), last) << "a request was queued while the endpoint was held";
        if (refused != 0) {
            DriverKitTesting::failNextCalls(nullptr, DriverKitTesting::USBCall::IsochIO, refused,
                                            kIOReturnIsoTooOld);
        }
        SimUSB::Bus::shared().clearFaults(kPort);
        // The held requests complete in the frame under way or at the next one's start.
        bus->advance(2ms);
    }

    // Streams until frame `frame`, collecting the headers of both rings.
    void streamUntil(uint64_t frame, Headers& inHeaders, Headers& outHeaders)
    {
        while (ManualBusClock::currentFrame() < frame) {
            bus->advance(1ms);
            collect(in, inHeaders);
            collect(out, outHeaders);
        }
    }

    // From the input request queued at `queued` on, the ones that completed follow one another.
    static void expectInputContinuousFrom(Headers inHeaders, uint64_t queued)
    {
        inHeaders.erase(inHeaders.begin(), inHeaders.lower_bound(queued * 8));
        // The ones in flight carry no counts yet.
        while (!inHeaders.empty() && inHeaders.rbegin()->second.fEndByteCount == 0) {
            inHeaders.erase(std::prev(inHeaders.end()));
        }
        expectContinuous(inHeaders, 14, "input");
    }

    std::vector<LateInputRequest> lateRequests() const
    {
        std::vector<LateInputRequest> requests;
        for (const std::string& line : DextTesting::lines(log)) {
            if (const auto parsed = ParseLateInputRequest(line)) {
                requests.push_back(*parsed);
            }
        }
        return requests;
    }
};

// The first request queued after the hold goes to the frame a start would take, 20 after the bus's,
// and the stream goes on from there: inputs keep completing in step, each output is built 300 frames
// after the input it mirrors, and the byte counts keep to the device's clock across the gap.
TEST_F(DextLateQueue, ARequestTheBusHasPassedIsQueuedAheadAndTheStreamGoesOn)
{
    bus->advance(100ms);
    // The last request queued; the next goes 20 frames after it.
    const uint64_t last = latestFrame(in);
    const uint64_t cleared = last + 40;
    holdInputUntil(cleared);

    const std::vector<LateInputRequest> late = lateRequests();
    ASSERT_EQ(late.size(), 1u);
    const auto [index, lateFrame, queued] = late[0];
    EXPECT_EQ(lateFrame, last + 20);
    EXPECT_GE(queued, cleared + 20);
    EXPECT_LE(queued, cleared + 21);
    EXPECT_EQ(ReadBlockHeader(in[index]).fMicroframe, queued * 8);

    Headers inHeaders;
    Headers outHeaders;
    streamUntil(queued + 320, inHeaders, outHeaders);
    EXPECT_TRUE(stampedFor(out, queued + 300));
    // The frames of the USB frames between, 48 to a frame at 48 kHz, move the byte counts on both
    // ways: 80 bytes a frame in, 88 out.
    const uint64_t gapFrames = (queued - lateFrame) * 48;
    ASSERT_TRUE(inHeaders.count(last * 8) && inHeaders.count(queued * 8));
    EXPECT_EQ(inHeaders[queued * 8].fStartByteCount, inHeaders[last * 8].fEndByteCount + gapFrames * 80);
    ASSERT_TRUE(outHeaders.count((last + 300) * 8) && outHeaders.count((queued + 300) * 8));
    EXPECT_EQ(outHeaders[(queued + 300) * 8].fStartByteCount,
              outHeaders[(last + 300) * 8].fEndByteCount + gapFrames * 88);
    expectInputContinuousFrom(inHeaders, queued);
    EXPECT_EQ(lateRequests().size(), 1u);
}

// A queue held up between reading the frame number and queueing finds the frame it read passed as
// well: the request goes after the frame read anew, and its chain goes on with the others.
TEST_F(DextLateQueue, ARequestWhoseNewFrameHasPassedTooIsQueuedAheadAgain)
{
    bus->advance(100ms);
    const uint64_t last = latestFrame(in);
    // Refused: the output built from the first held input, then that input's next request at its
    // own frame and at the frame read after it.
    holdInputUntil(last + 40, 3);

    const std::vector<LateInputRequest> late = lateRequests();
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(late[0].late, last + 20);
    EXPECT_EQ(late[1].index, late[0].index);
    EXPECT_EQ(late[1].late, late[0].queued);
    const uint64_t queued = late[1].queued;
    EXPECT_EQ(ReadBlockHeader(in[late[1].index]).fMicroframe, queued * 8);
    Headers inHeaders;
    Headers outHeaders;
    streamUntil(queued + 320, inHeaders, outHeaders);
    expectInputContinuousFrom(inHeaders, queued);
    EXPECT_FALSE(DextTesting::logged(log, "fIsocInPipe->Read returned"));
}

} // namespace
