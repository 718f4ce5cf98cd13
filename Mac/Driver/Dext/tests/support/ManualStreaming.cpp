#include "ManualStreaming.h"

#include "DextTestSupport.h"
#include "ScriptedControl.h"

#include <Darwin/Clock.h>
#include <DarwinTesting/Eventually.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace DextTesting {

namespace {

// The stream's 1 ms sleeps; a bus with no work for longer has only the stall watchdog (2 s) due.
constexpr uint64_t kSleepNs = 1'000'000;
constexpr uint64_t kQuietNs = 2 * kSleepNs;

} // namespace

void DextManualStreamingTest::attachAndMap(KorvanInterface::DescriptorOptions options, uint8_t headerVersion)
{
    // The class derives from the bundle's, which must be known first.
    registerDextDrivers();
    ScriptedControl::prepare({});
    options.idVendor = kScriptedVendor;
    model = std::make_shared<KorvanInterface::KorvanDevice>(options);
    model->setHeaderVersion(headerVersion);
    SimUSB::Bus::shared().attach(kPort, model);
    service = startedService("ScriptedControl");
    ASSERT_NE(service, 0u) << "the control service did not start";
    fProvider = ScriptedControl::sProvider.load();
    ASSERT_NE(fProvider, nullptr);
    connect = open();
    for (auto [type, ring] : {std::pair{1u, &in}, std::pair{2u, &out}}) {
        mach_vm_address_t address = 0;
        mach_vm_size_t size = 0;
        ASSERT_EQ(IOConnectMapMemory64(connect, type, mach_task_self(), &address, &size, 1),
                  kIOReturnSuccess);
        *ring = reinterpret_cast<const KorvanDeviceIO::USBRequestBlock*>(address);
    }
    if (headerVersion != 0) {
        ASSERT_EQ(enableHeaders(headerVersion), kIOReturnSuccess);
    }
}

void DextManualStreamingTest::enterManualTime()
{
    bus.emplace(fProvider->GetBusWorkLoop());
}

IOReturn DextManualStreamingTest::startAudio(const KorvanDeviceIO::USBAudioRunStateRequest& request)
{
    const IOReturn result =
        fProvider->StartAudioDMA(request.fInInterfaceNum, request.fInAlt, request.fInBytesPerFrame,
                                 request.fOutInterfaceNum, request.fOutAlt, request.fOutBytesPerFrame);
    fStreaming = result == kIOReturnSuccess;
    return result;
}

void DextManualStreamingTest::stopAudio()
{
    // The stop waits for the stream's frame-snapshot queue to stop, and sleeps 1 ms of the clock at a
    // time while that queue has not. An advance must then wake that sleep and nothing before it: it
    // would wait for the stop's block, which sleeps. So the bus is emptied first (every transfer
    // fails, and the driver queues none again), and the stop runs beside this thread, which moves
    // the clock on to the sleep's end only once the snapshot queue has stopped.
    SimUSB::Fault failing{SimUSB::Fault::Kind::RequestStatus, SimUSB::Fault::Trigger::FromNow};
    failing.status = SimUSB::kStalled;
    for (uint8_t endpoint : {KorvanInterface::Endpoint::kRecord, KorvanInterface::Endpoint::kPlayback,
                             KorvanInterface::Endpoint::kStatus}) {
        SimUSB::Bus::shared().injectFault(kPort, endpoint, failing);
    }
    // The output requests queued furthest ahead go 340 frames on.
    for (int frame = 0; frame < 400 && bus->nextDeadline() < DarwinClock::hostNow() + kQuietNs; ++frame) {
        bus->advance(std::chrono::milliseconds(1));
    }
    ASSERT_GE(bus->nextDeadline(), DarwinClock::hostNow() + kQuietNs) << "the bus still has work";
    const std::string snapshotsStopped = "TearDownFrameSnapshotThread - thread stopped";
    const size_t stopsBefore = countLines(log, snapshotsStopped);
    std::atomic<bool> stopped{false};
    IOReturn stop = kIOReturnError;
    std::thread stopper([&] {
        stop = fProvider->StopAudioDMA();
        stopped.store(true);
    });
    EXPECT_TRUE(DarwinTesting::eventually([&] {
        if (!stopped.load() && countLines(log, snapshotsStopped) > stopsBefore &&
            bus->nextDeadline() <= DarwinClock::hostNow() + kSleepNs) {
            bus->advanceTo(bus->nextDeadline());
        }
        return stopped.load();
    }));
    stopper.join();
    EXPECT_EQ(stop, kIOReturnSuccess);
    SimUSB::Bus::shared().clearFaults(kPort);
    fStreaming = false;
}

void DextManualStreamingTest::collect(const KorvanDeviceIO::USBRequestBlock* ring, Headers& headers)
{
    for (size_t block = 0; block < KorvanDeviceIO::kRequestBlockCount; ++block) {
        const KorvanDeviceIO::BlockHeader header = KorvanDeviceIO::ReadBlockHeader(ring[block]);
        if (header.fHostTime != 0) {
            headers[header.fMicroframe] = header;
        }
    }
}

void DextManualStreamingTest::expectContinuous(const Headers& headers, size_t blocks, const char* ring)
{
    ASSERT_GT(headers.size(), blocks) << ring;
    const KorvanDeviceIO::BlockHeader* previous = nullptr;
    for (const auto& [microframe, header] : headers) {
        if (previous != nullptr) {
            EXPECT_EQ(microframe, previous->fMicroframe + KorvanDeviceIO::kPacketsPerBlock) << ring;
            EXPECT_GT(header.fHostTime, previous->fHostTime) << ring;
            EXPECT_EQ(header.fStartByteCount, previous->fEndByteCount) << ring << " at " << microframe;
        }
        previous = &header;
    }
}

void DextManualStreamingTest::TearDown()
{
    if (fStreaming) {
        stopAudio();
    }
    // The device leaves the bus on the manual clock, which then has nothing left to serve.
    DextDeviceTest::TearDown();
    if (model) {
        EXPECT_TRUE(waitForNoService("ScriptedControl"));
    }
    model.reset();
    bus.reset();
}

} // namespace DextTesting
