#include "DextTestSupport.h"
#include "LateInputRequest.h"
#include "ManualStreaming.h"

#include <KorvanRequestRing.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace KorvanDeviceIO;
using KorvanInterface::DescriptorOptions;
using KorvanInterface::Family;
using KorvanInterface::Model;
using KorvanInterface::Variant;

struct Configuration
{
    const char* name;
    uint32_t rate;
    Family family;
    uint8_t headerVersion;
    Variant variant;
};

void PrintTo(const Configuration& c, std::ostream* out)
{
    *out << c.name;
}

// Over 200 blocks of streaming against a Wrenlet on the manual clock, the rings read as the plug-in
// reads them: every block header the driver wrote is collected while the rings go round. Time moves
// only between the reads, once the driver has served what it woke, so the driver is never late: no
// input request may miss its frame, and every frame the device sent is counted in order. With no
// plug-in writing, every output block the driver built holds silence over its whole data area.
class DextStreamingConfiguration : public DextTesting::DextManualStreamingTest,
                                   public testing::WithParamInterface<Configuration>
{
protected:
    static constexpr size_t kBlocksChecked = 200;
    // Enough frames for kBlocksChecked output blocks after the input blocks in flight and the 340
    // frames the first output is queued ahead.
    static constexpr uint64_t kFramesStreamed = (kBlocksChecked + kRequestBlockCount + 20) * 20;
};

TEST_P(DextStreamingConfiguration, StreamsContinuouslyWithOutputClockedByInput)
{
    const Configuration& c = GetParam();
    const DescriptorOptions options =
        KorvanInterface::variantOptions(Model::Wrenlet, DextTesting::kVendor, c.variant);
    ASSERT_NO_FATAL_FAILURE(attachAndMap(options, c.headerVersion));
    const KorvanInterface::ChannelCounts channels = options.channels[size_t(c.family)];
    const uint32_t alternate = uint32_t(c.family) + 1;

    USBUACControlRequest rate{1, 1, KorvanInterface::Entity::kClockSource, 4, {}};
    std::memcpy(rate.fData, &c.rate, 4);
    std::vector<uint8_t> response(4113, 0);
    size_t size = response.size();
    ASSERT_EQ(call(4, &rate, sizeof(rate), response.data(), &size), kIOReturnSuccess);
    const uint32_t inBytes = channels.in * options.subslotSize;
    const uint32_t outBytes = channels.out * options.subslotSize;

    constexpr uint8_t kUntouched = 0x5A;
    for (size_t index = 0; index < kRequestBlockCount; ++index) {
        std::memset(const_cast<uint8_t*>(out[index].fBuffer), kUntouched, kRequestDataSizeBytes);
    }
    enterManualTime();
    // On the manual clock the start's look at the frame clock always finds its boundary.
    ASSERT_EQ(startAudio({1, KorvanInterface::kRecordInterface, alternate, inBytes,
                          KorvanInterface::kPlaybackInterface, alternate, outBytes}),
              kIOReturnSuccess);
    Headers inHeaders;
    Headers outHeaders;
    for (uint64_t frame = 0; frame < kFramesStreamed; ++frame) {
        bus->advance(std::chrono::milliseconds(1));
        collect(in, inHeaders);
        collect(out, outHeaders);
    }

    // Input blocks still in flight carry no counts yet.
    while (!inHeaders.empty() && inHeaders.rbegin()->second.fEndByteCount == 0) {
        inHeaders.erase(std::prev(inHeaders.end()));
    }
    expectContinuous(inHeaders, kBlocksChecked, "input");
    expectContinuous(outHeaders, kBlocksChecked, "output");
    ASSERT_FALSE(inHeaders.empty());
    ASSERT_FALSE(outHeaders.empty());
    // The first output block goes 320 frames after the first input block, and the rest follow.
    EXPECT_EQ(outHeaders.begin()->first, inHeaders.begin()->first + 320 * 8);
    EXPECT_TRUE(model->mirrorMismatches().empty()) << model->mirrorMismatches().size() << " microframes";
    for (size_t index = 0; index < kRequestBlockCount; ++index) {
        const uint8_t* data = out[index].fBuffer;
        EXPECT_EQ(std::count(data, data + kRequestDataSizeBytes, 0), std::ptrdiff_t(kRequestDataSizeBytes))
            << "block " << index;
    }
    for (const std::string& line : DextTesting::lines(log)) {
        EXPECT_FALSE(ParseLateInputRequest(line)) << line;
        for (const char* trouble : {"!! Isoc stalled!", "USB IN ERR", "Assertion failed"}) {
            EXPECT_EQ(line.find(trouble), std::string::npos) << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    DextRates, DextStreamingConfiguration,
    testing::Values(Configuration{"Single48kHeaders2", 48000, Family::Single, 2, Variant::Standard},
                    Configuration{"Single48kHeaders1", 48000, Family::Single, 1, Variant::Standard},
                    Configuration{"Single48kNoHeaders", 48000, Family::Single, 0, Variant::Standard},
                    Configuration{"Quad192kHeaders2", 192000, Family::Quad, 2, Variant::Standard},
                    Configuration{"Quad192kHeaders1", 192000, Family::Quad, 1, Variant::Standard},
                    Configuration{"Quad192kNoHeaders", 192000, Family::Quad, 0, Variant::Standard},
                    Configuration{"Subslot3", 48000, Family::Single, 2, Variant::Subslot3}),
    [](const testing::TestParamInfo<Configuration>& info) { return std::string(info.param.name); });

// Packets the bus lost are found by their headers, and the frames in them are counted all the same,
// also where they run from one request into the next. Time moves only between the test's advances,
// so the stretches lie where the test put them and the driver is never late to repair them.
class DextLostPackets : public DextTesting::DextManualStreamingTest
{};

TEST_F(DextLostPackets, AreRepairedFromTheHeaders)
{
    ASSERT_NO_FATAL_FAILURE(attachAndMap(
        KorvanInterface::variantOptions(Model::Wrenlet, DextTesting::kVendor, Variant::Standard), 2));
    enterManualTime();
    ASSERT_EQ(startAudio(DextTesting::kWrenletStart), kIOReturnSuccess);
    ASSERT_NE(ReadBlockHeader(in[1]).fHostTime, 0u) << "the start queued the first input blocks";
    // Bursts of 1, 3 and 7 lost packets inside input blocks 4, 5 and 6, and one of 8 from the end of
    // block 7 into block 8.
    const uint64_t first = ReadBlockHeader(in[1]).fMicroframe;
    for (const auto& [offset, count] : {std::pair<uint64_t, uint64_t>{3 * 160 + 17, 1},
                                        {4 * 160 + 40, 3},
                                        {5 * 160 + 100, 7},
                                        {6 * 160 + 156, 8}}) {
        // The device sends them; the bus loses them on the way.
        model->injectRecordFault(
            {KorvanInterface::KorvanDevice::RecordFault::Kind::Drop, first + offset, count});
    }
    // Block 9's counts are written once it completed, after those of the blocks before it.
    for (int frame = 0; frame < 400 && ReadBlockHeader(in[9]).fEndByteCount == 0; ++frame) {
        bus->advance(std::chrono::milliseconds(1));
    }
    ASSERT_NE(ReadBlockHeader(in[9]).fEndByteCount, 0u);

    expectInputCountsMatchDevice(in, 4, 8, 80);
    EXPECT_FALSE(DextTesting::logged(log, "sanitizeInputRequest - failed"));
    EXPECT_FALSE(DextTesting::logged(log, "!!! Isoc out request"));
}

// A client that claims fewer input channels than the device sends would have output requests larger
// than the endpoint carries; they are capped, and output goes on. On the manual clock the driver is
// never late, so the bus takes every request it queues unless the request itself is wrong.
class DextOutputRequests : public DextTesting::DextManualStreamingTest
{};

TEST_F(DextOutputRequests, StayWithinTheEndpoint)
{
    ASSERT_NO_FATAL_FAILURE(attachAndMap(DescriptorOptions(Model::Wrenlet, DextTesting::kVendor), 0));
    enterManualTime();
    ASSERT_EQ(
        startAudio({1, KorvanInterface::kRecordInterface, 1, 8, KorvanInterface::kPlaybackInterface, 1, 88}),
        kIOReturnSuccess);
    constexpr size_t kBlocks = 8;
    for (int frame = 0; frame < 400 && ReadBlockHeader(out[kBlocks - 1]).fHostTime == 0; ++frame) {
        bus->advance(std::chrono::milliseconds(1));
    }
    ASSERT_NE(ReadBlockHeader(out[kBlocks - 1]).fHostTime, 0u);

    const uint32_t outMaxPacket = KorvanInterface::playbackMaxPacket(22, 4, Family::Single);
    for (size_t block = 0; block < kBlocks; ++block) {
        const BlockHeader header = ReadBlockHeader(out[block]);
        EXPECT_EQ(header.fEndByteCount - header.fStartByteCount, 160u * outMaxPacket) << "block " << block;
    }
    EXPECT_TRUE(DextTesting::logged(log, "Isoc out request 0 capped"));
    EXPECT_FALSE(DextTesting::logged(log, "fIsocOutPipe->Write returned"));
}

} // namespace
