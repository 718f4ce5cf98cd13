/*
 * Supplies kernel driver tests with three things: a provider that records each call it gets as a
 * text line and answers with scripted results, a control service whose provider creation a test
 * steers through static flags, and a fixture that plugs a simulated device into the bus and starts
 * the control service on its interface 0. SetUp counts the live objects of each listed class, and
 * unplug compares against those counts, so only objects left by this test fail it.
 * runSignalledWork lets unplug wait until the device's work loop has run the completions queued
 * before the call.
 */
#include <KextTestSupport.h>

#include <IOKit/IOBufferMemoryDescriptor.h>

#include <atomic>
#include <cstring>
#include <string>

namespace KextTesting {

OSDefineMetaClassAndStructors(KextRecordingProvider, com_vork_driver_tide_provider)
    OSDefineMetaClassAndStructors(KextTestControl, com_vork_driver_tide_control_interface)

        bool KextTestControl::sUseRecordingProvider = true;
// These statics outlive each test. SetUp and TearDown reset both flags to their defaults, and
// TearDown also clears the hook.
bool KextTestControl::sFailProviderCreation = false;
std::function<void()> KextTestControl::sOnCreateProvider;

// Memory types 1 and 2 select fRings[0] and fRings[1]; any other type gives null. Each ring is
// made with kRequestRingSizeBytes on first request, and later requests return the same ring.
IOMemoryDescriptor* KextRecordingProvider::GetBufferDesc(int memoryType)
{
    if (memoryType != 1 && memoryType != 2) {
        return nullptr;
    }
    IOBufferMemoryDescriptor*& ring = fRings[memoryType - 1];
    if (!ring) {
        ring =
            IOBufferMemoryDescriptor::withCapacity(KorvanDeviceIO::kRequestRingSizeBytes, kIODirectionInOut);
    }
    // The array keeps its own reference for free to drop, so the caller owns the reference added
    // here and must release it.
    ring->retain();
    return ring;
}

IOReturn KextRecordingProvider::StartAudioDMA(uint32_t inInterfaceNum, uint32_t inAlt,
                                              uint32_t inBytesPerFrame, uint32_t outInterfaceNum,
                                              uint32_t outAlt, uint32_t outBytesPerFrame)
{
    // The arguments are joined in order with single spaces, for example "StartAudioDMA 1 1 6 2 1
    // 6", so a test can match a whole call with one string.
    fCalls.push_back("StartAudioDMA " + std::to_string(inInterfaceNum) + " " + std::to_string(inAlt) + " " +
                     std::to_string(inBytesPerFrame) + " " + std::to_string(outInterfaceNum) + " " +
                     std::to_string(outAlt) + " " + std::to_string(outBytesPerFrame));
    // The call is recorded even when a test has scripted fStartResult to fail.
    return fStartResult;
}

IOReturn KextRecordingProvider::StopAudioDMA()
{
    fCalls.push_back("StopAudioDMA");
    return kIOReturnSuccess;
}

IOReturn KextRecordingProvider::GetDeviceInfo(KorvanDeviceIO::DeviceInfoRequest* info)
{
    fCalls.push_back("GetDeviceInfo");
    // Writes the same UID that GetGUID returns; fUID must hold its eight characters plus the
    // terminator.
    std::strcpy(info->fUID, "ab12cd34");
    return kIOReturnSuccess;
}

IOReturn KextRecordingProvider::SendUACControlRequest(const KorvanDeviceIO::USBUACControlRequest*,
                                                      KorvanDeviceIO::USBControlResponse*)
{
    fCalls.push_back("SendUACControlRequest");
    return kIOReturnSuccess;
}

IOReturn KextRecordingProvider::SendVendorControlRequest(const KorvanDeviceIO::USBVendorControlRequest*,
                                                         KorvanDeviceIO::USBControlResponse*)
{
    fCalls.push_back("SendVendorControlRequest");
    return kIOReturnSuccess;
}

IOReturn KextRecordingProvider::GetUSBConfig1Descriptors(KorvanDeviceIO::USBDescriptors*)
{
    fCalls.push_back("GetUSBConfig1Descriptors");
    return kIOReturnSuccess;
}

IOReturn KextRecordingProvider::GetChannelNames(const KorvanDeviceIO::ChannelNamesRequest*,
                                                KorvanDeviceIO::ChannelNamesResponse*)
{
    fCalls.push_back("GetChannelNames");
    return kIOReturnSuccess;
}

bool KextRecordingProvider::HardwareInit()
{
    fCalls.push_back("HardwareInit");
    return fHardwareInitResult;
}

void KextRecordingProvider::HardwareStop()
{
    fCalls.push_back("HardwareStop");
}

void KextRecordingProvider::free()
{
    // Rings that were never requested are still null here, and OSSafeReleaseNULL skips them.
    OSSafeReleaseNULL(fRings[0]);
    OSSafeReleaseNULL(fRings[1]);
    com_vork_driver_tide_provider::free();
}

// The hook runs first, so it fires even when creation is then made to fail. Otherwise the
// recording provider or the base class's real one is returned.
com_vork_driver_tide_provider* KextTestControl::CreateProvider(IOUSBHostInterface* interface)
{
    if (sOnCreateProvider) {
        sOnCreateProvider();
    }
    if (sFailProviderCreation) {
        return nullptr;
    }
    if (!sUseRecordingProvider) {
        return com_vork_driver_tide_control_interface::CreateProvider(interface);
    }
    auto* provider = new KextRecordingProvider;
    provider->init();
    return provider;
}

namespace {

// Marks the first pass of its work loop that calls it: that pass, as every pass, runs the loop's
// sources with the gate closed until none has work left.
class WorkLoopBarrier : public IOEventSource
{
    OSDeclareDefaultStructors(WorkLoopBarrier)

        public : bool reached() const
    {
        return fReached.load();
    }

protected:
    bool checkForWork() override
    {
        fReached.store(true);
        return false;
    }

private:
    std::atomic<bool> fReached{false};
};

OSDefineMetaClassAndStructors(WorkLoopBarrier, IOEventSource)

} // namespace

bool runSignalledWork(IOWorkLoop* loop)
{
    auto* barrier = new WorkLoopBarrier;
    // On failure the barrier is released without ever being added to the loop.
    if (!barrier->init(loop)) {
        barrier->release();
        return false;
    }
    // Added with the gate closed, so the pass that reaches it began after every earlier signal.
    loop->addEventSource(barrier);
    const bool reached = DarwinTesting::eventually([&] { return barrier->reached(); });
    // The gate comes back once that pass has ended.
    loop->closeGate();
    loop->openGate();
    // The source is removed only after the gate cycle, so the pass that reached it is not cut
    // short.
    loop->removeEventSource(barrier);
    barrier->release();
    // The source is removed and released even when the wait timed out; only the result reports it.
    return reached;
}

KorvanInterface::DescriptorOptions wrenlet(KorvanInterface::Variant variant)
{
    return KorvanInterface::variantOptions(KorvanInterface::Model::Wrenlet, KorvanDeviceIdentities::kVendorID,
                                           variant);
}

// Snapshot counts taken here are what unplug subtracts, so leaks from earlier tests cancel out.
void KextFixture::SetUp()
{
    KextTestControl::sUseRecordingProvider = true;
    KextTestControl::sFailProviderCreation = false;
    for (size_t index = 0; index < std::size(kUnpluggedClasses); ++index) {
        fLiveBefore[index] = KernelIOKitTesting::liveObjects(kUnpluggedClasses[index]);
    }
}

void KextFixture::plugIn(const KorvanInterface::DescriptorOptions& options)
{
    fModel = std::make_shared<KorvanInterface::KorvanDevice>(options);
    plugIn(fModel);
}

void KextFixture::plugIn(std::shared_ptr<SimUSB::Device> device)
{
    SimUSB::Bus::shared().attach(kPort, std::move(device));
    // A failed ASSERT returns from plugIn early, which can leave fDevice or fControlNub null;
    // unplug checks fDevice before using it.
    ASSERT_TRUE(DarwinTesting::eventually([] {
        auto device = SimUSB::Bus::shared().device(kPort);
        return device && device->connected();
    }));
    fDevice = KernelIOKitTesting::publishUSBDevice(kPort);
    ASSERT_NE(fDevice, nullptr);
    // Interface 0 is the nub that startControl attaches the control service to.
    fControlNub = KernelIOKitTesting::interfaceNub(fDevice, 0);
    ASSERT_NE(fControlNub, nullptr);
}

KextTestControl* KextFixture::startControl(bool recordingProvider)
{
    // Set before start, because CreateProvider reads it while start runs.
    KextTestControl::sUseRecordingProvider = recordingProvider;
    auto* control = new KextTestControl;
    EXPECT_TRUE(control->init());
    EXPECT_TRUE(control->attach(fControlNub));
    // On a failed start the service is terminated and released here, and fControl keeps its
    // previous value.
    if (!control->start(fControlNub)) {
        control->terminate();
        control->release();
        return nullptr;
    }
    fControl = control;
    return control;
}

KextRecordingProvider* KextFixture::recording() const
{
    // Null when no control was started or when its provider is the real USB one.
    return fControl ? OSDynamicCast(KextRecordingProvider, fControl->GetProvider()) : nullptr;
}

void KextFixture::TearDown()
{
    // Unplug runs before the statics are reset, so any provider creation during teardown still
    // sees the test's settings.
    unplug();
    KextTestControl::sUseRecordingProvider = true;
    KextTestControl::sFailProviderCreation = false;
    KextTestControl::sOnCreateProvider = nullptr;
    KernelIOKitTesting::clearFailures();
}

void KextFixture::unplug()
{
    // Held past the device, whose aborted transfers complete on it after the terminate returned.
    IOWorkLoop* loop = fDevice ? fDevice->getWorkLoop() : nullptr;
    if (loop) {
        loop->retain();
    }
    if (fDevice) {
        fDevice->terminate();
        OSSafeReleaseNULL(fDevice);
    }
    // Drops the reference that startControl kept.
    OSSafeReleaseNULL(fControl);
    // Returns once the bus has handed every transfer it completed to the device's work loop.
    SimUSB::Bus::shared().detach(kPort);
    if (loop) {
        EXPECT_TRUE(runSignalledWork(loop)) << "the device's work loop did not run its completions";
        loop->release();
    }
    std::string left;
    for (size_t index = 0; index < std::size(kUnpluggedClasses); ++index) {
        // For example, 3 live pipes before the test and 4 now adds " 1 IOUSBHostPipe" to the
        // message.
        const int32_t live = KernelIOKitTesting::liveObjects(kUnpluggedClasses[index]) - fLiveBefore[index];
        if (live != 0) {
            left += " " + std::to_string(live) + " " + kUnpluggedClasses[index];
        }
    }
    EXPECT_TRUE(left.empty()) << "left after the unplug:" << left;
}

} // namespace KextTesting
