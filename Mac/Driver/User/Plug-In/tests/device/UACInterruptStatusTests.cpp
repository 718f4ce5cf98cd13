/*
 * Feeds interrupt payloads to IsClockChangeMessage and checks both its verdict and the lines it
 * logs. Six-byte payloads with a zero first byte are logged as "UAC Interrupt Complete" with their
 * bytes in hex. The cases mark as clock changes only those with second byte 1 that name a clock
 * source or selector of the descriptors. The last test sends a message through the fake service to
 * an activated device instead.
 */
#include "DescriptorFixtures.h"
#include "DeviceFixture.h"
#include "LogLines.h"
#include "UACInterruptStatus.h"

#include <gtest/gtest.h>

using namespace DeviceTesting;
using namespace KorvanInterface;
using PlugInTesting::LogLines;

namespace {

TEST(UACInterruptStatus, OnlyCurChangesOfClockEntitiesChangeTheClock)
{
    const auto descriptors = DescriptorsOf(Model::Wrenlet, Variant::TwoClockSources);
    const struct
    {
        const char* name;
        std::vector<uint8_t> payload;
        bool clockChange;
        const char* line; // null: no "UAC Interrupt Complete" line
    } cases[] = {
        {"clock source",
         {0x00, 0x01, 0x00, 0x01, 0x00, Entity::kClockSource},
         true,
         "UAC Interrupt Complete 00, 01, 00, 01, 00, 10"},
        {"second clock source",
         {0x00, 0x01, 0x00, 0x01, 0x00, Entity::kSecondClockSource},
         true,
         "UAC Interrupt Complete 00, 01, 00, 01, 00, 12"},
        {"clock selector",
         {0x00, 0x01, 0x00, 0x01, 0x00, Entity::kClockSelector},
         true,
         "UAC Interrupt Complete 00, 01, 00, 01, 00, 11"},
        {"terminal",
         {0x00, 0x01, 0x00, 0x02, 0x00, Entity::kRecordInputTerminal},
         false,
         "UAC Interrupt Complete 00, 01, 00, 02, 00, 02"},
        {"unknown entity",
         {0x00, 0x01, 0x00, 0x01, 0x00, 0x7F},
         false,
         "UAC Interrupt Complete 00, 01, 00, 01, 00, 7f"},
        {"bAttribute 2",
         {0x00, 0x02, 0x00, 0x01, 0x00, Entity::kClockSource},
         false,
         "UAC Interrupt Complete 00, 02, 00, 01, 00, 10"},
        {"endpoint originated", {0x02, 0x01, 0x00, 0x01, 0x00, Entity::kClockSource}, false, nullptr},
        {"7 bytes", {0x00, 0x01, 0x00, 0x01, 0x00, Entity::kClockSource, 0x00}, false, nullptr},
        {"empty", {}, false, nullptr},
    };
    // Each case builds its own LogLines, so contains() sees only the lines its one call wrote, and
    // SCOPED_TRACE names the case in any failure.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        LogLines log;
        EXPECT_EQ(
            IsClockChangeMessage(testCase.payload.data(), uint32_t(testCase.payload.size()), &descriptors),
            testCase.clockChange);
        // A null expected line means no "UAC Interrupt Complete" line at all: the
        // endpoint-originated, seven-byte and empty payloads are turned away before that log.
        if (testCase.line != nullptr) {
            EXPECT_TRUE(log.contains(testCase.line)) << log.text();
        } else {
            EXPECT_FALSE(log.contains("UAC Interrupt Complete")) << log.text();
        }
    }
}

TEST(UACInterruptStatus, UnknownLengthsAreLoggedOnly)
{
    LogLines log;
    const uint8_t payload[7] = {0x00, 0x01, 0x00, 0x01, 0x00, Entity::kClockSource, 0x00};
    const auto descriptors = DescriptorsOf(Model::Wrenlet);
    EXPECT_FALSE(IsClockChangeMessage(payload, 7, &descriptors));
    EXPECT_TRUE(log.contains("Unknown UAC interrupt read 7 bytes")) << log.text();
}

// With null descriptors no entity can be matched, so even a payload that changed the clock in the
// first test yields false.
TEST(UACInterruptStatus, WithoutSavedDescriptorsNothingChanges)
{
    const uint8_t payload[6] = {0x00, 0x01, 0x00, 0x01, 0x00, Entity::kClockSource};
    EXPECT_FALSE(IsClockChangeMessage(payload, 6, nullptr));
}

// The only test of the binary that sends vendor messages: the line is the process's first, and a
// repeat of the test (--gtest_repeat) finds it logged already.
TEST(UACInterruptStatus, VendorMessagesAreLoggedOnce)
{
    // The static counter outlives a single run, so under --gtest_repeat the later runs expect no
    // vendor line.
    static int sRuns = 0;
    const bool firstRun = sRuns++ == 0;
    LogLines log;
    const auto descriptors = DescriptorsOf(Model::Wrenlet);
    const uint8_t first[6] = {0x01, 0x01, 0x00, 0x01, 0x00, Entity::kClockSource};
    const uint8_t second[6] = {0x03, 0x01, 0x02, 0x03, 0x04, 0x05};
    EXPECT_FALSE(IsClockChangeMessage(first, 6, &descriptors));
    EXPECT_FALSE(IsClockChangeMessage(second, 6, &descriptors));
    // The two payloads, with first bytes 0x01 and 0x03, give one line between them in the first
    // run, and it is the first payload's.
    EXPECT_EQ(log.count("GOT UNEXPECTED VENDOR MSG"), firstRun ? 1 : 0) << log.text();
    EXPECT_EQ(log.contains("GOT UNEXPECTED VENDOR MSG 01, 01, 00, 01, 00, 10"), firstRun);
}

} // namespace

namespace {

using DeviceInterruptStatus = DeviceFixture;

// The driver extension's records carry zeros before their type: the device reads only the type,
// the length and the payload.
TEST_F(DeviceInterruptStatus, DriverExtensionRecordsReachTheDevice)
{
    Activate();
    PlugInTesting::StreamFormat driverExtension;
    driverExtension.fDriverExtension = true;
    fService.setStreaming(driverExtension);
    const uint8_t message[] = {0x00, 0x01, 0x00, 0x01, 0x00, Entity::kClockSource};
    fService.NotifyUserClient(KorvanDeviceIO::kNotificationInterruptStatus, message, sizeof message);
    // The device's port is on the run loop of the thread that activated it: this one.
    EXPECT_TRUE(DarwinTesting::eventually([this] {
        // Each poll runs this thread's run loop for up to 1 ms and returns after one handled
        // source, so eventually keeps servicing the port until the line appears or its limit
        // passes.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.001, true);
        return fLog.contains("UAC Interrupt Complete 00, 01, 00, 01, 00, 10");
    })) << fLog.text();
}

} // namespace
