/*
 * A fake of the kernel user-client service that the plug-in talks to. It publishes a registry
 * entry whose provider opens at most one connection per client type at a time, and each connection
 * answers struct-method calls, hands out the two shared request rings and records a notification
 * port. The connections and the test-facing FakeKernelService methods share one State through a
 * shared_ptr, guarded by fMutex. A test scripts the answers and then reads back the recorded calls
 * and control requests. Starting the run state builds a ScriptedStream over both rings, which the
 * test steps, and stopping it folds the stream's chase counts into the stored contract.
 */
#include "FakeKernelUserClient.h"

#include "Log.h"

#include <IOKit/platform/UserClient.h>
#include <IOKitTesting/Services.h>
#include <mach/mach.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace KorvanDeviceIO;

namespace PlugInTesting {

namespace {

constexpr const char* kControlInterfaceClass = "com_vork_driver_tide_control_interface";
// Selectors above this one are rejected as unsupported before the method table is indexed, and
// SizesOf depends on that bound.
constexpr uint32_t kLastSelector = kSetStreamingHeadersEnable;
// More names than this in either direction make GetNames fail instead of filling the response.
constexpr size_t kMaxChannelNames = kMaxDMAChannels;

// A request ring the fake shares with its clients, mapped here as well.
class Ring
{
public:
    // Backs the ring with an anonymous memfd of kRequestRingSizeBytes and maps it shared, so the
    // fake's view and any client mapping of the same fd see the same bytes. MFD_CLOEXEC keeps the
    // fd out of spawned child processes. When a step fails, fFd stays -1 or fBytes stays nullptr.
    Ring()
    {
        // The name appears in /proc/self/maps as "memfd:KorvanRequestRing", which mappings()
        // matches.
        fFd = memfd_create("KorvanRequestRing", MFD_CLOEXEC);
        if (fFd >= 0 && ftruncate(fFd, off_t(kRequestRingSizeBytes)) == 0) {
            void* mapping = mmap(nullptr, kRequestRingSizeBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fFd, 0);
            fBytes = mapping == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapping);
        }
    }

    // Releases only what the constructor obtained, unmapping before closing the fd.
    ~Ring()
    {
        if (fBytes != nullptr) {
            munmap(fBytes, kRequestRingSizeBytes);
        }
        if (fFd >= 0) {
            close(fFd);
        }
    }

    // Copies would unmap and close the same mapping and fd twice, so copying is deleted.
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    int fd() const { return fFd; }
    uint8_t* bytes() const { return fBytes; }

    // The process's mappings of the ring's memory, the fake's own included.
    int mappings() const
    {
        struct stat status = {};
        if (fFd < 0 || fstat(fFd, &status) != 0) {
            return 0;
        }
        std::ifstream maps("/proc/self/maps");
        // The spaces on both sides keep inode 12 from matching 123 or 412.
        const std::string inode = " " + std::to_string(status.st_ino) + " ";
        int count = 0;
        for (std::string line; std::getline(maps, line);) {
            if (line.find(inode) != std::string::npos &&
                line.find("memfd:KorvanRequestRing") != std::string::npos) {
                ++count;
            }
        }
        return count;
    }

private:
    int fFd = -1;
    uint8_t* fBytes = nullptr;
};

// Indexes the kernel method table directly, so the selector must already be checked against
// kLastSelector, as callStructMethod does.
const MethodSizes& SizesOf(uint32_t selector)
{
    return kKernelMethods[selector];
}

// Copies a T out of a raw buffer with memcpy, which works for any alignment of the buffer. The
// caller must know that the buffer holds sizeof(T) bytes; callStructMethod checks the sizes
// against the method table first.
template <typename T>
T Read(const void* input)
{
    T value;
    std::memcpy(&value, input, sizeof(value));
    return value;
}

// The output counterpart of Read, with the same size precondition on the output buffer.
template <typename T>
void Write(void* output, const T& value)
{
    std::memcpy(output, &value, sizeof(value));
}

} // namespace

// Shared through shared_ptr by the service, its Provider and every Connection, so a connection the
// client still holds keeps this alive after the FakeKernelService is gone. All fields are under
// fMutex except the captured output.
struct FakeKernelService::State
{
    mutable std::mutex fMutex;
    bool fTerminated = false;
    bool fDeviceAttached = true;
    // When set, sharedMemory reports a length of 0 instead of the ring size.
    bool fZeroLengthMemory = false;
    bool fCurGetsFail = false;
    // Empty makes both streaming-header selectors answer unsupported.
    std::optional<uint8_t> fHeaderVersion;
    // One entry per ring, indexed by memoryType minus kInputRingMemoryType. Short halves the
    // reported length and Fails answers no memory.
    std::array<Mapping, 2> fMappings{Mapping::Whole, Mapping::Whole};
    std::array<int, 2> fMapCounts{0, 0};
    DeviceInfoRequest fIdentity = {};
    // Keyed by entity and control selector. A set request stores its bytes here and a later get
    // reads them back.
    std::map<std::pair<uint8_t, uint8_t>, std::vector<uint8_t>> fCurValues;
    // Keyed by the low byte of the request, the value and the index, so requests that differ only
    // in their high byte share an entry.
    std::map<std::array<uint16_t, 3>, std::vector<uint8_t>> fVendorValues;
    // A nonzero value fails every start with this status and leaves the run state as it was.
    uint32_t fStartResult = 0;
    uint32_t fRunState = 0;
    // Every start request is recorded, including those that fail.
    std::vector<USBAudioRunStateRequest> fRunStarts;
    int fRunStops = 0;
    std::vector<uint8_t> fDescriptors;
    std::vector<std::string> fInputNames;
    std::vector<std::string> fOutputNames;
    std::vector<MethodCall> fCalls;
    std::vector<ControlRequest> fControlRequests;
    // Counted per client type. open refuses a type whose count is above zero, and close lowers the
    // count once.
    std::map<uint32_t, int> fOpenCounts;
    // Weak, so the fake never keeps a closed-off connection alive. Expired entries are skipped
    // rather than removed.
    std::vector<std::weak_ptr<Connection>> fConnections;
    // Created lazily by RingLocked; index 0 is the input ring and index 1 the output ring.
    std::array<std::unique_ptr<Ring>, 2> fRings;
    std::optional<StreamFormat> fStreamFormat;
    // The thread that started the stepped stream, and how many waits it had armed on the clock then.
    std::thread::id fRunStarter;
    uint64_t fRunStarterWaits = 0;
    // Written by the stream's thread, which never takes fMutex.
    std::mutex fCaptureMutex;
    std::vector<uint8_t> fCapturedOutput;
    // Shared with a test that steps it, outside the mutex.
    std::shared_ptr<ScriptedStream> fStream;
    ChaseContract fContract;

    // What the driver extension found so far, over every stream.
    ChaseContract ContractLocked() const
    {
        ChaseContract contract = fContract;
        if (fStream) {
            const ChaseContract current = fStream->Contract();
            contract.fBlocksChecked += current.fBlocksChecked;
            contract.fForeignWrites += current.fForeignWrites;
            contract.fMissingLengths += current.fMissingLengths;
        }
        return contract;
    }

    // Stores the summed counts before the stream is dropped, so they survive it. End is called
    // first, so a test that still holds its own pointer to the stream sees it ended.
    void EndStreamLocked()
    {
        fContract = ContractLocked();
        if (fStream) {
            fStream->End();
        }
        fStream.reset();
    }

    // Does nothing until setStreaming has given a format. The input channel count comes from the
    // request: 8 bytes per input frame at 4 bytes per sample gives 2 channels, and 0 bytes per
    // sample gives 0 instead of a division. The starting thread and its count of armed waits are
    // kept so that runStarterWaitsOnClock can later tell whether that thread armed another wait.
    void StartStreamLocked(const USBAudioRunStateRequest& request)
    {
        if (!fStreamFormat) {
            return;
        }
        StreamFormat format = *fStreamFormat;
        if (format.fSteppedClock != nullptr) {
            fRunStarter = std::this_thread::get_id();
            fRunStarterWaits = format.fSteppedClock->waitsArmedBy(fRunStarter);
        }
        format.fInputChannels =
            format.fBytesPerSample == 0 ? 0 : request.fInBytesPerFrame / format.fBytesPerSample;
        format.fOutputBytesPerFrame = request.fOutBytesPerFrame;
        // RingLocked creates either ring here if no client has asked for it yet.
        fStream = std::make_shared<ScriptedStream>(
            reinterpret_cast<USBRequestBlock*>(RingLocked(kInputRingMemoryType).bytes()),
            reinterpret_cast<USBRequestBlock*>(RingLocked(kOutputRingMemoryType).bytes()), format,
            [this](const uint8_t* bytes, std::size_t size) {
                std::lock_guard<std::mutex> lock(fCaptureMutex);
                fCapturedOutput.insert(fCapturedOutput.end(), bytes, bytes + size);
            });
    }

    // memoryType must be kInputRingMemoryType or the type right after it, because the index is the
    // offset between them. The caller holds fMutex.
    Ring& RingLocked(uint32_t memoryType)
    {
        std::unique_ptr<Ring>& ring = fRings[memoryType - kInputRingMemoryType];
        if (!ring) {
            ring = std::make_unique<Ring>();
        }
        return *ring;
    }
};

namespace {

// Copies the pointer under the mutex and lets go of the lock. The stream call that follows then
// runs without fMutex held, and it keeps the stream alive even if a stop resets State's pointer
// meanwhile.
std::shared_ptr<ScriptedStream> CurrentStream(FakeKernelService::State& state)
{
    std::lock_guard<std::mutex> lock(state.fMutex);
    return state.fStream;
}

} // namespace

class FakeKernelService::Connection : public IOKitPlatform::UserClientConnection
{
public:
    Connection(std::shared_ptr<State> state, uint32_t type) : fState(std::move(state)), fType(type) {}

    // Records every call first, including rejected ones, together with the caller's output
    // capacity. The checks then run in this order: an unknown selector is unsupported, any size
    // mismatch is a bad argument, the header selectors are answered, and a detached device fails
    // everything else with a status.
    IOReturn callStructMethod(uint32_t selector, const void* input, size_t inputSize, void* output,
                              size_t* outputSize) override
    {
        // Read before locking. With no size pointer the capacity is 0, which matches only methods
        // that have no output.
        const size_t capacity = outputSize != nullptr ? *outputSize : 0;
        std::lock_guard<std::mutex> lock(fState->fMutex);
        const auto* bytes = static_cast<const uint8_t*>(input);
        fState->fCalls.push_back(
            {fType, selector,
             bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + inputSize) : std::vector<uint8_t>{},
             capacity});
        if (selector > kLastSelector) {
            return kIOReturnUnsupported;
        }
        const MethodSizes& sizes = SizesOf(selector);
        // The sizes must match the table exactly; a larger buffer is rejected too.
        if (inputSize != sizes.fInputBytes || capacity != sizes.fOutputBytes ||
            (sizes.fInputBytes != 0 && input == nullptr) || (sizes.fOutputBytes != 0 && output == nullptr)) {
            return kIOReturnBadArgument;
        }
        // Answered before the attach check, so these two selectors still work after detachDevice.
        // The enable selector succeeds but changes nothing.
        if (selector == kGetStreamingHeadersSupportedVersion || selector == kSetStreamingHeadersEnable) {
            if (!fState->fHeaderVersion) {
                return kIOReturnUnsupported;
            }
            if (selector == kGetStreamingHeadersSupportedVersion) {
                Write(output, StreamingHeadersResponse{0, *fState->fHeaderVersion, {}});
            }
            return kIOReturnSuccess;
        }
        if (!fState->fDeviceAttached) {
            return WithStatus(selector, output, kIOReturnError);
        }
        return Serve(selector, input, output);
    }

    // The fd is handed over unmapped and the client maps it itself. The ring is created on first
    // request. Short is applied last, so it overrides the zero-length flag.
    IOReturn sharedMemory(uint32_t memoryType, IOKitPlatform::SharedMemory* memory) override
    {
        if (memoryType != kInputRingMemoryType && memoryType != kOutputRingMemoryType) {
            return kIOReturnBadArgument;
        }
        std::lock_guard<std::mutex> lock(fState->fMutex);
        if (!fState->fDeviceAttached) {
            return kIOReturnNotAttached;
        }
        const Ring& ring = fState->RingLocked(memoryType);
        const Mapping mapping = fState->fMappings[memoryType - kInputRingMemoryType];
        if (ring.fd() < 0 || mapping == Mapping::Fails) {
            return kIOReturnNoMemory;
        }
        memory->fd = ring.fd();
        memory->length = fState->fZeroLengthMemory ? 0 : kRequestRingSizeBytes;
        if (mapping == Mapping::Short) {
            memory->length = kRequestRingSizeBytes / 2;
        }
        return kIOReturnSuccess;
    }

    // A later registration replaces the earlier one. The reference is truncated to 32 bits.
    IOReturn registerNotificationPort(mach_port_t port, uint32_t, uintptr_t reference) override
    {
        std::lock_guard<std::mutex> lock(fState->fMutex);
        fPort = port;
        fReference = uint32_t(reference);
        return kIOReturnSuccess;
    }

    // A second close does nothing, so the open count drops only once. The connection stays in
    // fConnections, but PortLocked then reports no port, so it gets no more notifications.
    void close() override
    {
        std::lock_guard<std::mutex> lock(fState->fMutex);
        if (!fClosed) {
            fClosed = true;
            --fState->fOpenCounts[fType];
        }
    }

    // The port to send to, and the reference; port 0 when none is registered. Under the state's
    // mutex.
    std::pair<mach_port_t, uint32_t> PortLocked() const
    {
        return fClosed ? std::pair<mach_port_t, uint32_t>{0, 0} : std::pair{fPort, fReference};
    }

private:
    // A failure that also has a status field to carry it.
    static IOReturn WithStatus(uint32_t selector, void* output, IOReturn result)
    {
        if (selector == kSetProperty || selector == kSetUSBAudioRunState) {
            Write(output, ErrorResult{uint32_t(result)});
        } else if (selector == kGetProperty) {
            Write(output, GetPropertyResult{uint32_t(result), 0});
        }
        return result;
    }

    // Every selector not listed here that passed the earlier checks falls to GetNames.
    // kSetProperty always fails with a bad argument.
    IOReturn Serve(uint32_t selector, const void* input, void* output)
    {
        switch (selector) {
        case kGetDeviceInfo:
            Write(output, fState->fIdentity);
            return kIOReturnSuccess;
        case kSetProperty:
            return WithStatus(selector, output, kIOReturnBadArgument);
        case kGetProperty:
            Write(output, GetPropertyResult{0, PropertyValue(Read<GetPropertyRequest>(input).fProperty)});
            return kIOReturnSuccess;
        case kSendUACControlRequest:
            return SendUAC(Read<USBUACControlRequest>(input), output);
        case kSendVendorControlRequest:
            return SendVendor(Read<USBVendorControlRequest>(input), output);
        case kSetUSBAudioRunState:
            return SetRunState(Read<USBAudioRunStateRequest>(input), output);
        case kGetUSBConfig1Descriptors:
            return GetDescriptors(output);
        default:
            return GetNames(output);
        }
    }

    // Rejects data longer than kControlDataBytes. A set stores its bytes and echoes their length
    // back. A get returns the stored bytes, cut to the requested length: 2 stored bytes with 4
    // requested gives a length of 2. A key that was never set reads back as empty.
    IOReturn SendUAC(const USBUACControlRequest& request, void* output)
    {
        if (request.fLength > kControlDataBytes) {
            return kIOReturnBadArgument;
        }
        USBControlResponse response = {};
        const auto key = std::pair{request.fEntityID, request.fControlSelector};
        // The log uses the USB layout: selector 2 and entity 5 are recorded as value 0x0200 and
        // index 0x0500.
        const uint16_t value = uint16_t(request.fControlSelector << 8);
        const uint16_t index = uint16_t(request.fEntityID << 8);
        if (IsSetRequest(request)) {
            fState->fCurValues[key].assign(request.fData, request.fData + request.fLength);
            fState->fControlRequests.push_back({UACRequestType(request),
                                                kUACRequestCur,
                                                value,
                                                index,
                                                {request.fData, request.fData + request.fLength}});
            response.fLength = request.fLength;
        } else if (fState->fCurGetsFail) {
            fState->fControlRequests.push_back({UACRequestType(request), kUACRequestCur, value, index, {}});
            return kIOReturnError;
        } else {
            const std::vector<uint8_t>& current = fState->fCurValues[key];
            response.fLength = uint8_t(std::min<size_t>(current.size(), request.fLength));
            std::copy_n(current.begin(), response.fLength, response.fData);
            fState->fControlRequests.push_back({UACRequestType(request), kUACRequestCur, value, index, {}});
        }
        Write(output, response);
        return kIOReturnSuccess;
    }

    // fType indexes kVendorRequestTypes. Even types write to the device and odd types read from
    // it, so type 2 stores bytes and type 3 reads them back. Reads cut the stored bytes to the
    // requested length, as in SendUAC.
    IOReturn SendVendor(const USBVendorControlRequest& request, void* output)
    {
        if (request.fType >= kVendorRequestTypeCount || request.fLength > kControlDataBytes) {
            return kIOReturnBadArgument;
        }
        const uint8_t requestType = kVendorRequestTypes[request.fType];
        const bool toDevice = (request.fType % 2) == 0;
        const std::array<uint16_t, 3> key = {uint16_t(request.fRequest & 0xFF), uint16_t(request.fValue),
                                             uint16_t(request.fIndex)};
        USBControlResponse response = {};
        if (toDevice) {
            fState->fVendorValues[key].assign(request.fData, request.fData + request.fLength);
            fState->fControlRequests.push_back({requestType,
                                                uint8_t(key[0]),
                                                key[1],
                                                key[2],
                                                {request.fData, request.fData + request.fLength}});
            response.fLength = uint8_t(request.fLength);
        } else {
            const std::vector<uint8_t>& stored = fState->fVendorValues[key];
            response.fLength = uint8_t(std::min<size_t>(stored.size(), request.fLength));
            std::copy_n(stored.begin(), response.fLength, response.fData);
            fState->fControlRequests.push_back({requestType, uint8_t(key[0]), key[1], key[2], {}});
        }
        Write(output, response);
        return kIOReturnSuccess;
    }

    // Only the audio client type may change the run state. A request acts only when it crosses
    // between zero and nonzero. Starting while already running, or switching from one nonzero
    // state to another, just writes status 0 and records nothing.
    IOReturn SetRunState(const USBAudioRunStateRequest& request, void* output)
    {
        if (fType != kAudioClientType) {
            return WithStatus(kSetUSBAudioRunState, output, kIOReturnError);
        }
        ErrorResult status = {0};
        IOReturn result = kIOReturnSuccess;
        if ((request.fRunState != 0) != (fState->fRunState != 0)) {
            if (request.fRunState != 0) {
                fState->fRunStarts.push_back(request);
                status.fStatus = fState->fStartResult;
                if (status.fStatus == 0) {
                    fState->fRunState = request.fRunState;
                    fState->StartStreamLocked(request);
                } else {
                    result = kIOReturnError;
                }
            } else {
                fState->fRunState = 0;
                ++fState->fRunStops;
                fState->EndStreamLocked();
            }
        }
        Write(output, status);
        return result;
    }

    // The descriptors must be strictly shorter than kDescriptorBytes; a set that exactly fills the
    // buffer fails with no memory.
    IOReturn GetDescriptors(void* output)
    {
        if (fState->fDescriptors.size() >= kDescriptorBytes) {
            return kIOReturnNoMemory;
        }
        USBDescriptors descriptors = {};
        descriptors.fLength = uint32_t(fState->fDescriptors.size());
        std::copy(fState->fDescriptors.begin(), fState->fDescriptors.end(), descriptors.fData);
        Write(output, descriptors);
        return kIOReturnSuccess;
    }

    // Unnamed slots stay zeroed in the response, because it is value-initialized before the names
    // are written.
    IOReturn GetNames(void* output)
    {
        if (fState->fInputNames.size() > kMaxChannelNames || fState->fOutputNames.size() > kMaxChannelNames) {
            return kIOReturnError;
        }
        ChannelNamesResponse response = {};
        for (size_t index = 0; index < fState->fInputNames.size(); ++index) {
            WriteNameField(response.fInNames[index], fState->fInputNames[index]);
        }
        for (size_t index = 0; index < fState->fOutputNames.size(); ++index) {
            WriteNameField(response.fOutNames[index], fState->fOutputNames[index]);
        }
        Write(output, response);
        return kIOReturnSuccess;
    }

    std::shared_ptr<State> fState;
    const uint32_t fType;
    mach_port_t fPort = 0;
    uint32_t fReference = 0;
    // Set by the first close. PortLocked reads it to stop sending to this connection.
    bool fClosed = false;
};

namespace {

// Refuses an unknown client type, a second open of a type that is already open, and any open after
// terminate.
class Provider : public IOKitPlatform::UserClientProvider
{
public:
    explicit Provider(std::shared_ptr<FakeKernelService::State> state) : fState(std::move(state)) {}

    IOReturn open(uint32_t type, std::shared_ptr<IOKitPlatform::UserClientConnection>* connection) override
    {
        std::lock_guard<std::mutex> lock(fState->fMutex);
        if ((type != kAudioClientType && type != kTestClientType) || fState->fOpenCounts[type] > 0 ||
            fState->fTerminated) {
            return kIOReturnUnsupported;
        }
        // The client gets the only strong reference. The State keeps just a weak one for sending
        // notifications.
        auto opened = std::make_shared<FakeKernelService::Connection>(fState, type);
        fState->fConnections.push_back(opened);
        ++fState->fOpenCounts[type];
        *connection = opened;
        return kIOReturnSuccess;
    }

private:
    std::shared_ptr<FakeKernelService::State> fState;
};

// Returns an owned string, which the caller must release, as setUID does.
CFStringRef CreateString(const std::string& text)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
}

// Sends one message to each port, without waiting on a full queue: a notification that does not
// fit is lost, as a timed-out kernel send is.
void SendToPorts(const std::vector<mach_port_t>& ports, std::vector<uint8_t> message)
{
    for (mach_port_t port : ports) {
        // The same buffer is rewritten for each port. COPY_SEND leaves the fake's send right in
        // place, and there is no reply port.
        auto* header = reinterpret_cast<mach_msg_header_t*>(message.data());
        header->msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
        header->msgh_size = mach_msg_size_t(message.size());
        header->msgh_remote_port = port;
        header->msgh_local_port = MACH_PORT_NULL;
        header->msgh_id = 0;
        // The result is ignored, so a full queue or a dead port only loses that one message.
        mach_msg(header, MACH_SEND_MSG | MACH_SEND_TIMEOUT, mach_msg_size_t(message.size()), 0,
                 MACH_PORT_NULL, 0, MACH_PORT_NULL);
    }
}

} // namespace

// With BeforePublish the UID property is set before the entry exists for clients; otherwise the
// test calls setUID later. The identity strings are copied with room left for a terminator, and
// fIdentity starts zeroed, so they always end in zero.
FakeKernelService::FakeKernelService(std::string uid, UIDOrder order)
    : fUID(std::move(uid)), fOrder(order), fState(std::make_shared<State>())
{
    fEntry = IOKitPlatform::RegistryEntry::create(
        {kControlInterfaceClass, "com_vork_driver_tide_base_interface", "IOService"});
    fEntry->setUserClientProvider(std::make_shared<Provider>(fState));
    if (fOrder == UIDOrder::BeforePublish) {
        setUID();
    }
    std::strncpy(fState->fIdentity.fUID, fUID.c_str(), sizeof(fState->fIdentity.fUID) - 1);
    std::strncpy(fState->fIdentity.fProductName, "Tenor", sizeof(fState->fIdentity.fProductName) - 1);
}

// Connections the client still holds keep the State alive after this, but terminate blocks any new
// opens.
FakeKernelService::~FakeKernelService()
{
    terminate();
}

void FakeKernelService::publish()
{
    fEntry->registerService();
}

void FakeKernelService::setUID()
{
    CFStringRef uid = CreateString(fUID);
    fEntry->setProperty(CFSTR("com_vork_driver_tide_device_UID"), uid);
    CFRelease(uid);
}

// The flag is set under the lock before the registry entry goes, so no open can slip in
// afterwards. Connections that are already open are not closed.
void FakeKernelService::terminate()
{
    {
        std::lock_guard<std::mutex> lock(fState->fMutex);
        fState->fTerminated = true;
    }
    fEntry->terminate();
}

io_service_t FakeKernelService::copyHandle() const
{
    return IOKitTesting::copyHandle(fEntry);
}

void FakeKernelService::setIdentity(const DeviceInfoRequest& identity)
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    fState->fIdentity = identity;
}

ChaseContract FakeKernelService::chaseContract() const
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    return fState->ContractLocked();
}

std::vector<uint8_t> FakeKernelService::capturedOutput() const
{
    std::lock_guard<std::mutex> lock(fState->fCaptureMutex);
    return fState->fCapturedOutput;
}

void FakeKernelService::setStreaming(const StreamFormat& format)
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    fState->fStreamFormat = format;
}

// Takes a fresh snapshot for each packet and steps without holding fMutex. With no stream, only
// the stepped clock moves, one microframe per packet, so time still passes.
void FakeKernelService::advance(uint64_t packets)
{
    for (uint64_t packet = 0; packet < packets; ++packet) {
        std::shared_ptr<ScriptedStream> stream;
        DarwinTesting::ManualClock* clock = nullptr;
        {
            std::lock_guard<std::mutex> lock(fState->fMutex);
            stream = fState->fStream;
            clock = fState->fStreamFormat ? fState->fStreamFormat->fSteppedClock : nullptr;
        }
        if (stream) {
            stream->Advance(1);
        } else if (clock != nullptr) {
            clock->advance(std::chrono::nanoseconds(ScriptedStream::kMicroframeNs));
        }
    }
}

void FakeKernelService::completeRequest()
{
    if (const std::shared_ptr<ScriptedStream> stream = CurrentStream(*fState)) {
        stream->CompleteRequest();
    }
}

void FakeKernelService::stopWriting()
{
    if (const std::shared_ptr<ScriptedStream> stream = CurrentStream(*fState)) {
        stream->StopWriting();
    }
}

void FakeKernelService::waitForPacketsDue(uint64_t hostTime)
{
    if (const std::shared_ptr<ScriptedStream> stream = CurrentStream(*fState)) {
        stream->WaitForPacketsDue(hostTime);
    }
}

void FakeKernelService::outputWriteBegins()
{
    if (const std::shared_ptr<ScriptedStream> stream = CurrentStream(*fState)) {
        stream->OutputWriteBegins();
    }
}

void FakeKernelService::outputWrittenThrough(uint64_t hostTime)
{
    if (const std::shared_ptr<ScriptedStream> stream = CurrentStream(*fState)) {
        stream->OutputWrittenThrough(hostTime);
    }
}

void FakeKernelService::setStreamingHeadersVersion(std::optional<uint8_t> version)
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    fState->fHeaderVersion = version;
}

void FakeKernelService::setMapping(uint32_t memoryType, Mapping mapping)
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    fState->fMappings[memoryType - kInputRingMemoryType] = mapping;
}

// Subtracts the fake's own mapping, so only the clients' mappings are counted. The ring is created
// if nobody has asked for it yet.
int FakeKernelService::clientMappings(uint32_t memoryType) const
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    const Ring& ring = fState->RingLocked(memoryType);
    return ring.mappings() - (ring.bytes() != nullptr ? 1 : 0);
}

void FakeKernelService::setCurGetsFail(bool fail)
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    fState->fCurGetsFail = fail;
}

void FakeKernelService::setCurValue(uint8_t entity, uint8_t selector, std::vector<uint8_t> value)
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    fState->fCurValues[{entity, selector}] = std::move(value);
}

void FakeKernelService::setVendorValue(uint8_t request, uint16_t value, uint16_t index,
                                       std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    fState->fVendorValues[{request, value, index}] = std::move(bytes);
}

void FakeKernelService::setRunStateStartResult(uint32_t result)
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    fState->fStartResult = result;
}

void FakeKernelService::setDescriptors(std::vector<uint8_t> descriptors)
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    fState->fDescriptors = std::move(descriptors);
}

void FakeKernelService::setChannelNames(std::vector<std::string> inputs, std::vector<std::string> outputs)
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    fState->fInputNames = std::move(inputs);
    fState->fOutputNames = std::move(outputs);
}

void FakeKernelService::setZeroLengthMemory(bool zeroLength)
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    fState->fZeroLengthMemory = zeroLength;
}

void FakeKernelService::detachDevice()
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    fState->fDeviceAttached = false;
}

// Collects the ports under the lock and sends after letting it go. When several connections have
// ports, the reference of the last one is used for all of them. Data longer than
// kMaxNotificationDataBytes is logged and dropped.
void FakeKernelService::NotifyUserClient(uint32_t type, const void* bytes, uint32_t length)
{
    std::vector<mach_port_t> ports;
    uint32_t reference = 0;
    bool driverExtension = false;
    {
        std::lock_guard<std::mutex> lock(fState->fMutex);
        driverExtension = fState->fStreamFormat && fState->fStreamFormat->fDriverExtension;
        for (const auto& weak : fState->fConnections) {
            if (const auto connection = weak.lock()) {
                const auto [port, portReference] = connection->PortLocked();
                if (port != 0) {
                    ports.push_back(port);
                    reference = portReference;
                }
            }
        }
    }
    if (ports.empty() || length > kMaxNotificationDataBytes) {
        TIDE_LOG(Log::Info, "KorvanUserClient::NotifyUserClient NOT SENT\n");
        return;
    }
    // The record has a fixed size and starts zeroed, so the data past length stays zero.
    std::vector<uint8_t> message(sizeof(NotificationRecord), 0);
    auto* record = reinterpret_cast<NotificationRecord*>(message.data());
    // A driver extension's record holds zeros before its type; the message header is the transport's.
    record->fReference = driverExtension ? 0 : reference;
    record->fType = type;
    record->fLength = length;
    std::memcpy(record->fData, bytes, length);
    SendToPorts(ports, std::move(message));
}

// The test's bytes go out as they are, except that SendToPorts overwrites the header fields. A
// message shorter than a header is padded with zeros: 4 bytes become a zero-filled header with
// those 4 bytes at its start.
void FakeKernelService::sendRaw(const void* bytes, size_t size)
{
    std::vector<mach_port_t> ports;
    {
        std::lock_guard<std::mutex> lock(fState->fMutex);
        for (const auto& weak : fState->fConnections) {
            if (const auto connection = weak.lock()) {
                if (const mach_port_t port = connection->PortLocked().first) {
                    ports.push_back(port);
                }
            }
        }
    }
    // mach_msg needs room for its header; the bytes after it are the test's.
    std::vector<uint8_t> message(std::max(size, sizeof(mach_msg_header_t)), 0);
    std::memcpy(message.data(), bytes, size);
    SendToPorts(ports, std::move(message));
}

std::vector<MethodCall> FakeKernelService::calls() const
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    return fState->fCalls;
}

std::vector<ControlRequest> FakeKernelService::controlRequests() const
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    return fState->fControlRequests;
}

uint32_t FakeKernelService::runState() const
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    return fState->fRunState;
}

// True only once the thread that started the stream has armed more waits on the stepped clock than
// it had armed at that start.
bool FakeKernelService::runStarterWaitsOnClock() const
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    const DarwinTesting::ManualClock* clock =
        fState->fStreamFormat ? fState->fStreamFormat->fSteppedClock : nullptr;
    return clock != nullptr && clock->waitsArmedBy(fState->fRunStarter) > fState->fRunStarterWaits;
}

std::vector<USBAudioRunStateRequest> FakeKernelService::runStarts() const
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    return fState->fRunStarts;
}

int FakeKernelService::runStops() const
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    return fState->fRunStops;
}

// Uses find instead of operator[], so a const call does not insert a zero entry.
int FakeKernelService::openCount(uint32_t clientType) const
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    const auto found = fState->fOpenCounts.find(clientType);
    return found == fState->fOpenCounts.end() ? 0 : found->second;
}

// Creates the ring if needed. The returned pointer stays usable after the lock is released, for as
// long as the State keeps the ring.
uint8_t* FakeKernelService::ring(uint32_t memoryType)
{
    std::lock_guard<std::mutex> lock(fState->fMutex);
    return fState->RingLocked(memoryType).bytes();
}

} // namespace PlugInTesting
