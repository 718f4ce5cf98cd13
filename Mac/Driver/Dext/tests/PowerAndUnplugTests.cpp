/*
 * Tests what the driver does when the system sleeps and when the device is unplugged mid-stream.
 * The fixture attaches a Wrenlet, opens a connection and maps memory type 2, read as the output
 * request ring. The tests tell that output runs by watching a block's host time stamp move
 * forward. The sleep test checks that streaming stops and both interfaces go back to alternate 0,
 * and that a stop and a new start make stamps appear again. The unplug test waits for the control
 * interface's termination notice, then checks that calls fail while the mapping stays readable
 * until it is unmapped.
 */
#include "DextDevice.h"
#include "DextTestSupport.h"

#include <KorvanRequestRing.h>

#include <CoreFoundationTesting/RunLoop.h>
#include <DarwinTesting/LogCapture.h>
#include <DriverKitTesting/DriverKitTesting.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace KorvanDeviceIO;
using KorvanInterface::DescriptorOptions;
using KorvanInterface::Model;

constexpr uint8_t kRecord = KorvanInterface::kRecordInterface;
constexpr uint8_t kPlayback = KorvanInterface::kPlaybackInterface;

class DextPowerAndUnplug : public DextTesting::DextDeviceTest
{
protected:
    void SetUp() override
    {
        attach(DescriptorOptions(Model::Wrenlet, DextTesting::kVendor));
        connect = open();
        mach_vm_size_t size = 0;
        // Maps memory type 2 into this task; out() reads the mapped address as an array of request
        // blocks.
        ASSERT_EQ(IOConnectMapMemory64(connect, 2, mach_task_self(), &outAddress, &size, 1),
                  kIOReturnSuccess);
    }

    const USBRequestBlock* out() const { return reinterpret_cast<const USBRequestBlock*>(outAddress); }

    // Waits until output block `block` is stamped after `after`; fails after the deadline.
    bool waitForOutputAfter(size_t block, uint64_t after)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls every 2 ms until the block's host time is later than `after`, so passing 0 waits
        // for its first stamp; a stalled stream returns false after ten seconds instead of
        // hanging.
        while (ReadBlockHeader(out()[block]).fHostTime <= after) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    mach_vm_address_t outAddress = 0;
};

// A sleep while audio runs stops it: the driver stops its stream and puts both streaming interfaces
// back at rest. After the wake the client stops and starts again, and the stream runs.
TEST_F(DextPowerAndUnplug, SleepStopsStreamingAndWakeLetsItStreamAgain)
{
    ASSERT_EQ(startStreaming(DextTesting::kWrenletStart), kIOReturnSuccess);
    ASSERT_TRUE(waitForOutputAfter(1, 0));
    ASSERT_NE(model->alternate(kRecord), 0);
    ASSERT_NE(model->alternate(kPlayback), 0);

    DarwinTesting::LogCapture capture;
    DriverKitTesting::sleepSystem();
    EXPECT_TRUE(DextTesting::logged(capture, "Stopping Audio DMA\n ("));
    EXPECT_EQ(model->alternate(kRecord), 0);
    EXPECT_EQ(model->alternate(kPlayback), 0);
    DriverKitTesting::wakeSystem();

    ASSERT_EQ(runState(DextTesting::kStop), kIOReturnSuccess);
    // Block 1's host time before the restart is the mark that a fresh stamp must pass to show the
    // stream runs again.
    const uint64_t before = ReadBlockHeader(out()[1]).fHostTime;
    ASSERT_EQ(startStreaming(DextTesting::kWrenletStart), kIOReturnSuccess);
    EXPECT_TRUE(waitForOutputAfter(1, before));
    EXPECT_EQ(runState(DextTesting::kStop), kIOReturnSuccess);
}

TEST_F(DextPowerAndUnplug, UnplugWhileStreamingEndsCallsButNotTheMapping)
{
    ASSERT_EQ(startStreaming(DextTesting::kWrenletStart), kIOReturnSuccess);
    ASSERT_TRUE(waitForOutputAfter(2, 0));

    IONotificationPortRef port = IONotificationPortCreate(kIOMainPortDefault);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                       kCFRunLoopDefaultMode);
    io_iterator_t terminated = 0;
    int terminations = 0;
    ASSERT_EQ(IOServiceAddMatchingNotification(
                  port, kIOTerminatedNotification,
                  IOServiceMatching("com_vork_driver_tide_control_interface"),
                  [](void* refcon, io_iterator_t iterator) {
                      while (io_object_t object = IOIteratorNext(iterator)) {
                          ++*static_cast<int*>(refcon);
                          IOObjectRelease(object);
                      }
                  },
                  &terminations, &terminated),
              kIOReturnSuccess);
    // Draining the iterator once arms the notification, so the callback fires for the termination
    // that the detach below causes.
    while (io_object_t object = IOIteratorNext(terminated)) {
        IOObjectRelease(object);
    }

    SimUSB::Bus::shared().detach(kPort);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Runs the run loop so the callback can count the termination, and stops after ten seconds,
    // leaving the count to the assertion.
    while (terminations == 0 && std::chrono::steady_clock::now() < deadline) {
        CoreFoundationTesting::runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(terminations, 1);
    model.reset();

    EXPECT_NE(runState(DextTesting::kStop), kIOReturnSuccess);
    std::vector<uint8_t> output(4172, 0);
    size_t outputSize = output.size();
    EXPECT_NE(call(0, nullptr, 0, output.data(), &outputSize), kIOReturnSuccess);
    EXPECT_NE(ReadBlockHeader(out()[2]).fHostTime, 0u) << "the mapping stays readable";
    // Unmapping must still succeed after the unplug; the memory mapped earlier is released here,
    // not by the termination.
    EXPECT_EQ(IOConnectUnmapMemory64(connect, 2, mach_task_self(), outAddress), kIOReturnSuccess);

    IOObjectRelease(terminated);
    IONotificationPortDestroy(port);
    // The service must also leave the registry once the last client resources are released.
    ASSERT_TRUE(DextTesting::waitForNoService("com_vork_driver_tide_control_interface"));
}

} // namespace
