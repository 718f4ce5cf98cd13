// The loopback under the schedule the drivers keep: each playback microframe carries as many frames
// as the record microframe 2400 microframes earlier brought, and the bus serves a microframe's
// playback packet before its record packet. With a drifting clock a record microframe now and then
// brings a frame more than the one its playback mirrors; the loopback must still return every
// played frame once, in order, at one round trip for the whole stream.

#include "KorvanTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace KorvanInterface;
using KorvanTests::startStreaming;

namespace {

constexpr uint64_t kMirrorMicroframes = 2400;
// The stream after the first playback microframe: at +25 ppm and 48 kHz a record microframe brings a
// frame more than its mirror within the first second.
constexpr uint64_t kPlayedMicroframes = 16000;

struct Stream
{
    uint32_t rate;
    int32_t driftPpm;
};

struct Row
{
    const char* name;
    Model model;
    bool headers;
    Stream first;
    // A second stream after the host stopped the first and set another rate, if any.
    std::optional<Stream> second;
    // A record microframe of the first stream, before playback, whose packet the host never gets
    // (0: none): without headers the playback microframe that mirrors it leaves empty.
    uint64_t dropped = 0;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

ChannelCounts Channels(Model model, uint32_t rate)
{
    Family family;
    familyOfRate(rate, &family);
    return modelInfo(model).channels[size_t(family)];
}

// What channel 0 of the record stream returned, and where the first played frame came back.
struct Returned
{
    std::vector<uint32_t> looped;
    // Record frames before the first playback microframe.
    size_t recordedBeforePlayback = 0;
    // The frames the host did not get, which its playback left out.
    uint32_t leftOut = 0;
};

// One stream from its start: record microframes from `first`, playback from `kMirrorMicroframes`
// later, each frame numbered from 1 in every channel. The host never gets record microframe
// `first + dropped`, if `dropped` is not 0.
Returned RunStream(KorvanDevice& device, const Row& row, const Stream& stream, uint64_t first,
                   uint64_t dropped)
{
    device.setDriftPpm(stream.driftPpm);
    startStreaming(device, stream.rate, row.headers);
    const ChannelCounts channels = Channels(row.model, stream.rate);
    const size_t recordFrameBytes = size_t(channels.in) * 4;
    const size_t playbackFrameBytes = size_t(channels.out) * 4;
    const size_t header = row.headers ? 5 : 0;
    std::vector<uint32_t> recordedFrames;
    Returned returned;
    uint32_t nextPlayed = 1;
    std::array<uint8_t, 4096> space{};
    std::vector<uint8_t> played;
    if (dropped != 0) {
        device.injectRecordFault({KorvanDevice::RecordFault::Kind::Drop, first + dropped, 1});
    }
    for (uint64_t index = 0; index < kMirrorMicroframes + kPlayedMicroframes; ++index) {
        const uint64_t microframe = first + index;
        if (index >= kMirrorMicroframes) {
            played.assign(recordedFrames[index - kMirrorMicroframes] * playbackFrameBytes, 0);
            for (size_t at = 0; at < played.size(); at += 4) {
                const uint32_t word = (nextPlayed + uint32_t(at / playbackFrameBytes)) << 8;
                std::memcpy(played.data() + at, &word, 4);
            }
            nextPlayed += uint32_t(played.size() / playbackFrameBytes);
            device.isochronousOut(Endpoint::kPlayback, microframe, played);
        }
        const SimUSB::InPacket packet = device.isochronousIn(Endpoint::kRecord, microframe, space);
        if (!packet.ready) {
            returned.leftOut += device.recordFrames().back().second;
        }
        const size_t frames = packet.ready ? (packet.length - header) / recordFrameBytes : 0;
        recordedFrames.push_back(uint32_t(frames));
        if (index < kMirrorMicroframes) {
            returned.recordedBeforePlayback += frames;
        }
        for (size_t frame = 0; frame < frames; ++frame) {
            uint32_t word;
            std::memcpy(&word, space.data() + header + frame * recordFrameBytes, 4);
            returned.looped.push_back(word >> 8);
        }
    }
    return returned;
}

// Every played frame back once and in order from the first on, at `kLoopbackCushionFrames` after
// playback began. Where the host's playback left frames out, the loopback ran dry: silence as long
// as what was left out, give or take the frame a record microframe may bring beyond its mirror,
// delays every later frame.
void ExpectEveryFrameBackInOrder(const Returned& returned, const std::string& stream)
{
    const auto firstPlayed = std::find_if(returned.looped.begin(), returned.looped.end(),
                                          [](uint32_t value) { return value != 0; });
    ASSERT_NE(firstPlayed, returned.looped.end()) << stream;
    EXPECT_EQ(size_t(firstPlayed - returned.looped.begin()),
              returned.recordedBeforePlayback + KorvanDevice::kLoopbackCushionFrames)
        << stream;
    std::vector<uint32_t> silences;
    uint32_t expected = 1;
    for (auto value = firstPlayed; value != returned.looped.end(); ++value) {
        if (*value == 0) {
            if (value[-1] != 0) {
                silences.push_back(0);
            }
            ++silences.back();
            continue;
        }
        ASSERT_EQ(*value, expected++) << stream << ": record frame " << value - returned.looped.begin();
    }
    if (returned.leftOut == 0) {
        EXPECT_TRUE(silences.empty()) << stream << ": " << silences.size() << " silences, the first of "
                                      << silences.front() << " frames";
    } else {
        ASSERT_EQ(silences.size(), 1u) << stream;
        EXPECT_NEAR(double(silences.front()), double(returned.leftOut), 1.0) << stream;
    }
}

class LoopbackSchedule : public testing::TestWithParam<Row>
{};

TEST_P(LoopbackSchedule, ReturnsEveryPlayedFrameOnceAtOneRoundTrip)
{
    const Row& row = GetParam();
    KorvanDevice device({row.model, KorvanTests::kVendor});
    device.setLoopback(true);
    ExpectEveryFrameBackInOrder(RunStream(device, row, row.first, 1, row.dropped), "first stream");
    if (row.second) {
        const uint64_t restart = 1 + kMirrorMicroframes + kPlayedMicroframes + 8;
        ExpectEveryFrameBackInOrder(RunStream(device, row, *row.second, restart, 0), "after the rate change");
    }
    EXPECT_TRUE(device.protocolErrors().empty());
}

const Row kRows[] = {
    {"NoDrift", Model::Brio, true, {48000, 0}, {}},
    {"FastClockWithHeaders", Model::Brio, true, {48000, 25}, {}},
    {"FastClockWithoutHeaders", Model::Brio, false, {48000, 25}, {}},
    {"SlowClockWithoutHeaders", Model::Tenor, false, {48000, -25}, {}},
    {"FastClockAt44100", Model::Tenor, false, {44100, 100}, {}},
    {"FastestClockAt192000", Model::Wrenlet, true, {192000, 1000}, {}},
    {"SlowestClockAt176400", Model::Pyx, true, {176400, -1000}, {}},
    {"RateChangeWithHeaders", Model::Brio, true, {48000, 25}, Stream{96000, 25}},
    {"RateChangeWithoutHeaders", Model::Wrenlet, false, {96000, -25}, Stream{44100, -25}},
    {"EmptyPlaybackMicroframe", Model::Brio, false, {48000, 25}, {}, 1000},
};

INSTANTIATE_TEST_SUITE_P(Rows, LoopbackSchedule, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
