/*
 * Builds the simulated machine the demo drives: the constructor counts the kernel's live IOService
 * objects, makes driver threads real-time and loads the kernel extension, the driver extension or
 * both. plugIn attaches devices to the shared SimUSB bus and records their ports, so the
 * destructor can clear their faults, detach them and reset the frame clock's deviation. Dropped
 * input packets are injected as record faults on a device and their microframes kept in fDropped,
 * which droppedPackets matches against the device's record log. Sleep and wake run the platform
 * hook on a helper thread while the calling thread keeps its run loop turning.
 */
#include "SimulatedSystem.h"

#include <DarwinTesting/Eventually.h>
#include <DarwinTesting/RealTimeClass.h>
#include <DriverKitTesting/DriverKitTesting.h>
#include <IOKit/platform/KernelNumbering.h>
#include <KernelIOKitTesting/KernelExtensionLoading.h>
#include <KorvanInterface/Descriptors.h>
#include <SimUSB/Bus.h>

#include <CoreFoundation/CoreFoundation.h>
#include <mach/mach_time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace Demo {

namespace {

constexpr const char* kControlServiceClass = "com_vork_driver_tide_control_interface";
// Process-wide rather than per system: set by any system that loaded the kernel extension and
// never cleared, since the process keeps what it loaded.
std::atomic<bool> sKernelExtensionLoaded{false};
// Each run-loop pass waits at most 5 ms, so the wait notices the end of `change` within about that
// long.
constexpr CFTimeInterval kMainLoopSlice = 0.005;

// Power messages reach user space on the main queue, which the main thread serves while it runs its
// loop, as the audio server's does: `change` runs on a thread of its own meanwhile.
void ServingMainQueue(void (*change)())
{
    std::atomic<bool> done{false};
    // The lambda holds `done` and `change` by reference; the join below keeps both alive until the
    // thread has finished.
    std::thread changing([&] {
        change();
        done = true;
    });
    // Each pass returns after one handled source or one slice, and `done` is checked again.
    while (!done) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, kMainLoopSlice, true);
    }
    changing.join();
}

} // namespace

uint16_t KorvanVendorID()
{
    return TIDE_KORVAN_VENDOR_ID;
}

SimulatedSystem::SimulatedSystem(DriverChoice driver)
    : fKernelServicesBefore(KernelIOKitTesting::liveObjects("IOService"))
{
    // As on a Mac, the kernel, the drivers and the hardware are not held up by other programs.
    DarwinTesting::setDriverThreadsRealTime(true);
    // The flag is set only when the load reports success, and never for DriverChoice::Dext.
    if (driver != DriverChoice::Dext && KernelIOKitTesting::loadKernelExtension(TIDE_KEXT_BUNDLE)) {
        sKernelExtensionLoaded = true;
    }
    if (driver != DriverChoice::Kext) {
        IOKitPlatform::useKernelNumbering(kControlServiceClass);
        DriverKitTesting::loadDriverBundle(TIDE_DEXT_BUNDLE);
    }
}

bool SimulatedSystem::KernelExtensionLoaded()
{
    return sKernelExtensionLoaded;
}

SimulatedSystem::~SimulatedSystem()
{
    // Covers only ports plugIn recorded; unplug does not remove a port from fPorts, so a port
    // unplugged earlier is detached again here. Clearing faults first ends any hold set by
    // holdInputEndpoint.
    for (const uint8_t port : fPorts) {
        SimUSB::Bus::shared().clearFaults(port);
        SimUSB::Bus::shared().detach(port);
    }
    // The bus is shared across systems, so a deviation set by setBusDeviationPpm would otherwise
    // carry over to the next system.
    SimUSB::Bus::shared().frameClock().setDeviationPpm(0);
}

std::shared_ptr<KorvanInterface::KorvanDevice> SimulatedSystem::plugIn(uint8_t port,
                                                                       const DeviceSettings& settings)
{
    KorvanInterface::DescriptorOptions options(settings.model, KorvanVendorID());
    options.serial = settings.serial;
    options.subslotSize = settings.subslotBytes;
    auto device = std::make_shared<KorvanInterface::KorvanDevice>(options);
    device->setHeaderVersion(settings.headerVersion);
    device->setDriftPpm(settings.driftPpm);
    device->setLoopback(true);
    SimUSB::Bus::shared().attach(port, device);
    // Each port is kept once, however often a device is plugged into it.
    if (std::find(fPorts.begin(), fPorts.end(), port) == fPorts.end()) {
        fPorts.push_back(port);
    }
    return device;
}

void SimulatedSystem::unplug(uint8_t port)
{
    SimUSB::Bus::shared().detach(port);
}

bool SimulatedSystem::waitForKernelDriversGone(double seconds) const
{
    // Gone means the count has fallen back to the constructor's or below; 2.5 seconds becomes
    // 2,500,000,000 ns for the wait.
    return DarwinTesting::eventually(
        [this] { return KernelIOKitTesting::liveObjects("IOService") <= fKernelServicesBefore; },
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
}

void SimulatedSystem::setBusDeviationPpm(int32_t ppm)
{
    SimUSB::Bus::shared().frameClock().setDeviationPpm(ppm);
}

void SimulatedSystem::dropInputPackets(KorvanInterface::KorvanDevice& device, uint64_t from,
                                       uint64_t microframes, double percent, uint64_t seed)
{
    std::mt19937_64 random(seed);
    // Percent becomes a probability, e.g. 25 gives 0.25; the same seed gives the same drops.
    std::bernoulli_distribution drop(percent / 100);
    // Visits microframes `from` up to `from + microframes - 1`, each drop being a burst of one.
    for (uint64_t microframe = from; microframe < from + microframes; ++microframe) {
        if (drop(random)) {
            dropInputBurst(device, microframe, 1);
        }
    }
}

void SimulatedSystem::dropInputBurst(KorvanInterface::KorvanDevice& device, uint64_t first, uint64_t count)
{
    device.injectRecordFault({KorvanInterface::KorvanDevice::RecordFault::Kind::Drop, first, count});
    for (uint64_t microframe = first; microframe < first + count; ++microframe) {
        // Every system-wide drop is appended, across devices and with any repeats, so
        // droppedMicroframes lists them all.
        fDropped.push_back(microframe);
    }
}

std::vector<DroppedPacket> SimulatedSystem::droppedPackets(const KorvanInterface::KorvanDevice& device) const
{
    std::vector<DroppedPacket> packets;
    // lower_bound needs the log sorted by microframe; the pair (microframe, 0) finds its first
    // entry. Microframes the log no longer holds are skipped.
    const auto log = device.recordFrames();
    for (const uint64_t microframe : fDropped) {
        const auto found = std::lower_bound(log.begin(), log.end(), std::make_pair(microframe, uint32_t(0)));
        if (found != log.end() && found->first == microframe) {
            packets.push_back({microframe, found->second});
        }
    }
    return packets;
}

void SimulatedSystem::holdInputEndpoint(uint8_t port, bool held)
{
    if (held) {
        SimUSB::Bus::shared().injectFault(port, KorvanInterface::Endpoint::kRecord,
                                          {SimUSB::Fault::Kind::Hold, SimUSB::Fault::Trigger::FromNow});
    } else {
        // Clears every fault of the port, not only the hold.
        SimUSB::Bus::shared().clearFaults(port);
    }
}

void SimulatedSystem::sleepSystem()
{
    // Meant for the main thread, whose run loop serves the main queue while the system sleeps.
    ServingMainQueue(DriverKitTesting::sleepSystem);
}

void SimulatedSystem::wakeSystem()
{
    ServingMainQueue(DriverKitTesting::wakeSystem);
}

uint64_t SimulatedSystem::currentMicroframe() const
{
    // Maps the current host time onto the bus frame clock's microframe count.
    return SimUSB::Bus::shared().frameClock().microframeAt(mach_absolute_time());
}

uint64_t SimulatedSystem::microframeStart(uint64_t microframe) const
{
    return SimUSB::Bus::shared().frameClock().microframeStart(microframe);
}

bool SimulatedSystem::startCapture(const std::string& path, bool isochronous)
{
    return SimUSB::Bus::shared().startCapture(path, isochronous);
}

void SimulatedSystem::stopCapture()
{
    SimUSB::Bus::shared().stopCapture();
}

} // namespace Demo
