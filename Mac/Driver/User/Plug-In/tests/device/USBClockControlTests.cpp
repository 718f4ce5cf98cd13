/*
 * Drives USBClockControl's functions against a fake kernel service that records each control
 * request and answers GETs with values the test sets per entity and control. SetUp opens a
 * USBServiceClient on the published fake, with Standard descriptors, selector pin 1 and a 48000
 * rate; tests swap descriptor variants through UseDescriptors and change the answers before each
 * call. Rate reads run on another thread so the test can step a manual clock through each 10 ms
 * retry wait. Logs are checked through LogLines, or through syslog capture while a SyslogSink
 * lives.
 */
#include "DescriptorFixtures.h"
#include "FakeKernelUserClient.h"
#include "Log.h"
#include "LogLines.h"
#include "USBClockControl.h"
#include "USBServiceClient.h"

#include <Darwin/Clock.h>
#include <DarwinTesting/Eventually.h>
#include <DarwinTesting/LogCapture.h>
#include <DarwinTesting/ManualClock.h>
#include <DarwinTesting/ScopedTimebase.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>

using namespace DeviceTesting;
using namespace KorvanInterface;
using namespace PlugInTesting;
using testing::StartsWith;

namespace {

// Control selectors go in the high byte of wValue: a SET of the clock source's rate carries 1 <<
// 8, and the log prints it as "01".
constexpr uint8_t kFrequencyControl = 1;
constexpr uint8_t kSelectorControl = 1;

// Packs a rate low byte first: 48000 is 0xBB80, giving 80 BB 00 00, and 96000 is 0x17700, giving
// 00 77 01 00.
std::vector<uint8_t> RateBytes(uint32_t rate)
{
    return {uint8_t(rate), uint8_t(rate >> 8), uint8_t(rate >> 16), uint8_t(rate >> 24)};
}

// The plug-in's sink, syslog, while it lives; the stream sink of the log lines afterwards.
class SyslogSink
{
public:
    // The destructor clears the flag, so an ASSERT that leaves the test early still puts later
    // tests back on the stream sink; copies are deleted so only one object clears it.
    SyslogSink() { Log::details::gUseSyslog = true; }
    ~SyslogSink() { Log::details::gUseSyslog = false; }
    SyslogSink(const SyslogSink&) = delete;
    SyslogSink& operator=(const SyslogSink&) = delete;
};

class USBClockControlTest : public testing::Test
{
protected:
    void SetUp() override
    {
        fService.publish();
        const io_service_t handle = fService.copyHandle();
        fClient = std::make_unique<USBServiceClient>(KorvanService(handle, KorvanService::kBusTypeUSB),
                                                     kAudioClientType, nullptr, nullptr);
        IOObjectRelease(handle);
        ASSERT_TRUE(fClient->Open());
        UseDescriptors(Variant::Standard);
        // Default answers: the selector reports pin 1 and the clock source 48000, so a fresh read
        // succeeds on its first try.
        fService.setCurValue(Entity::kClockSelector, kSelectorControl, {1});
        fService.setCurValue(Entity::kClockSource, kFrequencyControl, RateBytes(48000));
    }

    void UseDescriptors(Variant variant) { fDescriptors = DescriptorsOf(Model::Wrenlet, variant); }

    std::vector<ControlRequest> Sets() const
    {
        std::vector<ControlRequest> sets;
        for (const ControlRequest& request : fService.controlRequests()) {
            if (request.fRequestType == KorvanDeviceIO::kUACSetRequestType) {
                sets.push_back(request);
            }
        }
        return sets;
    }

    // Reads the rate on the manual clock, with host time in ticks of `timebase`: every failed try
    // waits 10 ms, which the test advances.
    uint32_t ReadRate(bool& valid, int expectedWaits, std::pair<uint32_t, uint32_t> timebase = {1, 1})
    {
        DarwinTesting::ManualClock clock;
        const DarwinTesting::ScopedTimebase ticks(timebase.first, timebase.second);
        // The read runs on its own thread because its retry waits block on the manual clock, which
        // only this thread advances; with expectedWaits 0 the loop is skipped and get() only
        // joins.
        auto reading = std::async(std::launch::async,
                                  [&] { return GetDeviceSampleRate(*fClient, fDescriptors, valid); });
        for (int wait = 0; wait < expectedWaits; ++wait) {
            const uint64_t due = DarwinClock::hostNow() + 10000000;
            // The expected deadline is hostNow plus 10,000,000, the 10 ms a try waits; eventually
            // polls because the reading thread arms its wait some time after the previous advance.
            const bool waits = DarwinTesting::eventually([&] { return clock.nextDeadline() == due; });
            EXPECT_TRUE(waits) << "try " << wait + 1 << " waits 10 ms, not until " << clock.nextDeadline();
            // A wait of another length ends too, so that the reading returns.
            clock.advanceTo(waits ? due : clock.nextDeadline());
        }
        const uint32_t rate = reading.get();
        EXPECT_EQ(clock.nextDeadline(), DarwinClock::kNever);
        return rate;
    }

    LogLines fLog;
    FakeKernelService fService{"clock001"};
    std::unique_ptr<USBServiceClient> fClient;
    KorvanDeviceIO::USBDescriptors fDescriptors{};
};

TEST_F(USBClockControlTest, SettingTheRunningRateSendsOnlyTheGet)
{
    SetDeviceSampleRate(*fClient, fDescriptors, 48000);
    EXPECT_TRUE(Sets().empty());
    EXPECT_EQ(fService.controlRequests().size(), 2u) << "the selector's pin, then the rate";

    SetDeviceSampleRate(*fClient, fDescriptors, 96000);
    const auto sets = Sets();
    ASSERT_EQ(sets.size(), 1u);
    // wValue carries the control selector and wIndex the entity ID, each in its high byte; the log
    // prints the entity as 00000010.
    EXPECT_EQ(sets[0].fValue, kFrequencyControl << 8);
    EXPECT_EQ(sets[0].fIndex, Entity::kClockSource << 8);
    EXPECT_EQ(sets[0].fData, RateBytes(96000));
    EXPECT_TRUE(fLog.contains("Sending sample rate 96000, entityID 00000010"));
}

TEST_F(USBClockControlTest, UnsupportedRatesAreNeverSent)
{
    // None of 32000, 0, 22050 and 384000 is sent, and each logs its own refusal line.
    for (uint32_t rate : {32000u, 0u, 22050u, 384000u}) {
        SetDeviceSampleRate(*fClient, fDescriptors, rate);
    }
    EXPECT_TRUE(Sets().empty());
    EXPECT_EQ(fLog.count("NOT SETTING SAMPLE RATE"), 4);
}

TEST_F(USBClockControlTest, ReadOnlyClockCanBeReadButNotSet)
{
    UseDescriptors(Variant::ReadOnlyClock);
    EXPECT_FALSE(CanSetSampleRate(*fClient, fDescriptors));
    SetDeviceSampleRate(*fClient, fDescriptors, 96000);
    EXPECT_TRUE(Sets().empty());
    bool valid = false;
    EXPECT_EQ(ReadRate(valid, 0), 48000u);
    EXPECT_TRUE(valid);

    UseDescriptors(Variant::Standard);
    EXPECT_TRUE(CanSetSampleRate(*fClient, fDescriptors));
}

TEST_F(USBClockControlTest, ReadsEverySupportedRate)
{
    for (uint32_t rate : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u}) {
        fService.setCurValue(Entity::kClockSource, kFrequencyControl, RateBytes(rate));
        bool valid = false;
        EXPECT_EQ(ReadRate(valid, 0), rate);
        EXPECT_TRUE(valid);
    }
}

// Short answers, empty answers, rates of no family and failed requests are failed tries: three,
// 10 ms apart, then 48000 and "rate valid" false.
TEST_F(USBClockControlTest, FailedReadsFallBackTo48000)
{
    const struct
    {
        const char* name;
        Variant variant;
        std::vector<uint8_t> answer;
        bool getsFail;
    } cases[] = {
        {"no clock selector", Variant::NoClockSelector, RateBytes(96000), false},
        {"short answer", Variant::Standard, {0x80, 0xBB}, false},
        {"empty answer", Variant::Standard, {}, false},
        {"rate 0", Variant::Standard, RateBytes(0), false},
        {"rate 32000", Variant::Standard, RateBytes(32000), false},
        {"failing GET", Variant::Standard, RateBytes(96000), true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // NoClockSelector fails even with a valid 96000 answer, since without a selector no clock
        // source is found.
        UseDescriptors(testCase.variant);
        fService.setCurValue(Entity::kClockSource, kFrequencyControl, testCase.answer);
        fService.setCurGetsFail(testCase.getsFail);
        bool valid = true;
        EXPECT_EQ(ReadRate(valid, 3), 48000u);
        EXPECT_FALSE(valid);
    }
    // Six cases give six failure lines: the line comes once per failed read, not once per try.
    EXPECT_EQ(fLog.count("READ DEVICE SAMPLE RATE FAILED"), 6);
}

// The wait between tries lasts 10 ms of host time whatever its timebase: 125 / 3 counts 24 ticks a
// microsecond.
TEST_F(USBClockControlTest, FailedReadsWait10msOnAnyTimebase)
{
    fService.setCurGetsFail(true);
    // The same three failing tries run under the identity timebase and under 125/3; ReadRate
    // installs the timebase for that read only.
    for (const auto& timebase : {std::pair{1u, 1u}, std::pair{125u, 3u}}) {
        SCOPED_TRACE(std::to_string(timebase.first) + "/" + std::to_string(timebase.second));
        bool valid = true;
        EXPECT_EQ(ReadRate(valid, 3, timebase), 48000u);
        EXPECT_FALSE(valid);
    }
}

TEST_F(USBClockControlTest, ClockSourceOfTheSelectorsPin)
{
    const struct
    {
        const char* name;
        Variant variant;
        std::vector<uint8_t> pin;
        int source; // -1: none
    } cases[] = {
        {"pin 1", Variant::Standard, {1}, Entity::kClockSource},
        {"pin 0", Variant::Standard, {0}, -1},
        {"pin past the selector's pins", Variant::Standard, {2}, -1},
        {"no answer", Variant::Standard, {}, -1},
        {"second of two sources", Variant::TwoClockSources, {2}, Entity::kSecondClockSource},
        {"past two sources", Variant::TwoClockSources, {3}, -1},
        {"no selector", Variant::NoClockSelector, {1}, -1},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        UseDescriptors(testCase.variant);
        fService.setCurValue(Entity::kClockSelector, kSelectorControl, testCase.pin);
        // The lookup reads the selector's pin from the device and maps it, counting from 1, to the
        // sources within the given descriptor range: pin 1 is the first source, while pin 0, a pin
        // past the count or an empty answer gives null.
        const uint8_t* source = GetCurrentClockSourceDesc(*fClient, fDescriptors.fData,
                                                          fDescriptors.fData + fDescriptors.fLength);
        if (testCase.source < 0) {
            EXPECT_EQ(source, nullptr);
        } else {
            ASSERT_NE(source, nullptr);
            // The result points at the source's descriptor: byte 2 is checked against 0x0A and
            // byte 3 holds the entity ID.
            EXPECT_EQ(source[2], 0x0A);
            EXPECT_EQ(source[3], testCase.source);
        }
    }
}

// Every class request is logged before it goes out, a failing one too; here to syslog, the sink the
// plug-in logs to.
TEST_F(USBClockControlTest, EveryClassRequestLogsItsLine)
{
    const struct
    {
        bool set;
        uint8_t entity;
        uint8_t length;
        bool getsFail;
        const char* line;
    } cases[] = {
        {false, Entity::kClockSource, 4, false, "SendAudioClassRequest get 01, 10 4 bytes\n"},
        {true, Entity::kClockSource, 4, false, "SendAudioClassRequest set 01, 10 4 bytes\n"},
        {false, Entity::kClockSelector, 1, false, "SendAudioClassRequest get 01, 11 1 bytes\n"},
        {false, Entity::kClockSource, 4, true, "SendAudioClassRequest get 01, 10 4 bytes\n"},
    };
    // Made once, outside the loop, so every case logs to syslog; each case's LogCapture sees only
    // that case's texts.
    SyslogSink sink;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.line);
        fService.setCurGetsFail(testCase.getsFail);
        DarwinTesting::LogCapture capture;
        uint8_t data[4] = {0x80, 0xBB, 0x00, 0x00};
        SendAudioClassRequest(*fClient, testCase.set, kFrequencyControl, testCase.entity, data,
                              testCase.length);
        const auto texts = capture.texts(DarwinLog::Source::Syslog);
        ASSERT_FALSE(texts.empty());
        // Each captured text starts with a space and ends in the source file and line, so the
        // request line is matched as a prefix.
        EXPECT_THAT(texts.front(), StartsWith(std::string(" ") + testCase.line + " (USBClockControl.cpp:"));
        if (testCase.getsFail) {
            EXPECT_THAT(texts.back(), StartsWith(" SendAudioClassRequest failed (USBClockControl.cpp:"));
        } else {
            EXPECT_EQ(texts.size(), 1u);
        }
    }
}

// A selector whose pin count runs past its own length names no source.
TEST_F(USBClockControlTest, PinOutsideTheSelectorDescriptor)
{
    uint8_t* selector = fDescriptors.fData;
    // Steps descriptor by descriptor, each one's first byte being its length, until bytes 1 and 2
    // match; the ASSERT stops the walk once it passes the end of the buffer.
    while (!(selector[1] == 0x24 && selector[2] == 0x0B)) {
        ASSERT_LT(selector, fDescriptors.fData + fDescriptors.fLength);
        selector += selector[0];
    }
    // With 200 claimed pins, pins 4, 5 and 200 each lie past the descriptor's own bytes, and the
    // lookup must return null for all three.
    selector[4] = 200;
    for (uint8_t pin : {uint8_t(4), uint8_t(5), uint8_t(200)}) {
        fService.setCurValue(Entity::kClockSelector, kSelectorControl, {pin});
        EXPECT_EQ(GetCurrentClockSourceDesc(*fClient, fDescriptors.fData,
                                            fDescriptors.fData + fDescriptors.fLength),
                  nullptr)
            << int(pin);
    }
}

} // namespace
