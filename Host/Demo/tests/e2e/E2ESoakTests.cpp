// Long runs of audio through the chain, each judged by the run's whole verdict: every compared sample
// summed per channel, played and recorded, and what the device played checked frame by frame; on the
// kernel extension a notch filter run by sox over the recording finds no click and the process does
// not grow; on the driver extension, with packets lost on the bus, every lost frame is repaired and
// every other sample comes back.

#include "E2ERun.h"

#include <DemoRun.h>
#include <Judge.h>
#include <Report.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSoakSeconds = 40;
// Frames that may go uncompared: the stream's start and the last cycles before the stop.
constexpr uint32_t kUncomparedSeconds = 5;
constexpr uint64_t kGrowthLimit = 4u << 20;
constexpr double kNotchSettleSeconds = 0.5;

std::string Output(const std::string& command)
{
    std::string text;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return text;
    }
    std::array<char, 4096> buffer{};
    while (fgets(buffer.data(), int(buffer.size()), pipe) != nullptr) {
        text += buffer.data();
    }
    pclose(pipe);
    return text;
}

// Runs `options` into `folder` below the test's scratch folder, and leaves its report there.
Demo::RunResult Soak(Demo::DemoOptions options, const std::string& folder)
{
    options.durationSeconds = kSoakSeconds;
    options.outputFolder = testing::TempDir() + "soak/" + folder;
    const Demo::RunResult result = E2E::Stream(options);
    std::printf("xruns %llu, late bus frames %llu\n",
                static_cast<unsigned long long>(result.timing.lateCycles),
                static_cast<unsigned long long>(result.lateBusFrames));
    return result;
}

// The run's whole verdict, and every recorded sample the one played: none lost, none repeated,
// none changed; what the device played, every played frame once.
void ExpectEverySampleBack(const Demo::RunResult& result)
{
    ASSERT_TRUE(result.deviceAppeared);
    EXPECT_TRUE(result.pass) << result.reason;
    EXPECT_GT(result.loopback.framesCompared,
              uint64_t(kSoakSeconds - kUncomparedSeconds) * result.options.rate);
    if (Demo::EveryFrameShouldComeBack(result)) {
        EXPECT_EQ(result.loopback.playedChecksums, result.loopback.recordedChecksums);
    }
    EXPECT_EQ(result.loopback.mismatchedSamples, 0u);
    EXPECT_EQ(result.loopback.lost, 0u);
    EXPECT_EQ(result.loopback.duplicated, 0u);
    EXPECT_EQ(result.unexplainedSilence, 0u);
    EXPECT_GT(result.device.framesCompared, 0u);
    EXPECT_EQ(result.device.mismatchedSamples, 0u);
}

TEST(E2ESoak, KernelExtensionWrenletWithDrift)
{
    Demo::DemoOptions options;
    options.model = KorvanInterface::Model::Wrenlet;
    options.driver = Demo::DriverChoice::Kext;
    options.driftPpm = 100;
    options.dropPercent = 0;
    const Demo::RunResult result = Soak(options, "kext-wrenlet");

    ExpectEverySampleBack(result);
    ASSERT_NE(result.residentAfter10s, 0u);
    EXPECT_LE(result.residentAtEnd, result.residentAfter10s + kGrowthLimit);
    if (result.timing.lateCycles == 0 && result.lateBusFrames == 0) {
        // The notch rings for tens of ms wherever its input starts on a running sine, as high as the
        // sine itself: it starts where the sine comes back, and its first half second is not judged.
        const double latency = double(result.loopback.latencyFrames) / options.rate;
        const std::string stats =
            Output("sox " + result.wavPath + " -n remix 1 trim " + std::to_string(latency) +
                   " bandreject 440 11q trim " + std::to_string(kNotchSettleSeconds) + " stats");
        std::smatch peak;
        ASSERT_TRUE(std::regex_search(stats, peak, std::regex("Pk lev dB +(-?[0-9.]+|-inf)"))) << stats;
        EXPECT_TRUE(peak[1] == "-inf" || std::stod(peak[1]) < -80) << stats;
    }
}

TEST(E2ESoak, DriverExtensionBrioWithDriftAndDrops)
{
    Demo::DemoOptions options;
    options.model = KorvanInterface::Model::Brio;
    options.driver = Demo::DriverChoice::Dext;
    options.headerVersion = 2;
    options.driftPpm = -100;
    options.dropPercent = 0.1;
    const Demo::RunResult result = Soak(options, "dext-brio");

    ExpectEverySampleBack(result);
    EXPECT_TRUE(result.headersOn);
    EXPECT_GT(result.dropsInjected, 0u);
    EXPECT_EQ(result.unexpectedLogLines, std::vector<std::string>{});
    // Every dropped frame repaired, or read one period old before its repair reached the plug-in.
    EXPECT_EQ(result.repairedFrames + result.readBeforeRepairFrames, result.droppedFrames);
}

} // namespace
