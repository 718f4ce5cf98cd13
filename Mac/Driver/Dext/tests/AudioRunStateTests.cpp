#include "DextDevice.h"
#include "DextTestSupport.h"
#include "FirstStartLines.h"
#include "LateInputRequest.h"
#include "ManualStreaming.h"

#include <KorvanRequestRing.h>

#include <Darwin/Clock.h>
#include <DarwinTesting/Eventually.h>
#include <DarwinTesting/LogCapture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace KorvanDeviceIO;
using DextTesting::DextDeviceTest;
using KorvanInterface::DescriptorOptions;
using KorvanInterface::Model;

using DextTesting::kError;
constexpr uint8_t kRecord = KorvanInterface::kRecordInterface;
constexpr uint8_t kPlayback = KorvanInterface::kPlaybackInterface;

// Streaming on the real clock against a Wrenlet at 48 kHz: 20 channels in, 22 out, 4-byte subslots.
class DextAudioRunState : public DextDeviceTest
{
protected:
    void SetUp() override
    {
        attach(DescriptorOptions(Model::Wrenlet, DextTesting::kVendor), headerVersion);
        connect = open();
    }

    uint8_t headerVersion = 0;

    IOReturn runState(uint32_t state, uint32_t inInterface = kRecord, uint32_t inAlt = 1,
                      uint32_t inBytes = 80, uint32_t outInterface = kPlayback, uint32_t outAlt = 1,
                      uint32_t outBytes = 88)
    {
        return DextDeviceTest::runState({state, inInterface, inAlt, inBytes, outInterface, outAlt, outBytes});
    }

    IOReturn start(uint32_t inBytes = 80, uint8_t headers = 0)
    {
        return startStreaming({1, kRecord, 1, inBytes, kPlayback, 1, 88}, 0, headers);
    }

    const USBRequestBlock* mapRing(uint32_t type)
    {
        mach_vm_address_t address = 0;
        mach_vm_size_t size = 0;
        EXPECT_EQ(IOConnectMapMemory64(connect, type, mach_task_self(), &address, &size, 1),
                  kIOReturnSuccess);
        return reinterpret_cast<const USBRequestBlock*>(address);
    }

    // Waits until `blocks` output blocks carry headers; fails after the deadline.
    bool waitForOutputBlocks(const USBRequestBlock* ring, size_t blocks)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ReadBlockHeader(ring[blocks - 1]).fHostTime != 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

// How the blocks follow one another, and the output the input, is checked on the manual clock
// (DextStreamingConfiguration): here a queue served late, as on a loaded machine, moves the stream on
// past the frames it missed, as it must.
TEST_F(DextAudioRunState, StreamsUntilStoppedAndGivesTheInterfacesBack)
{
    const USBRequestBlock* out = mapRing(2);
    ASSERT_EQ(start(), kIOReturnSuccess);
    EXPECT_EQ(model->alternate(kRecord), 1);
    EXPECT_EQ(model->alternate(kPlayback), 1);
    EXPECT_EQ(runState(1), kIOReturnSuccess) << "a second start changes nothing";

    ASSERT_TRUE(waitForOutputBlocks(out, 5));
    ASSERT_EQ(runState(0), kIOReturnSuccess);
    EXPECT_EQ(model->alternate(kRecord), 0);
    EXPECT_EQ(model->alternate(kPlayback), 0);
}

// The first input request goes 20 frames ahead of the frame read at start, stamped with the host time
// the clock predicted for it, and its output 320 frames after that; a new start begins again at block
// 0 with counts from 0.
TEST_F(DextAudioRunState, EveryStartBeginsAtBlockZeroOnTheLoggedPlan)
{
    const USBRequestBlock* in = mapRing(1);
    const USBRequestBlock* out = mapRing(2);
    for (int run = 0; run < 2; ++run) {
        DarwinTesting::LogCapture capture;
        ASSERT_EQ(start(), kIOReturnSuccess);
        unsigned long long firstIn = 0, inTime = 0, firstOut = 0, outTime = 0;
        for (const std::string& line : DextTesting::lines(capture)) {
            std::sscanf(line.c_str(), "first in req %llu (%llu), first out req %llu (%llu)", &firstIn,
                        &inTime, &firstOut, &outTime);
        }
        ASSERT_NE(firstIn, 0u) << "run " << run;
        EXPECT_EQ(firstOut, firstIn + 320);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ReadBlockHeader(out[0]).fMicroframe != firstOut * 8 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(ReadBlockHeader(in[0]).fMicroframe, firstIn * 8);
        EXPECT_EQ(ReadBlockHeader(in[0]).fHostTime, inTime);
        EXPECT_EQ(ReadBlockHeader(in[0]).fStartByteCount, 0u);
        EXPECT_EQ(ReadBlockHeader(out[0]).fMicroframe, firstOut * 8);
        EXPECT_EQ(ReadBlockHeader(out[0]).fStartByteCount, 0u);
        ASSERT_EQ(runState(0), kIOReturnSuccess);
    }
}

// An input request that fails ends nothing: the next good completion builds the output of both.
// The output moves on only where the driver itself logged an input request queued after the bus had
// passed its frame (its queue served late, as on a loaded machine): that request's output goes 300
// frames after the frame it was queued at instead.
TEST_F(DextAudioRunState, AFailedInputRequestLeavesNoGapInTheOutput)
{
    DarwinTesting::LogCapture capture;
    const USBRequestBlock* out = mapRing(2);
    SimUSB::Fault failure;
    failure.kind = SimUSB::Fault::Kind::RequestStatus;
    failure.trigger = SimUSB::Fault::Trigger::Transfers;
    failure.first = 6;
    failure.status = 0xE00002E9;
    SimUSB::Bus::shared().injectFault(kPort, KorvanInterface::Endpoint::kRecord, failure);
    ASSERT_EQ(start(), kIOReturnSuccess);
    ASSERT_TRUE(waitForOutputBlocks(out, 12));
    ASSERT_EQ(runState(0), kIOReturnSuccess);
    SimUSB::Bus::shared().clearFaults(kPort);

    EXPECT_TRUE(DextTesting::logged(capture, "USB IN ERR e00002e9"));
    std::set<uint64_t> queuedLate;
    for (const std::string& line : DextTesting::lines(capture)) {
        if (const auto late = ParseLateInputRequest(line)) {
            queuedLate.insert(late->queued);
        }
    }
    for (size_t block = 1; block < 12; ++block) {
        const uint64_t microframe = ReadBlockHeader(out[block]).fMicroframe;
        if (microframe != ReadBlockHeader(out[block - 1]).fMicroframe + 160) {
            EXPECT_TRUE(queuedLate.count(microframe / 8 - 300))
                << "block " << block << " at frame " << microframe / 8;
        }
    }
}

// When output stops moving while it has moved before, every watchdog tick says so, and goes on
// ticking.
TEST_F(DextAudioRunState, WatchdogReportsOutputThatStopsMoving)
{
    DarwinTesting::LogCapture capture;
    const USBRequestBlock* out = mapRing(2);
    ASSERT_EQ(start(), kIOReturnSuccess);
    ASSERT_TRUE(waitForOutputBlocks(out, 2));
    EXPECT_FALSE(DextTesting::logged(capture, "!! Isoc stalled!"));
    SimUSB::Fault failure;
    failure.kind = SimUSB::Fault::Kind::RequestStatus;
    failure.trigger = SimUSB::Fault::Trigger::FromNow;
    failure.status = 0xE00002E9;
    SimUSB::Bus::shared().injectFault(kPort, KorvanInterface::Endpoint::kRecord, failure);
    EXPECT_TRUE(
        DarwinTesting::eventually([&] { return DextTesting::countLines(capture, "!! Isoc stalled!") >= 2; }));
    ASSERT_EQ(runState(0), kIOReturnSuccess);
    SimUSB::Bus::shared().clearFaults(kPort);
}

// A start's first look at the frame clock, on the manual clock: a frame-number read moves it on by
// 1 us only, so a try that sees the boundary brackets it well within the 10 us a snapshot allows and
// only the tries the script makes fail do, however busy the machine.
struct SnapshotCase
{
    const char* name;
    size_t failingTries;
    IOReturn result;
    size_t skipLines;
    bool gaveUp;
};

class DextAudioRunStateFrameSnapshot : public DextTesting::DextManualStreamingTest,
                                       public testing::WithParamInterface<SnapshotCase>
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(attachAndMap(DescriptorOptions(Model::Wrenlet, DextTesting::kVendor), 0));
        enterManualTime();
    }
};

// A try fails when the frame number jumps past the next frame; the clock is set only by a try that
// saw the boundary itself, and a start without one fails.
TEST_P(DextAudioRunStateFrameSnapshot, NeedsOneTryThatSeesTheBoundary)
{
    const uint64_t frame = DextTesting::ManualBusClock::currentFrame();
    std::vector<SimUSB::FrameReading> readings;
    for (size_t i = 0; i < GetParam().failingTries; ++i) {
        readings.push_back({frame, 0});
        readings.push_back({frame + 2, 0});
    }
    std::function<void()> onRead;
    if (GetParam().result == kIOReturnSuccess) {
        // The try after the failed ones sees the boundary at once. Its last reading of the old frame
        // is stamped when it is read, as the counter's own time of a reading is.
        readings.push_back({frame + 4, 0});
        // The counter copies its hook for every reading: the count of readings is shared.
        onRead = [frame, reads = std::make_shared<size_t>(0), tryStart = readings.size()] {
            if (++*reads == tryStart) {
                SimUSB::Bus::shared().frameClock().setScript(
                    {{frame + 4, DarwinClock::hostNow()}, {frame + 5, 0}});
            }
        };
    }
    SimUSB::Bus::shared().frameClock().setScript(readings, onRead);

    EXPECT_EQ(startAudio(DextTesting::kWrenletStart), GetParam().result);

    const std::vector<std::string> start = FirstStartLines(DextTesting::lines(log));
    EXPECT_EQ(DextTesting::countLines(start, "read timestamp skipped a frame ("), GetParam().skipLines);
    EXPECT_EQ(DextTesting::countLines(start, "DoGetFrameSnapshot FAIL (") != 0, GetParam().gaveUp);
    EXPECT_EQ(DextTesting::countLines(start, "failed to read frame snapshot (") != 0, GetParam().gaveUp);
    if (GetParam().result != kIOReturnSuccess) {
        EXPECT_EQ(model->alternate(kRecord), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(DextTries, DextAudioRunStateFrameSnapshot,
                         testing::Values(SnapshotCase{"OneFailed", 1, kIOReturnSuccess, 1, false},
                                         SnapshotCase{"AllTenFailed", 10, kError, 10, true}),
                         [](const testing::TestParamInfo<SnapshotCase>& info) {
                             return std::string(info.param.name);
                         });

struct RefusedCase
{
    const char* name;
    uint32_t inInterface;
    uint32_t inAlt;
    uint32_t inBytes;
    uint32_t outBytes;
};

class DextAudioRunStateRefused : public DextAudioRunState, public testing::WithParamInterface<RefusedCase>
{};

TEST_P(DextAudioRunStateRefused, LeavesNothingClaimedSoTheNextStartWorks)
{
    const size_t interfaceChanges = model->interfaceLog().size();
    const RefusedCase& c = GetParam();

    EXPECT_EQ(runState(1, c.inInterface, c.inAlt, c.inBytes, kPlayback, 1, c.outBytes), kError);
    EXPECT_EQ(model->alternate(kRecord), 0);
    EXPECT_EQ(model->alternate(kPlayback), 0);
    if (c.inBytes == 0 || c.outBytes == 0) {
        EXPECT_EQ(model->interfaceLog().size(), interfaceChanges) << "nothing reaches the device";
    }

    EXPECT_EQ(start(), kIOReturnSuccess);
    EXPECT_EQ(runState(0), kIOReturnSuccess);
}

INSTANTIATE_TEST_SUITE_P(DextRequests, DextAudioRunStateRefused,
                         testing::Values(RefusedCase{"NoInputFrameSize", kRecord, 1, 0, 88},
                                         RefusedCase{"NoOutputFrameSize", kRecord, 1, 80, 0},
                                         RefusedCase{"NotAStreamingInterface", 0, 1, 80, 88},
                                         RefusedCase{"NoSuchInterface", 7, 1, 80, 88},
                                         RefusedCase{"AlternateWithoutEndpoint", kRecord, 0, 80, 88}),
                         [](const testing::TestParamInfo<RefusedCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DextAudioRunState, ClosingTheAudioClientStopsAudio)
{
    ASSERT_EQ(start(), kIOReturnSuccess);
    IOServiceClose(connect);
    connect = 0;
    EXPECT_EQ(model->alternate(kRecord), 0);
    EXPECT_EQ(model->alternate(kPlayback), 0);
}

class DextAudioRunStateWithHeaders : public DextAudioRunState
{
protected:
    void SetUp() override
    {
        headerVersion = 2;
        DextAudioRunState::SetUp();
    }
};

TEST_F(DextAudioRunStateWithHeaders, InputCountsFollowTheFramesTheDeviceSent)
{
    const USBRequestBlock* in = mapRing(1);
    const USBRequestBlock* out = mapRing(2);
    ASSERT_EQ(start(80, 2), kIOReturnSuccess);
    EXPECT_EQ(enableHeaders(2), static_cast<IOReturn>(0xE00002D8)) << "not while streaming";
    ASSERT_TRUE(waitForOutputBlocks(out, 6));

    // Blocks 1 to 5 were chased whole: their counts are the frames the device sent in them.
    expectInputCountsMatchDevice(in, 1, 5, 80);
    ASSERT_EQ(runState(0), kIOReturnSuccess);
}

// A start refused after it set the record interface's alternate ends the device's streaming headers:
// the driver reads the next stream as the device sends it, without them, until they are enabled again.
TEST_F(DextAudioRunStateWithHeaders, ARefusedStartEndsStreamingHeadersAsAStopDoes)
{
    const USBRequestBlock* in = mapRing(1);
    const USBRequestBlock* out = mapRing(2);
    ASSERT_EQ(enableHeaders(2), kIOReturnSuccess);
    // Ten tries at the frame clock that never see a boundary refuse the start.
    const uint64_t frame = SimUSB::Bus::shared().frameClock().currentFrame();
    std::vector<SimUSB::FrameReading> readings;
    for (int i = 0; i < 10; ++i) {
        readings.push_back({frame, 0});
        readings.push_back({frame + 2, 0});
    }
    SimUSB::Bus::shared().frameClock().setScript(readings);
    ASSERT_EQ(runState(1), kError);
    ASSERT_FALSE(model->headerMode());

    ASSERT_EQ(start(), kIOReturnSuccess);
    ASSERT_TRUE(waitForOutputBlocks(out, 6));
    expectInputCountsMatchDevice(in, 1, 5, 80);
    ASSERT_EQ(runState(0), kIOReturnSuccess);

    ASSERT_EQ(start(80, 2), kIOReturnSuccess);
    EXPECT_TRUE(model->headerMode());
    ASSERT_EQ(runState(0), kIOReturnSuccess);
}

} // namespace
