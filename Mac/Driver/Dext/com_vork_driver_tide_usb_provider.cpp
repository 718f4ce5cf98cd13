/*
 * Runs one USB audio device for the driver: two-stage set-up, control requests, interrupt status
 * reads, and starting and stopping the isochronous stream. CreateUSBProvider calls the plain init
 * first, which allocates the zeroed ivars, the two control buffers and their locks. It then calls
 * the interface init, which sets the configuration, creates the bus queue, reads the identity
 * strings, queues the status reads, asks for the streaming-header version and creates the io
 * stream. Each queued status read holds a reference on the provider until its completion runs on
 * the bus queue, so stopStatusReads must end them before the last release. StartAudioDMA claims
 * the streaming interfaces and starts the stream; StopAudioDMA and Stop undo it, and a second
 * StopAudioDMA call does nothing.
 */
#include "com_vork_driver_tide_usb_provider.h"

#include "DextReport.h"
#include "RecursiveLocker.h"
#include "UACDescriptors.h"
#include "com_vork_driver_tide_control_interface.h"
#include "com_vork_driver_tide_userClient.h"
#include "with_gate_closed.h"

#include <DriverKit/OSMetaClass.h>
#include <DriverKit/OSString.h>
#include <USBDriverKit/IOUSBHostDevice.h>

#include <KorvanDeviceIdentities.h>

#include <algorithm>
#include <cstring>

OSDefineMetaClassAndStructors(com_vork_driver_tide_usb_provider, com_vork_driver_tide_provider);

using namespace KorvanDeviceIO;

namespace {

// How many interrupt IN reads startStatusReads keeps queued at once, each with its own
// AsyncBulkRequest in fUACInRequests.
constexpr uint32_t kStatusReads = 8;
constexpr size_t kUIDBytes = 17;
constexpr size_t kProductBytes = 65;
// Both control buffers take their size from kControlDataBytes, the same cap both request paths
// check fLength against, so a request's data always fits.
constexpr uint64_t kControlBufferBytes = kControlDataBytes;
// Passed to RequireMaxBusStall once streaming starts; StopAudioDMA passes 0 to lift it.
constexpr uint64_t kStreamingBusStall = 5000;
// The vendor bRequest for both the streaming-header query and the enable request.
constexpr uint8_t kStreamingHeadersRequest = 2;
// A device that answers with a version above this keeps supportedHeadersVersion at the zero
// IOMallocZero left, so setStreamingHeadersEnable then refuses every version.
constexpr uint8_t kHighestHeadersVersion = 2;
// A standard device-to-host request to the device, as GET_DESCRIPTOR needs.
constexpr uint8_t kGetDescriptorRequestType = 0x80;
constexpr uint8_t kGetDescriptorRequest = 6;
// The most a string descriptor can hold, since its bLength is a single byte; this is also the size
// of the reader's buffer.
constexpr uint16_t kStringRequestBytes = 255;
// Time limit for each string descriptor request, in milliseconds as DeviceRequest takes it.
constexpr uint32_t kStringRequestTimeoutMs = 5000;

// Vendor request types, as indices into the driver's table.
constexpr uint32_t kVendorOutToDevice = 0;
// Odd values are device-to-host: isDeviceToHost tests bit 0, so 1 and 3 read into the response and
// 0 and 2 send the request's data.
constexpr uint32_t kVendorInFromDevice = 1;
constexpr uint32_t kVendorOutToInterface = 2;
constexpr uint32_t kVendorInFromInterface = 3;

// String descriptors as the device sends them, in its first language. Index 0 is the language
// table, never a string. They are asked for with a plain GET_DESCRIPTOR, which tells how many bytes
// came: a descriptor's bLength may claim more.
class DeviceStringReader : public StringDescriptorReader
{
public:
    // The interface is only borrowed here, not retained; the reader lives only inside one call
    // that owns a use of it.
    explicit DeviceStringReader(IOUSBHostInterface* interface) : fInterface(interface) {}
    // Frees the buffer that request created on first use.
    ~DeviceStringReader() override { OSSafeReleaseNULL(fBuffer); }

    // Returns the number of bytes copied into descriptor, or 0 when the index is 0, the interface
    // is missing or a request fails. The first call fetches the language table and caches its
    // first ID. For example, a table starting 04 03 09 04 gives fLanguage 0x0409, which every
    // later string request uses.
    size_t read(uint8_t index, uint8_t (&descriptor)[kStringDescriptorBytes]) override
    {
        if (index == 0 || fInterface == nullptr) {
            return 0;
        }
        if (fLanguage == 0) {
            uint8_t languages[kStringDescriptorBytes] = {};
            // Four bytes is the least that holds the two-byte header and one 16-bit language ID.
            if (request(0, 0, languages) < 4) {
                return 0;
            }
            // Language IDs are little-endian, so byte 3 is the high byte.
            fLanguage = uint16_t(languages[2] | languages[3] << 8);
        }
        return request(index, fLanguage, descriptor);
    }

private:
    // Issues one GET_DESCRIPTOR for string `index` in `language`, then copies what came back into
    // descriptor.
    size_t request(uint8_t index, uint16_t language, uint8_t (&descriptor)[kStringDescriptorBytes])
    {
        // The buffer is created on the first request and reused by every later request through the
        // same reader.
        if (fBuffer == nullptr && IOBufferMemoryDescriptor::Create(kIOMemoryDirectionIn, kStringRequestBytes,
                                                                   0, &fBuffer) != kIOReturnSuccess) {
            return 0;
        }
        uint16_t received = 0;
        IOAddressSegment range{};
        // wValue carries the descriptor type in the high byte and the string index in the low
        // byte; wIndex carries the language ID.
        if (fInterface->DeviceRequest(kGetDescriptorRequestType, kGetDescriptorRequest,
                                      uint16_t(kIOUSBDescriptorTypeString << 8 | index), language,
                                      kStringRequestBytes, fBuffer, &received,
                                      kStringRequestTimeoutMs) != kIOReturnSuccess ||
            fBuffer->GetAddressRange(&range) != kIOReturnSuccess || range.address == 0) {
            return 0;
        }
        // The count comes from what the bus delivered, bounded by the size that was asked for.
        const size_t length = std::min<size_t>(received, kStringRequestBytes);
        std::memcpy(descriptor, reinterpret_cast<const void*>(range.address), length);
        return length;
    }

    IOUSBHostInterface* fInterface;
    IOBufferMemoryDescriptor* fBuffer = nullptr;
    uint16_t fLanguage = 0;
};

// True for the device-to-host vendor request types, bit 0 of the type index.
bool isDeviceToHost(uint32_t type)
{
    return (type & 1) != 0;
}

} // namespace

// Per-provider state, zeroed on allocation so free can tell which parts were created.
struct com_vork_driver_tide_usb_provider::Ivars
{
    char UID[kUIDBytes];
    char productName[kProductBytes];
    uint16_t idProduct;
    uint16_t bcdDevice;
    com_vork_driver_tide_control_interface* fDriver;
    IOUSBHostInterface* fUACInterface;
    IOUSBHostPipe* fUACIntInPipe;
    // Kept queued for the life of the pipe; each completion queues its request again.
    AsyncBulkRequest fUACInRequests[kStatusReads];
    IOUSBHostInterface* fIsocInInterface;
    IOUSBHostInterface* fIsocOutInterface;
    com_vork_driver_tide_usb_io_stream* fIOStream;
    // The queue that status-read completions, channel-name lookups and the io stream run on; it is
    // registered with the service under kUSBWorkQueueName.
    IODispatchQueue* fBusWorkLoop;
    // True between a successful StartAudioDMA and the next StopAudioDMA; it blocks a second start
    // and any streaming-header change.
    bool fAudioDMAStarted;
    // The UAC and vendor paths each have their own buffer and lock, so one kind of request never
    // waits on the other.
    IOBufferMemoryDescriptor* fUACControlRequestBuf;
    IOBufferMemoryDescriptor* fVendorControlRequestBuf;
    IORecursiveLock* fUACControlRequestLock;
    IORecursiveLock* fVendorControlRequestLock;
    // 0 means the device has no streaming headers, or named a version this driver doesn't take.
    uint8_t supportedHeadersVersion;
};

// May be called again on a request that has been used before. The buffer is kept when its length
// already matches, otherwise it is replaced. The completion action is always replaced. A failure
// returns false and leaves whatever was created for Release to free.
bool AsyncBulkRequest::Init(uint64_t direction, uint32_t length, com_vork_driver_tide_usb_provider* prov,
                            AsyncIOCallback callback)
{
    DextLog("AsyncBulkRequest::Init");
    if (prov == nullptr) {
        ReportBooleanError("prov");
        return false;
    }
    com_vork_driver_tide_control_interface* service = prov->getUAC_service();
    if (service == nullptr) {
        ReportBooleanError("prov->getUAC_service()");
        return false;
    }
    if (callback == nullptr) {
        ReportBooleanError("callback");
        return false;
    }
    uint64_t existing = 0;
    // A missing buffer, an unreadable length, or a length other than the one asked for all lead to
    // a fresh buffer.
    if (fBuffer == nullptr || fBuffer->GetLength(&existing) != kIOReturnSuccess || existing != length) {
        OSSafeReleaseNULL(fBuffer);
        if (IOBufferMemoryDescriptor::Create(direction, length, 0, &fBuffer) != kIOReturnSuccess) {
            DextLog("IOBufferMemoryDescriptor::Create failed for %s", "req.fBuffer");
            return false;
        }
        if (fBuffer->SetLength(length) != kIOReturnSuccess) {
            DextLog("IOBufferMemoryDescriptor::SetLength failed for %s", "req.fBuffer");
            return false;
        }
    }
    provider = prov;
    // Drops any action from an earlier Init before a new one is created.
    OSSafeReleaseNULL(fCompletion);
    const kern_return_t ret = service->CreateActionIOUSBHostPipe_CompleteAsyncIO(
        sizeof(CompletionReference<AsyncIOCallback>), &fCompletion);
    if (ret != kIOReturnSuccess) {
        ReportError(ret,
                    "service->CreateActionIOUSBHostPipe_CompleteAsyncIO(sizeof(IOUSBHostPipe_CompleteAsyncIO_"
                    "Vars), &req.fCompletion)");
        return false;
    }
    // The action's reference carries the callback and this request; UACInReadCompletionProc gets
    // the request back as its context.
    auto* cbvars = static_cast<CompletionReference<AsyncIOCallback>*>(fCompletion->GetReference());
    if (cbvars == nullptr) {
        ReportBooleanError("cbvars");
        return false;
    }
    *cbvars = {callback, this};
    return true;
}

// Frees the buffer and action; the provider pointer is not a held reference.
void AsyncBulkRequest::Release()
{
    OSSafeReleaseNULL(fBuffer);
    OSSafeReleaseNULL(fCompletion);
}

// Two-stage creation. A failure in the plain init is undone by release alone, because free copes
// with partly filled ivars.
com_vork_driver_tide_usb_provider*
com_vork_driver_tide_usb_provider::CreateUSBProvider(IOUSBHostInterface* interface,
                                                     com_vork_driver_tide_control_interface* service)
{
    auto* provider = new com_vork_driver_tide_usb_provider;
    if (!provider->init()) {
        provider->release();
        return nullptr;
    }
    if (!provider->init(interface, service)) {
        // The status reads it queued hold it until they end: they end here, and it goes with the
        // last of them.
        provider->stopStatusReads();
        provider->release();
        return nullptr;
    }
    return provider;
}

// Allocates what doesn't depend on a device. Any failure returns false with partial resources left
// in place for free to release.
bool com_vork_driver_tide_usb_provider::init()
{
    if (!com_vork_driver_tide_provider::init()) {
        return false;
    }
    ivars = static_cast<Ivars*>(IOMallocZero(sizeof(Ivars)));
    if (ivars == nullptr) {
        return false;
    }
    // SetLength makes the whole capacity the usable length, so DeviceRequest can move up to
    // kControlDataBytes either way.
    kern_return_t ret = IOBufferMemoryDescriptor::Create(kIOMemoryDirectionInOut, kControlBufferBytes, 0,
                                                         &ivars->fUACControlRequestBuf);
    if (ret == kIOReturnSuccess) {
        ret = ivars->fUACControlRequestBuf->SetLength(kControlBufferBytes);
    }
    if (ret != kIOReturnSuccess) {
        DextLog("Failed to create UAC control request buffer, error %08xu", ret);
        return false;
    }
    ret = IOBufferMemoryDescriptor::Create(kIOMemoryDirectionInOut, kControlBufferBytes, 0,
                                           &ivars->fVendorControlRequestBuf);
    if (ret == kIOReturnSuccess) {
        ret = ivars->fVendorControlRequestBuf->SetLength(kControlBufferBytes);
    }
    if (ret != kIOReturnSuccess) {
        DextLog("Failed to create vendor control request buffer, error %08xu", ret);
        return false;
    }
    // Recursive locks, so a path that already holds one can take it again.
    ivars->fUACControlRequestLock = IORecursiveLockAlloc();
    if (ivars->fUACControlRequestLock == nullptr) {
        DextLog("Failed to allocate fUACControlRequestLock");
        return false;
    }
    ivars->fVendorControlRequestLock = IORecursiveLockAlloc();
    if (ivars->fVendorControlRequestLock == nullptr) {
        DextLog("Failed to allocate fVendorControlRequestLock");
        return false;
    }
    return true;
}

// Binds the provider to its device, and the order matters. The bus queue has to exist before
// status reads are queued, since their completions run on it. readIdentity has to run before
// queryStreamingHeadersSupport, which picks its request type from idProduct. The stream is created
// last, on the same bus queue.
bool com_vork_driver_tide_usb_provider::init(IOUSBHostInterface* interface,
                                             com_vork_driver_tide_control_interface* service)
{
    if (interface == nullptr || service == nullptr) {
        return false;
    }
    ivars->fUACInterface = interface;
    ivars->fDriver = service;
    IOUSBHostDevice* device = nullptr;
    if (interface->CopyDevice(&device) != kIOReturnSuccess) {
        return false;
    }
    // Adopts the reference CopyDevice returned, so it is dropped on every return below.
    OSSharedPtr<IOUSBHostDevice> deviceHeld(device, OSNoRetain);
    const IOUSBConfigurationDescriptor* configuration = device->CopyConfigurationDescriptor(0);
    if (configuration == nullptr) {
        return false;
    }
    // The value is copied out before the descriptor is freed.
    const uint8_t configurationValue = configuration->bConfigurationValue;
    IOUSBHostFreeDescriptor(configuration);
    kern_return_t ret = device->SetConfiguration(configurationValue, false);
    if (ret != kIOReturnSuccess) {
        ReportError(ret, "usbDevice->SetConfiguration(cd->bConfigurationValue, false)");
        return false;
    }
    ret = IODispatchQueue::Create(kUSBWorkQueueName, 0, 0, &ivars->fBusWorkLoop);
    if (ret != kIOReturnSuccess) {
        ReportError(ret, "IODispatchQueue::Create(\"VORKUSBWorkQueue\", 0, 0, &ivars->fBusWorkLoop)");
        return false;
    }
    ret = service->SetDispatchQueue(kUSBWorkQueueName, ivars->fBusWorkLoop);
    if (ret != kIOReturnSuccess) {
        ReportError(ret, "fDriver->SetDispatchQueue(\"VORKUSBWorkQueue\", ivars->fBusWorkLoop)");
        return false;
    }
    // A device with no interrupt IN endpoint still passes, with no status reads queued.
    if (!readIdentity(device) || !startStatusReads()) {
        return false;
    }
    const uint8_t version = queryStreamingHeadersSupport();
    // For example, an answer of 3 leaves supportedHeadersVersion at 0; an answer of 2 is kept.
    if (version <= kHighestHeadersVersion) {
        ivars->supportedHeadersVersion = version;
    }
    ivars->fIOStream = com_vork_driver_tide_usb_io_stream::CreateStream(this, ivars->fBusWorkLoop);
    if (ivars->fIOStream == nullptr) {
        ReportBooleanError("ivars->fIOStream = com_vork_driver_tide_usb_io_stream::CreateStream(this, "
                           "ivars->fBusWorkLoop)");
        return false;
    }
    return true;
}

// Copies the serial and product strings into the fixed fields and keeps idProduct and bcdDevice.
// It only fails when there is no device descriptor; a string that can't be read still lets it go
// on.
bool com_vork_driver_tide_usb_provider::readIdentity(IOUSBHostDevice* device)
{
    const IOUSBDeviceDescriptor* descriptor = device->CopyDeviceDescriptor();
    if (descriptor == nullptr) {
        return false;
    }
    DeviceStringReader reader(ivars->fUACInterface);
    // Both fields keep room for their terminator, whatever the device sends.
    GetStringDescriptor(reader, descriptor->iSerialNumber, ivars->UID, kUIDBytes);
    // Lowercases ASCII capitals only by adding the case offset of 32, so a serial of "AB12x"
    // becomes "ab12x" and every other byte is left alone.
    for (char* c = ivars->UID; *c != 0; ++c) {
        if (*c >= 'A' && *c <= 'Z') {
            *c = static_cast<char>(*c + 32);
        }
    }
    GetStringDescriptor(reader, descriptor->iProduct, ivars->productName, kProductBytes);
    DextLog("USBProvider UID %s\n", ivars->UID);
    DextLog("USBProvider Product %s\n", ivars->productName);
    ivars->idProduct = descriptor->idProduct;
    ivars->bcdDevice = descriptor->bcdDevice;
    IOUSBHostFreeDescriptor(descriptor);
    return true;
}

// Finds the interrupt IN endpoint of the control interface and queues kStatusReads reads on it. If
// there is no such endpoint or pipe, it returns true with nothing queued; fUACIntInPipe then stays
// null, which stopStatusReads and statusReadCompleted both test.
bool com_vork_driver_tide_usb_provider::startStatusReads()
{
    const IOUSBConfigurationDescriptor* configuration = ivars->fUACInterface->CopyConfigurationDescriptor();
    const IOUSBEndpointDescriptor* endpoint =
        FindEndpoint(configuration, ivars->fUACInterface->GetInterfaceDescriptor(configuration),
                     kIOUSBEndpointTypeInterrupt, kIOUSBEndpointDirectionIn);
    if (endpoint == nullptr || ivars->fUACInterface->CopyPipe(endpoint->bEndpointAddress,
                                                              &ivars->fUACIntInPipe) != kIOReturnSuccess) {
        if (configuration != nullptr) {
            IOUSBHostFreeDescriptor(configuration);
        }
        DextLog("fUACInterface NO PIPE\n");
        return true;
    }
    IOUSBHostFreeDescriptor(configuration);
    IOUSBStandardEndpointDescriptors descriptors{};
    const kern_return_t got = ivars->fUACIntInPipe->GetDescriptors(&descriptors);
    if (got != kIOReturnSuccess) {
        DextLog("IOUSBHostPipe::GetDescriptors failed with %d\n", got);
        return false;
    }
    // Each read asks for exactly one max-size packet.
    const uint32_t maxPacketSize = IOUSBGetEndpointMaxPacketSize(&descriptors.descriptor);
    DextLog("Got Control interrupt IN pipe maxPacketSize %d\n", maxPacketSize);
    // A failure partway leaves the earlier reads queued; CreateUSBProvider's stopStatusReads then
    // ends them.
    for (AsyncBulkRequest& req : ivars->fUACInRequests) {
        if (!req.Init(kIOMemoryDirectionIn, maxPacketSize, this, UACInReadCompletionProc)) {
            return false;
        }
        const kern_return_t err = queueStatusRead(req, maxPacketSize);
        if (err != kIOReturnSuccess) {
            ReportError(
                err, "err = ivars->fUACIntInPipe->AsyncIO(req.fBuffer, maxPacketSize, req.fCompletion, 0)");
            return false;
        }
    }
    return true;
}

// Queues one read of maxPacketSize bytes, returning the pipe's result.
kern_return_t com_vork_driver_tide_usb_provider::queueStatusRead(AsyncBulkRequest& req,
                                                                 uint32_t maxPacketSize)
{
    // Each queued read holds the provider until its completion has run, aborted ones included.
    retain();
    // The reference is taken before AsyncIO so a completion can never release a reference that
    // doesn't exist yet. On failure no completion will come, so the reference is dropped here.
    const kern_return_t err = ivars->fUACIntInPipe->AsyncIO(req.fBuffer, maxPacketSize, req.fCompletion, 0);
    if (err != kIOReturnSuccess) {
        release();
    }
    return err;
}

// Ends all queued status reads and lets go of the pipe. It does nothing when no pipe was ever
// obtained.
void com_vork_driver_tide_usb_provider::stopStatusReads()
{
    if (ivars->fUACIntInPipe == nullptr) {
        return;
    }
    // Synchronous, so every queued read has had its completion delivered, with kIOReturnAborted,
    // before this returns; statusReadCompleted does not queue those again.
    const kern_return_t ret =
        ivars->fUACIntInPipe->Abort(kIOUSBAbortSynchronous, kIOReturnAborted, ivars->fDriver);
    if (ret != kIOReturnSuccess) {
        ReportError(ret,
                    "ivars->fUACIntInPipe->Abort(kIOUSBAbortSynchronous, kIOReturnAborted, ivars->fDriver)");
    }
    // The reads end on the bus queue; the pipe goes once none of them can touch it.
    with_gate_closed(ivars->fBusWorkLoop, [&] { OSSafeReleaseNULL(ivars->fUACIntInPipe); });
}

// Completion entry point for each status read. It runs the handling with the bus queue gate
// closed, so it is serialized with stopStatusReads and the other bus-queue work.
void com_vork_driver_tide_usb_provider::UACInReadCompletionProc(IOReturn status, uint32_t bytesTransferred,
                                                                uint64_t, void* context)
{
    auto* req = static_cast<AsyncBulkRequest*>(context);
    com_vork_driver_tide_usb_provider* provider = req->provider;
    with_gate_closed(provider->ivars->fBusWorkLoop,
                     [&] { provider->statusReadCompleted(status, bytesTransferred, req); });
    // The read's own reference, taken when it was queued.
    provider->release();
}

// A successful read is copied to the stack, queued again, and then forwarded to the user client. A
// failed status, a missing driver or a missing pipe ends the chain for that request without
// queueing it again.
void com_vork_driver_tide_usb_provider::statusReadCompleted(IOReturn status, uint32_t bytesTransferred,
                                                            AsyncBulkRequest* req)
{
    // A null pipe means stopStatusReads has run, so the read is not queued again; the caller still
    // drops its reference.
    if (status != kIOReturnSuccess || ivars->fDriver == nullptr || ivars->fUACIntInPipe == nullptr) {
        DextLog("%s - Error %08x\n", "UACInReadCompletionProc", status);
        return;
    }
    IOAddressSegment range{};
    const uint8_t* bytes = req->fBuffer->GetAddressRange(&range) == kIOReturnSuccess
                               ? reinterpret_cast<const uint8_t*>(range.address)
                               : nullptr;
    IOUSBStandardEndpointDescriptors descriptors{};
    // Reads the max packet size again each time, so the next read asks for the same size
    // startStatusReads used.
    const kern_return_t got = ivars->fUACIntInPipe->GetDescriptors(&descriptors);
    if (got != kIOReturnSuccess) {
        DextLog("IOUSBHostPipe::GetDescriptors failed with %d\n", got);
        return;
    }
    const uint32_t maxPacketSize = IOUSBGetEndpointMaxPacketSize(&descriptors.descriptor);
    uint8_t packet[KorvanDeviceIO::kMaxNotificationDataBytes];
    uint32_t length = bytesTransferred;
    // Any count the buffer or the stack copy can't hold becomes 0. For example, a count larger
    // than sizeof(packet) still notifies, but with no data.
    if (bytes == nullptr || length > range.length || length > sizeof(packet)) {
        length = 0;
    }
    // The copy has to come before the read is queued again, since that hands req->fBuffer back to
    // the pipe, which may fill it while the notification is still being sent.
    if (length > 0) {
        std::memcpy(packet, bytes, length);
    }
    const kern_return_t err = queueStatusRead(*req, maxPacketSize);
    if (err != kIOReturnSuccess) {
        ReportError(err,
                    "err = ivars->fUACIntInPipe->AsyncIO(req->fBuffer, maxPacketSize, req->fCompletion, 0)");
        DextLog("UAC IN IO ERR %08x\n", err);
    }
    // The user client is notified even when queueing again fails; only the first length bytes of
    // packet are meaningful.
    ivars->fDriver->NotifyUserClient(kAudioUserClientType, kNotificationInterruptStatus, packet, length);
}

// Releases in dependency order: requests, stream, pipe, queue, then the locks and buffers the
// control paths use. It is called after either init stage fails, so every pointer is tested or
// released with a null-safe macro.
void com_vork_driver_tide_usb_provider::free()
{
    if (ivars != nullptr) {
        for (AsyncBulkRequest& req : ivars->fUACInRequests) {
            req.Release();
        }
        OSSafeReleaseNULL(ivars->fIOStream);
        OSSafeReleaseNULL(ivars->fUACIntInPipe);
        OSSafeReleaseNULL(ivars->fBusWorkLoop);
        for (IORecursiveLock** lock : {&ivars->fUACControlRequestLock, &ivars->fVendorControlRequestLock}) {
            // Taking the lock waits for any request holding it to finish. The pointer is cleared
            // before unlock, so later callers see null and return kIOReturnError.
            if (IORecursiveLock* held = *lock) {
                IORecursiveLockLock(held);
                *lock = nullptr;
                IORecursiveLockUnlock(held);
                IORecursiveLockFree(held);
            }
        }
        OSSafeReleaseNULL(ivars->fUACControlRequestBuf);
        OSSafeReleaseNULL(ivars->fVendorControlRequestBuf);
        // Frees with the same size it was allocated with.
        IOFree(ivars, sizeof(Ivars));
        ivars = nullptr;
    }
    com_vork_driver_tide_provider::free();
}

// Stops streaming, ends status reads, and then clears fUACInterface. After that, control requests,
// descriptor reads and channel-name lookups return errors. HardwareStop calls StopAudioDMA again,
// which returns at once since the flag is already clear.
void com_vork_driver_tide_usb_provider::Stop()
{
    StopAudioDMA();
    HardwareStop();
    stopStatusReads();
    ivars->fUACInterface = nullptr;
}

// Returns the lowercased serial that readIdentity stored.
const char* com_vork_driver_tide_usb_provider::GetGUID() const
{
    return ivars->UID;
}

IODispatchQueue* com_vork_driver_tide_usb_provider::GetBusWorkLoop()
{
    return ivars->fBusWorkLoop;
}

com_vork_driver_tide_control_interface* com_vork_driver_tide_usb_provider::getUAC_service() const
{
    return ivars->fDriver;
}

com_vork_driver_tide_usb_io_stream* com_vork_driver_tide_usb_provider::getStream() const
{
    return ivars->fIOStream;
}

// Returns the ring memory for the asked type with an extra reference the caller must release. It
// returns null when there is no stream or the type is neither ring.
IOMemoryDescriptor* com_vork_driver_tide_usb_provider::GetBufferDesc(int type)
{
    if (ivars->fIOStream == nullptr) {
        return nullptr;
    }
    IOMemoryDescriptor* descriptor = nullptr;
    if (type == int(kInputRingMemoryType)) {
        descriptor = ivars->fIOStream->GetInBuffer();
    } else if (type == int(kOutputRingMemoryType)) {
        descriptor = ivars->fIOStream->GetOutBuffer();
    }
    if (descriptor != nullptr) {
        descriptor->retain();
    }
    return descriptor;
}

// Fills the caller's record from the identity read at init.
IOReturn com_vork_driver_tide_usb_provider::GetDeviceInfo(DeviceInfoRequest* info)
{
    if (info == nullptr) {
        return kIOReturnBadArgument;
    }
    WriteUTF8NameField(info->fProductName, ivars->productName);
    WriteUTF8NameField(info->fUID, ivars->UID);
    info->fDeviceRelease = ivars->bcdDevice;
    info->fReserved = 0;
    info->fProductID = ivars->idProduct;
    return kIOReturnSuccess;
}

// Sends one UAC request and fills response. A GET puts its data in response; a SET writes what
// went out back into the request. The lock serializes use of the single shared buffer. For
// example, selector 1 and entity 5 give wValue 0x0100 and wIndex 0x0500.
IOReturn com_vork_driver_tide_usb_provider::SendUACControlRequest(const USBUACControlRequest* request,
                                                                  USBControlResponse* response)
{
    DextLog("SendUACControlRequest");
    if (request == nullptr || response == nullptr || request->fLength > kControlDataBytes) {
        return kIOReturnBadArgument;
    }
    if (ivars->fUACInterface == nullptr) {
        ReportBooleanError("ivars->fUACInterface");
        return kIOReturnError;
    }
    if (ivars->fUACControlRequestLock == nullptr) {
        ReportBooleanError("ivars->fUACControlRequestLock");
        return kIOReturnError;
    }
    if (ivars->fUACControlRequestBuf == nullptr) {
        ReportBooleanError("ivars->fUACControlRequestBuf");
        return kIOReturnError;
    }
    RecursiveLocker locked(ivars->fUACControlRequestLock);
    IOAddressSegment range{};
    if (ivars->fUACControlRequestBuf->GetAddressRange(&range) != kIOReturnSuccess || range.address == 0) {
        return kIOReturnError;
    }
    auto* buffer = reinterpret_cast<uint8_t*>(range.address);
    // Only a SET sends data, so only a SET fills the buffer first.
    const bool set = IsSetRequest(*request);
    if (set) {
        std::memcpy(buffer, request->fData, request->fLength);
    }
    uint16_t bytesTransferred = 0;
    const IOReturn err = ivars->fUACInterface->DeviceRequest(
        UACRequestType(*request), kUACRequestCur, uint16_t(request->fControlSelector << 8),
        uint16_t(request->fEntityID << 8), request->fLength, ivars->fUACControlRequestBuf, &bytesTransferred,
        kUACControlTimeoutMs);
    if (err == kIOReturnSuccess) {
        // Bounded by the buffer size, so the copy never reads past the shared buffer.
        const size_t count = bytesTransferred < kControlDataBytes ? bytesTransferred : kControlDataBytes;
        // A SET reports what went out in its own record; a GET in the response.
        uint8_t* destination = set ? const_cast<USBUACControlRequest*>(request)->fData : response->fData;
        std::memcpy(destination, buffer, count);
        response->fLength = static_cast<uint8_t>(count);
    } else {
        ReportError(
            err,
            "err = ivars->fUACInterface->DeviceRequest(bmRequestType, bRequest, wValue, wIndex, wLength, "
            "ivars->fUACControlRequestBuf, &bytesTransferred, 500)");
        response->fLength = 0;
    }
    return err;
}

// Sends one vendor request whose bmRequestType comes from kVendorRequestTypes[fType]. For an odd
// fType the result goes into response; for an even one the bytes are written back into
// request->fData. Type and length are checked before locking, so an index or length out of range
// never reaches the buffer.
IOReturn com_vork_driver_tide_usb_provider::SendVendorControlRequest(USBVendorControlRequest* request,
                                                                     USBControlResponse* response)
{
    if (request == nullptr || response == nullptr) {
        return kIOReturnBadArgument;
    }
    if (ivars->fUACInterface == nullptr) {
        ReportBooleanError("ivars->fUACInterface");
        return kIOReturnError;
    }
    if (ivars->fVendorControlRequestLock == nullptr) {
        ReportBooleanError("ivars->fVendorControlRequestLock");
        return kIOReturnError;
    }
    if (ivars->fVendorControlRequestBuf == nullptr) {
        ReportBooleanError("ivars->fVendorControlRequestBuf");
        return kIOReturnError;
    }
    if (request->fType >= kVendorRequestTypeCount || request->fLength > kControlDataBytes) {
        return kIOReturnBadArgument;
    }
    RecursiveLocker locked(ivars->fVendorControlRequestLock);
    IOAddressSegment range{};
    if (ivars->fVendorControlRequestBuf->GetAddressRange(&range) != kIOReturnSuccess || range.address == 0) {
        return kIOReturnError;
    }
    auto* buffer = reinterpret_cast<uint8_t*>(range.address);
    const bool in = isDeviceToHost(request->fType);
    // Only host-to-device types carry data out, so only those fill the buffer first.
    if (!in) {
        std::memcpy(buffer, request->fData, request->fLength);
    }
    uint16_t bytesTransferred = 0;
    const IOReturn err = ivars->fUACInterface->DeviceRequest(
        kVendorRequestTypes[request->fType], uint8_t(request->fRequest), uint16_t(request->fValue),
        uint16_t(request->fIndex), uint16_t(request->fLength), ivars->fVendorControlRequestBuf,
        &bytesTransferred, kUACControlTimeoutMs);
    if (err == kIOReturnSuccess) {
        const size_t count = bytesTransferred < kControlDataBytes ? bytesTransferred : kControlDataBytes;
        std::memcpy(in ? response->fData : request->fData, buffer, count);
        response->fLength = static_cast<uint8_t>(count);
    } else {
        ReportError(err,
                    "err = ivars->fUACInterface->DeviceRequest(bmRequestType, request->fRequest, "
                    "request->fValue, request->fIndex, request->fLength, ivars->fVendorControlRequestBuf, "
                    "&bytesTransferred, 500)");
        response->fLength = 0;
    }
    return err;
}

// Reads one byte naming the device's streaming-header version, or 0 on any failure. Products at or
// above kPyxProductID are asked through the interface and earlier ones through the device. An
// answer of any length other than one byte also counts as 0.
uint8_t com_vork_driver_tide_usb_provider::queryStreamingHeadersSupport()
{
    USBVendorControlRequest request{};
    request.fType = ivars->idProduct >= KorvanDeviceIdentities::kPyxProductID ? kVendorInFromInterface
                                                                              : kVendorInFromDevice;
    request.fRequest = kStreamingHeadersRequest;
    request.fLength = 1;
    USBControlResponse response{};
    const IOReturn ret = SendVendorControlRequest(&request, &response);
    if (ret != kIOReturnSuccess) {
        DextLog("queryStreamingHeadersSupport - SendVendorControlRequest returned %08x, assuming streaming "
                "headers "
                "not supported",
                ret);
        return 0;
    }
    // Only an answer of exactly one byte names a version.
    const uint8_t version = response.fLength == 1 ? response.fData[0] : 0;
    if (version == 0) {
        DextLog("queryStreamingHeadersSupport - device does not support streaming headers");
    } else {
        DextLog("queryStreamingHeadersSupport - device supports streaming headers v%d", version);
    }
    return version;
}

// 0 unless init got a version from 1 to kHighestHeadersVersion.
uint8_t com_vork_driver_tide_usb_provider::getSupportedStreamingHeadersVersionNumber()
{
    return ivars->supportedHeadersVersion;
}

// Rejects version 0, any version above what the device named, and any change while streaming. It
// then sends the streaming-header vendor request with wValue 1 and no data stage, and on success
// passes enable and version to the stream.
IOReturn com_vork_driver_tide_usb_provider::setStreamingHeadersEnable(uint8_t version, bool enable)
{
    if (version == 0) {
        return kIOReturnBadArgument;
    }
    if (version > ivars->supportedHeadersVersion) {
        return kIOReturnUnsupported;
    }
    if (ivars->fAudioDMAStarted) {
        ReportBooleanError("not ivars->fAudioDMAStarted");
        return kIOReturnNotReady;
    }
    USBVendorControlRequest request{};
    request.fType = ivars->idProduct >= KorvanDeviceIdentities::kPyxProductID ? kVendorOutToInterface
                                                                              : kVendorOutToDevice;
    request.fRequest = kStreamingHeadersRequest;
    request.fValue = 1;
    USBControlResponse response{};
    const IOReturn ret = SendVendorControlRequest(&request, &response);
    if (ret != kIOReturnSuccess) {
        return ret;
    }
    if (ivars->fIOStream != nullptr) {
        ivars->fIOStream->setStreamingHeadersEnabled(enable, version);
    }
    return kIOReturnSuccess;
}

// Copies the current configuration's descriptors into the caller's record; it fails with
// kIOReturnNoDevice once Stop has cleared the interface.
IOReturn com_vork_driver_tide_usb_provider::GetUSBConfig1Descriptors(USBDescriptors* descriptors)
{
    if (descriptors == nullptr) {
        return kIOReturnBadArgument;
    }
    if (ivars->fUACInterface == nullptr) {
        return kIOReturnNoDevice;
    }
    const IOUSBConfigurationDescriptor* configuration = ivars->fUACInterface->CopyConfigurationDescriptor();
    const IOReturn ret = CopyConfigurationDescriptors(configuration, descriptors);
    if (configuration != nullptr) {
        IOUSBHostFreeDescriptor(configuration);
    }
    return ret;
}

// Runs the lookup with the bus queue gate closed, so it can't overlap bus-queue work such as
// status-read handling. ret only changes if the lookup runs.
IOReturn com_vork_driver_tide_usb_provider::GetChannelNames(const ChannelNamesRequest* request,
                                                            ChannelNamesResponse* response)
{
    if (request == nullptr) {
        ReportBooleanError("request");
        return kIOReturnBadArgument;
    }
    if (response == nullptr) {
        ReportBooleanError("response");
        return kIOReturnBadArgument;
    }
    IOReturn ret = kIOReturnError;
    with_gate_closed(ivars->fBusWorkLoop, [&] { ret = getChannelNamesOnBusQueue(request, response); });
    return ret;
}

// Builds the input and output name lists from the configuration's string descriptors and writes
// each name into the response tables. Output names are only looked up once input names succeeded.
// Either list failing, or having more than kMaxDMAChannels entries, fails the whole call.
IOReturn com_vork_driver_tide_usb_provider::getChannelNamesOnBusQueue(const ChannelNamesRequest* request,
                                                                      ChannelNamesResponse* response)
{
    if (ivars->fUACInterface == nullptr || ivars->fDriver == nullptr) {
        return kIOReturnError;
    }
    IOUSBHostDevice* device = nullptr;
    const kern_return_t test = ivars->fUACInterface->CopyDevice(&device);
    if (test != kIOReturnSuccess) {
        ReportError(test, "test");
        return test;
    }
    OSSharedPtr<IOUSBHostDevice> usbDevice(device, OSNoRetain);
    const IOUSBConfigurationDescriptor* configuration = usbDevice->CopyConfigurationDescriptor();
    DeviceStringReader reader(ivars->fUACInterface);
    // Adopts the array CopyChannelNames returns, so it is released when the call ends.
    OSSharedPtr<OSArray> inputChannelNames(
        CopyChannelNames(configuration, reader, request->fInInterfaceNum, request->fInAlt, true), OSNoRetain);
    OSSharedPtr<OSArray> outputChannelNames;
    if (inputChannelNames) {
        outputChannelNames.reset(
            CopyChannelNames(configuration, reader, request->fOutInterfaceNum, request->fOutAlt, false),
            OSNoRetain);
    }
    if (configuration != nullptr) {
        IOUSBHostFreeDescriptor(configuration);
    }
    if (!inputChannelNames) {
        ReportBooleanError("::GetChannelNames(usbDevice.get(), ivars->fDriver, request->fInInterfaceNum, "
                           "request->fInAlt, true, inputChannelNames.get())");
        return kIOReturnError;
    }
    if (!outputChannelNames) {
        ReportBooleanError("::GetChannelNames(usbDevice.get(), ivars->fDriver, request->fOutInterfaceNum, "
                           "request->fOutAlt, false, outputChannelNames.get())");
        return kIOReturnError;
    }
    // This bound keeps table.entries[i] below within the response's fixed tables.
    if (inputChannelNames->getCount() > kMaxDMAChannels) {
        ReportBooleanError("inputChannelNames->getCount() <= KorvanDeviceIO::kMaxDMAChannels");
        return kIOReturnError;
    }
    if (outputChannelNames->getCount() > kMaxDMAChannels) {
        ReportBooleanError("outputChannelNames->getCount() <= KorvanDeviceIO::kMaxDMAChannels");
        return kIOReturnError;
    }
    struct Table
    {
        OSArray* names;
        char (*entries)[kNameFieldBytes];
    };
    // The same copy loop runs over the input names and the output names in turn.
    for (const Table& table : {Table{inputChannelNames.get(), response->fInNames},
                               Table{outputChannelNames.get(), response->fOutNames}}) {
        for (uint32_t i = 0; i < table.names->getCount(); ++i) {
            const auto* chname = OSDynamicCast(OSString, table.names->getObject(i));
            if (chname == nullptr) {
                ReportBooleanError("chname");
                return kIOReturnError;
            }
            WriteUTF8NameField(table.entries[i], chname->getCStringNoCopy());
        }
    }
    return kIOReturnSuccess;
}

// Opens iface, selects alternate, and copies the isochronous pipe of the given direction. On
// success iface is retained into slot and the pipe's reference goes to the caller. A failed
// selection closes the interface and sets selectFailed, which ends StartAudioDMA's search. A
// missing endpoint or pipe returns the interface to alternate 0 and closes it. An Open failure
// just returns false.
bool com_vork_driver_tide_usb_provider::claimStreamingInterface(
    IOUSBHostInterface* iface, const IOUSBConfigurationDescriptor* configuration, uint8_t alternate,
    uint8_t direction, IOUSBHostInterface** slot, IOUSBHostPipe** pipe, bool* selectFailed)
{
    if (iface->Open(ivars->fDriver, 0, 0) != kIOReturnSuccess) {
        return false;
    }
    DextLog("opened interface\n");
    const kern_return_t selected = iface->SelectAlternateSetting(alternate);
    if (selected != kIOReturnSuccess) {
        ReportError(selected, direction == kIOUSBEndpointDirectionIn
                                  ? "iface.get()->SelectAlternateSetting(inAlt)"
                                  : "iface.get()->SelectAlternateSetting(outAlt)");
        iface->Close(ivars->fDriver, 0);
        *selectFailed = true;
        return false;
    }
    const IOUSBEndpointDescriptor* endpoint =
        FindEndpoint(configuration, iface->GetInterfaceDescriptor(configuration),
                     kIOUSBEndpointTypeIsochronous, direction);
    if (endpoint == nullptr || iface->CopyPipe(endpoint->bEndpointAddress, pipe) != kIOReturnSuccess) {
        iface->SelectAlternateSetting(0);
        iface->Close(ivars->fDriver, 0);
        return false;
    }
    DextLog(direction == kIOUSBEndpointDirectionIn ? "got in isoc pipe\n" : "got out isoc pipe\n");
    // The caller's OSSharedPtr drops its own reference at the end of that loop pass, so the slot
    // needs its own.
    iface->retain();
    *slot = iface;
    return true;
}

// Returns each claimed streaming interface to alternate 0, closes it and drops its reference.
// Errors are reported and the rest still runs. Slots that were never claimed are skipped, so this
// can be called after a partial claim.
void com_vork_driver_tide_usb_provider::releaseStreamingInterfaces()
{
    for (IOUSBHostInterface** slot : {&ivars->fIsocInInterface, &ivars->fIsocOutInterface}) {
        IOUSBHostInterface* iface = *slot;
        if (iface == nullptr) {
            continue;
        }
        kern_return_t ret = iface->SelectAlternateSetting(0);
        if (ret != kIOReturnSuccess) {
            ReportError(ret, "iface->SelectAlternateSetting(0)");
        }
        ret = iface->Close(ivars->fDriver, 0);
        if (ret != kIOReturnSuccess) {
            ReportError(ret, "iface->Close(ivars->fDriver, 0)");
        }
        OSSafeReleaseNULL(*slot);
    }
}

// Checks its preconditions, then walks the device's interfaces and claims the first
// audio-streaming interface whose number matches each direction. It starts the stream only when
// both pipes were obtained; any failure gives back the claimed interfaces and returns
// kIOReturnError. The pipes' own references end with this call.
IOReturn com_vork_driver_tide_usb_provider::StartAudioDMA(uint32_t inInterfaceNum, uint32_t inAlt,
                                                          uint32_t inBytesPerFrame, uint32_t outInterfaceNum,
                                                          uint32_t outAlt, uint32_t outBytesPerFrame)
{
    DextLog("Preparing Audio DMA %d %d %d %d %d %d\n", inInterfaceNum, inAlt, inBytesPerFrame,
            outInterfaceNum, outAlt, outBytesPerFrame);
    // The stream divides by both.
    if (inBytesPerFrame == 0 || outBytesPerFrame == 0) {
        ReportBooleanError("inBytesPerFrame != 0 and outBytesPerFrame != 0");
        return kIOReturnBadArgument;
    }
    struct Check
    {
        bool holds;
        const char* text;
    };
    // Each check is reported by its text, and the first one that fails returns kIOReturnError
    // before any interface is touched.
    for (const Check& check :
         {Check{ivars->fIOStream != nullptr, "ivars->fIOStream != __null"},
          Check{ivars->fIsocInInterface == nullptr, "ivars->fIsocInInterface == __null"},
          Check{ivars->fIsocOutInterface == nullptr, "ivars->fIsocOutInterface == __null"},
          Check{!ivars->fAudioDMAStarted, "ivars->fAudioDMAStarted == false"},
          Check{ivars->fUACInterface != nullptr && ivars->fDriver != nullptr,
                "ivars->fUACInterface and ivars->fDriver"}}) {
        if (!check.holds) {
            ReportBooleanError(check.text);
            return kIOReturnError;
        }
    }
    IOUSBHostDevice* device = nullptr;
    if (ivars->fUACInterface->CopyDevice(&device) != kIOReturnSuccess) {
        return kIOReturnError;
    }
    OSSharedPtr<IOUSBHostDevice> usbDevice(device, OSNoRetain);
    uintptr_t iterator = 0;
    if (usbDevice->CreateInterfaceIterator(&iterator) != kIOReturnSuccess) {
        return kIOReturnError;
    }
    const IOUSBConfigurationDescriptor* configuration = usbDevice->CopyConfigurationDescriptor();
    OSSharedPtr<IOUSBHostPipe> inPipe;
    OSSharedPtr<IOUSBHostPipe> outPipe;
    bool selectFailed = false;
    // Ends when the iterator runs out or a selection fails; non-streaming interfaces are skipped.
    for (;;) {
        IOUSBHostInterface* raw = nullptr;
        if (usbDevice->CopyInterface(iterator, &raw) != kIOReturnSuccess || raw == nullptr) {
            break;
        }
        OSSharedPtr<IOUSBHostInterface> iface(raw, OSNoRetain);
        const IOUSBInterfaceDescriptor* ifd = iface->GetInterfaceDescriptor(configuration);
        if (!IsAudioStreamingInterface(ifd)) {
            continue;
        }
        const uint8_t number = ifd->bInterfaceNumber;
        // Only the first matching interface is claimed for each direction; later matches are
        // ignored once that pipe is set.
        if (!inPipe && number == inInterfaceNum) {
            IOUSBHostPipe* pipe = nullptr;
            if (claimStreamingInterface(iface.get(), configuration, uint8_t(inAlt), kIOUSBEndpointDirectionIn,
                                        &ivars->fIsocInInterface, &pipe, &selectFailed)) {
                inPipe.reset(pipe, OSNoRetain);
            }
        }
        if (!selectFailed && !outPipe && number == outInterfaceNum) {
            IOUSBHostPipe* pipe = nullptr;
            if (claimStreamingInterface(iface.get(), configuration, uint8_t(outAlt),
                                        kIOUSBEndpointDirectionOut, &ivars->fIsocOutInterface, &pipe,
                                        &selectFailed)) {
                outPipe.reset(pipe, OSNoRetain);
            }
        }
        if (selectFailed) {
            break;
        }
    }
    usbDevice->DestroyInterfaceIterator(iterator);
    if (configuration != nullptr) {
        IOUSBHostFreeDescriptor(configuration);
    }
    // Both pipes are needed; with only one, the one that was claimed is given back below.
    bool started = inPipe && outPipe;
    if (started) {
        DextLog("opened UAC isoc interfaces and pipes\n");
        started = ivars->fIOStream->Start(ivars->fIsocInInterface, inPipe.get(), inBytesPerFrame,
                                          outPipe.get(), outBytesPerFrame);
        if (!started) {
            DextLog("fIOStream->Start failed!");
            // A stream that failed to start is aborted before its interfaces are released.
            ivars->fIOStream->Abort();
        }
    }
    if (!started) {
        // A failed start gives back what it claimed, so the next one can succeed. The record
        // interface back at rest has ended the device's streaming headers: as after a stop, the
        // stream reads none until the client enables them again.
        releaseStreamingInterfaces();
        ivars->fIOStream->setStreamingHeadersEnabled(false, 0);
        return kIOReturnError;
    }
    // A failure here is only reported; streaming still counts as started.
    const kern_return_t stall = ivars->fDriver->RequireMaxBusStall(kStreamingBusStall);
    if (stall != kIOReturnSuccess) {
        ReportError(stall, "fDriver->RequireMaxBusStall(5000)");
    }
    ivars->fAudioDMAStarted = true;
    DextLog("succesfully set alternate and opened isoc pipes, isoc is running\n");
    return kIOReturnSuccess;
}

// Stops streaming if it is running, and returns success either way. It lifts the bus-stall
// requirement, clears the flag, aborts the stream, and only then returns the interfaces to
// alternate 0 and closes them. Streaming headers are turned off in the stream, as the comment in
// StartAudioDMA explains.
IOReturn com_vork_driver_tide_usb_provider::StopAudioDMA()
{
    if (!ivars->fAudioDMAStarted || ivars->fIOStream == nullptr) {
        return kIOReturnSuccess;
    }
    DextLog("Stopping Audio DMA\n");
    const kern_return_t stall = ivars->fDriver->RequireMaxBusStall(0);
    if (stall != kIOReturnSuccess) {
        ReportError(stall, "fDriver->RequireMaxBusStall(0)");
    }
    ivars->fAudioDMAStarted = false;
    ivars->fIOStream->Abort();
    releaseStreamingInterfaces();
    ivars->fIOStream->setStreamingHeadersEnabled(false, 0);
    return kIOReturnSuccess;
}

// Nothing to prepare for this device; it always reports success.
bool com_vork_driver_tide_usb_provider::HardwareInit()
{
    DextLog("HardwareInit");
    return true;
}

// Stops streaming and asserts that the flag is clear afterwards.
void com_vork_driver_tide_usb_provider::HardwareStop()
{
    StopAudioDMA();
    DextAssert(!ivars->fAudioDMAStarted, "not ivars->fAudioDMAStarted");
}
