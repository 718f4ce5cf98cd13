/*
 * Records and scripts a provider for the control service. Each provider method notes its name
 * under fLock and answers with fixed data or with the atomic answers a test sets. RecordingControl
 * builds one provider per interface, gives it the service and that service's work loop, and
 * publishes it through gProvider for recordingProvider. registerRecordingControl registers the
 * service's personality once per process.
 */
#include "RecordingProvider.h"

#include <com_vork_driver_tide_userClient.h>

#include <DriverKit/IOBufferMemoryDescriptor.h>
#include <DriverKit/OSNumber.h>
#include <DriverKit/OSString.h>
#include <DriverKit/platform/Drivers.h>

#include <atomic>
#include <cstring>

namespace DextTesting {

namespace {

// Set by CreateProvider and read by recordingProvider. free clears it only while it still points
// at the provider being freed.
std::atomic<RecordingProvider*> gProvider{nullptr};

void setString(OSDictionary* dictionary, const char* key, const char* value)
{
    OSSharedPtr<OSString> string(OSString::withCString(value), OSNoRetain);
    dictionary->setObject(key, string.get());
}

void setNumber(OSDictionary* dictionary, const char* key, uint64_t value)
{
    OSSharedPtr<OSNumber> number(OSNumber::withNumber(value, 32), OSNoRetain);
    dictionary->setObject(key, number.get());
}

} // namespace

void RecordingProvider::free()
{
    RecordingProvider* self = this;
    // The swap happens only if gProvider still holds this provider, so a newer provider created
    // after this one stays published.
    gProvider.compare_exchange_strong(self, nullptr);
    com_vork_driver_tide_provider::free();
}

void RecordingProvider::note(const char* call)
{
    // Every call goes into fCalls. A call made off deviceQueue also goes into
    // fCallsOffTheDeviceQueue. Both lists change under fLock, so a test thread reading them sees
    // whole lists.
    const bool offTheDeviceQueue = !deviceQueue->OnQueue();
    std::lock_guard lock(fLock);
    fCalls.emplace_back(call);
    if (offTheDeviceQueue) {
        fCallsOffTheDeviceQueue.emplace_back(call);
    }
}

std::vector<std::string> RecordingProvider::calls()
{
    std::lock_guard lock(fLock);
    // Returns a copy taken under the lock, so the caller can keep it while calls go on.
    return fCalls;
}

std::vector<std::string> RecordingProvider::callsOffTheDeviceQueue()
{
    std::lock_guard lock(fLock);
    return fCallsOffTheDeviceQueue;
}

void RecordingProvider::clearCalls()
{
    std::lock_guard lock(fLock);
    fCalls.clear();
    fCallsOffTheDeviceQueue.clear();
}

IOMemoryDescriptor* RecordingProvider::GetBufferDesc(int type)
{
    note("GetBufferDesc");
    // Only types 1 and 2, the two rings the stream also serves, get memory. Any other type gets
    // null.
    if (type != 1 && type != 2) {
        return nullptr;
    }
    IOBufferMemoryDescriptor* ring = nullptr;
    // Each call creates a fresh ring of kRequestRingSizeBytes. If Create fails, ring stays null
    // and null is returned.
    IOBufferMemoryDescriptor::Create(kIOMemoryDirectionInOut, KorvanDeviceIO::kRequestRingSizeBytes, 0,
                                     &ring);
    return ring;
}

IOReturn RecordingProvider::StartAudioDMA(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)
{
    note("StartAudioDMA");
    return startResult.load();
}

IOReturn RecordingProvider::StopAudioDMA()
{
    note("StopAudioDMA");
    // The audio client is told of the stop only when a test has set notifyStops. The stop itself
    // always succeeds.
    if (notifyStops.load()) {
        control->NotifyUserClient(kAudioUserClientType, kAudioStoppedNotification, kAudioStoppedText,
                                  sizeof(kAudioStoppedText));
    }
    return kIOReturnSuccess;
}

IOReturn RecordingProvider::GetDeviceInfo(KorvanDeviceIO::DeviceInfoRequest* info)
{
    note("GetDeviceInfo");
    KorvanDeviceIO::WriteNameField(info->fUID, "recorded");
    KorvanDeviceIO::WriteNameField(info->fProductName, "Recorder");
    info->fDeviceRelease = 0x0100;
    info->fProductID = 12;
    return kIOReturnSuccess;
}

IOReturn RecordingProvider::SendUACControlRequest(const KorvanDeviceIO::USBUACControlRequest* request,
                                                  KorvanDeviceIO::USBControlResponse* response)
{
    note("SendUACControlRequest");
    response->fLength = request->fLength;
    // The response echoes the requested length, with every data byte set to 0x5A.
    std::memset(response->fData, 0x5A, request->fLength);
    return kIOReturnSuccess;
}

IOReturn RecordingProvider::SendVendorControlRequest(KorvanDeviceIO::USBVendorControlRequest* request,
                                                     KorvanDeviceIO::USBControlResponse* response)
{
    note("SendVendorControlRequest");
    // The length is capped at 16: a request for 40 gets 16, and a request for 10 gets 10. The data
    // is left unwritten.
    response->fLength = static_cast<uint8_t>(request->fLength > 16 ? 16 : request->fLength);
    return kIOReturnSuccess;
}

IOReturn RecordingProvider::GetUSBConfig1Descriptors(KorvanDeviceIO::USBDescriptors* descriptors)
{
    note("GetUSBConfig1Descriptors");
    // Only a length of 9 is reported; no descriptor bytes are written.
    descriptors->fLength = 9;
    return kIOReturnSuccess;
}

IOReturn RecordingProvider::GetChannelNames(const KorvanDeviceIO::ChannelNamesRequest*,
                                            KorvanDeviceIO::ChannelNamesResponse* response)
{
    note("GetChannelNames");
    KorvanDeviceIO::WriteNameField(response->fInNames[0], "In 1");
    return kIOReturnSuccess;
}

bool RecordingProvider::HardwareInit()
{
    note("HardwareInit");
    return wakeResult.load();
}

void RecordingProvider::HardwareStop()
{
    note("HardwareStop");
}

uint8_t RecordingProvider::getSupportedStreamingHeadersVersionNumber()
{
    note("getSupportedStreamingHeadersVersionNumber");
    // Reports header version 0, and setStreamingHeadersEnable refuses with kIOReturnUnsupported.
    return 0;
}

IOReturn RecordingProvider::setStreamingHeadersEnable(uint8_t, bool)
{
    note("setStreamingHeadersEnable");
    return kIOReturnUnsupported;
}

com_vork_driver_tide_provider* RecordingControl::CreateProvider(IOUSBHostInterface*)
{
    auto* provider = new RecordingProvider;
    provider->init();
    // control and deviceQueue are set before the provider is returned, since note reads
    // deviceQueue on the first call.
    provider->control = this;
    provider->deviceQueue = getWorkLoop();
    // Replaces any provider published earlier.
    gProvider.store(provider);
    return provider;
}

RecordingProvider* recordingProvider()
{
    return gProvider.load();
}

void registerRecordingControl()
{
    // call_once keeps the driver from being registered twice when many tests call this.
    static std::once_flag once;
    std::call_once(once, [] {
        // Matches interfaces with class 1, subclass 1, of kRecordingVendor at probe score 1000.
        // Its user client class comes from UserClientProperties.
        OSDictionary* personality = OSDictionary::withCapacity(8);
        setString(personality, "IOProviderClass", "IOUSBHostInterface");
        setString(personality, "IOUserClass", "DextRecordingControl");
        setNumber(personality, "IOProbeScore", 1000);
        setNumber(personality, "idVendor", kRecordingVendor);
        setNumber(personality, "bInterfaceClass", 1);
        setNumber(personality, "bInterfaceSubClass", 1);
        OSSharedPtr<OSDictionary> client(OSDictionary::withCapacity(1), OSNoRetain);
        setString(client.get(), "IOUserClass", "com_vork_driver_tide_userClient");
        personality->setObject("UserClientProperties", client.get());
        DriverKitPlatform::registerDriver({{"DextRecordingControl", "com_vork_driver_tide_control_interface",
                                            []() -> OSObject* { return new RecordingControl; }}},
                                          {personality});
        // The dictionary retains what it is given, so the creation reference is dropped once the
        // driver is registered.
        personality->release();
    });
}

} // namespace DextTesting
