/*
 * Toy drivers for the DriverKit tests, registered with the platform as classes and matching
 * personalities once per process. Each toy adds entries to a shared Log as it starts, stops or
 * changes power, and publishes itself through an atomic global only while started. EchoToy opens
 * its interface, keeps a ring buffer that its client maps, and answers two external methods
 * through EchoToyClient, which records the forms struct arguments came in. KorvanToy keeps
 * interrupt reads queued and streams isochronous input and output on its "Bus" queue; each
 * transfer is a Slot found again from its action's reference.
 */
#include "ToyDrivers.h"

#include <DriverKit/platform/Drivers.h>

#include <cstring>
#include <mutex>

namespace ToyDrivers {

namespace {

// Set as the last step of a successful Start and cleared first thing in Stop; read by echoToy()
// and korvanToy().
std::atomic<EchoToy*> gEchoToy{nullptr};
std::atomic<KorvanToy*> gKorvanToy{nullptr};
// Guards gLastCall between the client's method calls and the tests reading it.
std::mutex gCallLock;
CallRecord gLastCall;

// Size of the echo toy's ring; Start marks its first and last bytes.
constexpr uint64_t kRingBytes = 11'550'080;
// Transfers kept queued per pipe, and isochronous frames in each transfer.
constexpr uint32_t kSlots = 8;
constexpr uint32_t kEntries = 8;

// Logs and refuses to start, without starting the base service.
class FailingEchoToy : public IOService
{
public:
    kern_return_t Start(IOService*) override
    {
        log().add("FailingEchoToy start");
        return kIOReturnError;
    }
};

class LowEchoToy : public IOService
{
public:
    kern_return_t Start(IOService* provider) override
    {
        log().add("LowEchoToy start");
        return IOService::Start(provider);
    }
};

class EchoToyClient : public IOUserClient
{
public:
    kern_return_t Start(IOService* provider) override
    {
        // Null when the provider is not an EchoToy; CopyClientMemoryForType then refuses every
        // request.
        fProvider = OSDynamicCast(EchoToy, provider);
        log().add("EchoToyClient start");
        return IOUserClient::Start(provider);
    }

    kern_return_t Stop(IOService* provider) override
    {
        log().add("EchoToyClient stop");
        return IOUserClient::Stop(provider);
    }

    kern_return_t ExternalMethod(uint64_t selector, IOUserClientMethodArguments* arguments,
                                 const IOUserClientMethodDispatch* dispatch, OSObject* target,
                                 void* reference) override
    {
        // Selector 1 records the struct arguments; selector 2 completes an async call at once with
        // the values 7 and 8, only when a completion came; anything else goes to the base
        // dispatch.
        if (selector == 1) {
            record(arguments);
            return kIOReturnSuccess;
        }
        if (selector == 2 && arguments->completion != nullptr) {
            const uint64_t values[2] = {7, 8};
            AsyncCompletion(arguments->completion, kIOReturnSuccess, values, 2);
            return kIOReturnSuccess;
        }
        return IOUserClient::ExternalMethod(selector, arguments, dispatch, target, reference);
    }

    kern_return_t CopyClientMemoryForType(uint64_t type, uint64_t* options,
                                          IOMemoryDescriptor** memory) override
    {
        // Only memory type 1, and only while the provider still holds its ring, so after dropRing
        // the request fails.
        if (type != 1 || fProvider == nullptr || fProvider->ring() == nullptr) {
            return kIOReturnBadArgument;
        }
        *options = 0;
        // The reference handed out is retained for the caller, separate from the toy's own.
        fProvider->ring()->retain();
        *memory = fProvider->ring();
        return kIOReturnSuccess;
    }

private:
    // Notes the forms the arguments came in, and fills the output: more than it can hold when it is
    // data (the platform copies what fits), all of it when it is a descriptor.
    static void record(IOUserClientMethodArguments* arguments)
    {
        // Stays "none" with length 0 for a direction that came with neither data nor a descriptor.
        CallRecord call{"none", 0, "none", 0};
        if (arguments->structureInput != nullptr) {
            call.input = "data";
            call.inputLength = arguments->structureInput->getLength();
        } else if (arguments->structureInputDescriptor != nullptr) {
            call.input = "descriptor";
            arguments->structureInputDescriptor->GetLength(&call.inputLength);
        }
        if (arguments->structureOutput != nullptr) {
            call.output = "data";
            // Example: a maximum of 16 appends 26 bytes of 0xC3, ten more than the output can
            // hold.
            call.outputLength = arguments->structureOutputMaximumSize;
            std::vector<uint8_t> bytes(call.outputLength + 10, 0xC3);
            arguments->structureOutput->appendBytes(bytes.data(), bytes.size());
        } else if (arguments->structureOutputDescriptor != nullptr) {
            call.output = "descriptor";
            arguments->structureOutputDescriptor->GetLength(&call.outputLength);
            IOMemoryMap* map = nullptr;
            // Maps the whole descriptor and fills it; if mapping fails, the length is still
            // recorded but nothing is written.
            if (arguments->structureOutputDescriptor->CreateMapping(0, 0, 0, 0, 0, &map) ==
                kIOReturnSuccess) {
                std::memset(reinterpret_cast<void*>(map->GetAddress()), 0xC3, map->GetLength());
                map->release();
            }
        }
        std::lock_guard lock(gCallLock);
        gLastCall = call;
    }

    EchoToy* fProvider = nullptr;
};

// Factory handed to registerDriver for each class name.
template <typename T>
OSObject* make()
{
    return new T;
}

// Builds one matching personality: provider class, user class, probe score, each key as a 32-bit
// number, and, when clientClass is given, a nested UserClientProperties naming the client's class.
// The caller owns the returned dictionary.
OSDictionary* personality(const char* provider, const char* userClass, uint32_t score,
                          std::vector<std::pair<const char*, uint32_t>> keys,
                          const char* clientClass = nullptr)
{
    OSDictionary* dictionary = OSDictionary::withCapacity(8);
    auto setString = [](OSDictionary* d, const char* key, const char* value) {
        // OSNoRetain adopts the creation reference, so the local pointer's release at scope end
        // leaves only the dictionary's own reference.
        OSSharedPtr<OSString> string(OSString::withCString(value), OSNoRetain);
        d->setObject(key, string.get());
    };
    auto setNumber = [](OSDictionary* d, const char* key, uint64_t value) {
        OSSharedPtr<OSNumber> number(OSNumber::withNumber(value, 32), OSNoRetain);
        d->setObject(key, number.get());
    };
    setString(dictionary, "IOProviderClass", provider);
    setString(dictionary, "IOUserClass", userClass);
    setNumber(dictionary, "IOProbeScore", score);
    for (const auto& [key, value] : keys) {
        setNumber(dictionary, key, value);
    }
    if (clientClass != nullptr) {
        OSSharedPtr<OSDictionary> client(OSDictionary::withCapacity(1), OSNoRetain);
        setString(client.get(), "IOUserClass", clientClass);
        dictionary->setObject("UserClientProperties", client.get());
    }
    return dictionary;
}

} // namespace

void Log::add(std::string entry)
{
    std::lock_guard lock(fLock);
    fEntries.push_back(std::move(entry));
    // Wakes every waitFor so each checks for its entry again.
    fChanged.notify_all();
}

std::vector<std::string> Log::entries()
{
    std::lock_guard lock(fLock);
    return fEntries;
}

void Log::waitFor(const std::string& entry)
{
    std::unique_lock lock(fLock);
    // Matches an entry anywhere in the log, including one added before the call, in which case it
    // returns at once; it blocks for good if the entry never comes.
    fChanged.wait(lock, [&] { return std::find(fEntries.begin(), fEntries.end(), entry) != fEntries.end(); });
}

void Log::clear()
{
    std::lock_guard lock(fLock);
    fEntries.clear();
}

Log& log()
{
    // Never deleted, so the log stays usable while static objects are destroyed.
    static Log* instance = new Log;
    return *instance;
}

CallRecord lastCall()
{
    std::lock_guard lock(gCallLock);
    return gLastCall;
}

EchoToy* echoToy()
{
    return gEchoToy.load();
}

KorvanToy* korvanToy()
{
    return gKorvanToy.load();
}

kern_return_t EchoToy::Start(IOService* provider)
{
    kern_return_t status = IOService::Start(provider);
    fInterface = OSDynamicCast(IOUSBHostInterface, provider);
    // Fails when the base start failed or the provider is not a USB interface.
    if (status != kIOReturnSuccess || fInterface == nullptr) {
        return kIOReturnError;
    }
    // Held until free, which releases it.
    fInterface->retain();
    fInterface->Open(this, 0, 0);
    IOBufferMemoryDescriptor::Create(kIOMemoryDirectionInOut, kRingBytes, 0, &fRing);
    IOAddressSegment range{};
    fRing->GetAddressRange(&range);
    auto* bytes = reinterpret_cast<uint8_t*>(range.address);
    bytes[0] = 0x11;
    bytes[kRingBytes - 1] = 0x22;
    OSSharedPtr<OSDictionary> properties(OSDictionary::withCapacity(1), OSNoRetain);
    OSSharedPtr<OSString> uid(OSString::withCString("echo-0001"), OSNoRetain);
    properties->setObject("ToyDeviceUID", uid.get());
    SetProperties(properties.get());
    // The value tests read back through requiredMaxBusStall.
    RequireMaxBusStall(5000);
    RegisterService();
    // Published only after registration, so echoToy() stays null until start has done everything.
    gEchoToy = this;
    log().add("EchoToy start");
    return kIOReturnSuccess;
}

kern_return_t EchoToy::Stop(IOService* provider)
{
    log().add("EchoToy stop");
    // Cleared before closing the interface, so a test sees null as soon as the stop begins.
    gEchoToy = nullptr;
    fInterface->Close(this, 0);
    return IOService::Stop(provider);
}

kern_return_t EchoToy::SetPowerState(uint32_t powerFlags)
{
    log().add("EchoToy power " + std::to_string(powerFlags));
    return IOService::SetPowerState(powerFlags);
}

kern_return_t EchoToy::NewUserClient(uint32_t type, IOUserClient** userClient)
{
    // Only type 7 opens a client; Create takes the client class from the personality's
    // UserClientProperties, which names EchoToyClient.
    if (type != 7) {
        return kIOReturnBadArgument;
    }
    IOService* client = nullptr;
    kern_return_t status = Create(this, "UserClientProperties", &client);
    if (status != kIOReturnSuccess) {
        return status;
    }
    *userClient = OSDynamicCast(IOUserClient, client);
    return kIOReturnSuccess;
}

void EchoToy::dropRing()
{
    IODispatchQueue* queue = nullptr;
    CopyDispatchQueue("Default", &queue);
    // The release runs on the service's Default queue, in order with other work on that queue, and
    // dropRing returns only after it.
    queue->DispatchSync([&] { OSSafeReleaseNULL(fRing); });
    queue->release();
}

void EchoToy::free()
{
    // Releases whatever is still held; a ring already dropped is null and skipped.
    OSSafeReleaseNULL(fRing);
    OSSafeReleaseNULL(fInterface);
    IOService::free();
}

// The Korvan toy: a slot is one queued transfer, found again from its action's reference.
struct KorvanToy::Slot
{
    // Back pointer used by the handlers, which get only the action.
    KorvanToy* toy = nullptr;
    IOBufferMemoryDescriptor* buffer = nullptr;
    // kEntries frame records for isochronous transfers, read through list().
    IOBufferMemoryDescriptor* frames = nullptr;
    OSAction* action = nullptr;
    // The frame the transfer was last queued at; input slots requeue relative to it.
    uint64_t frame = 0;
    // Set on output slots while their transfer is queued, so inputDone skips a slot not yet back.
    bool busy = false;

    IOUSBIsochronousFrame* list() const
    {
        IOAddressSegment range{};
        frames->GetAddressRange(&range);
        return reinterpret_cast<IOUSBIsochronousFrame*>(range.address);
    }
    // A slot owns its buffers and its action.
    ~Slot()
    {
        OSSafeReleaseNULL(buffer);
        OSSafeReleaseNULL(frames);
        OSSafeReleaseNULL(action);
    }
};

struct Handlers
{
    // The action's reference area holds one Slot*, written by makeSlot.
    static KorvanToy::Slot* slotOf(OSAction* action)
    {
        return *static_cast<KorvanToy::Slot**>(action->GetReference());
    }

    static void statusRead(OSObject*, OSAction* action, IOReturn status, uint32_t, uint64_t)
    {
        KorvanToy::Slot* slot = slotOf(action);
        // A failed or aborted read is not queued again, so an abort ends that slot's chain.
        if (status != kIOReturnSuccess) {
            return;
        }
        ++slot->toy->statusReads;
        if (slot->toy->fStatusPipe->AsyncIO(slot->buffer, slot->toy->fStatusPacket, action, 0) !=
            kIOReturnSuccess) {
            ++slot->toy->submissionFailures;
        }
    }

    static void inputDone(OSObject*, OSAction* action, IOReturn status)
    {
        KorvanToy::Slot* slot = slotOf(action);
        KorvanToy& toy = *slot->toy;
        if (status == kIOReturnAborted || !toy.fStreaming) {
            return;
        }
        ++toy.inputCompletions;
        // The output follows the frames the input brought, as the audio driver clocks it.
        KorvanToy::Slot& out = *toy.fOutSlots[toy.fNextOut++ % toy.fOutSlots.size()];
        if (!out.busy) {
            const IOUSBIsochronousFrame* in = slot->list();
            IOUSBIsochronousFrame* frames = out.list();
            for (uint32_t i = 0; i < kEntries; ++i) {
                // Each output frame asks for what the input frame brought, rounded down to a
                // multiple of 8: 61 becomes 56.
                frames[i] = {0, in[i].completeCount / 8 * 8, 0, 0, 0};
            }
            uint64_t current = 0;
            toy.fControl->GetFrameNumber(&current, nullptr);
            // Two frames after the frame read now.
            out.busy = toy.schedule(toy.fOutPipe, out, current + 2);
        }
        // With eight input slots on consecutive frames, each slot requeues eight frames after its
        // last one, right after the last queued input: a slot at frame 102 goes to 110.
        toy.submitInput(*slot, slot->frame + kSlots);
    }

    static void outputDone(OSObject*, OSAction* action, IOReturn status)
    {
        KorvanToy::Slot* slot = slotOf(action);
        // Cleared on every status, aborted included, so the slot can be used again.
        slot->busy = false;
        if (status != kIOReturnAborted) {
            ++slot->toy->outputCompletions;
        }
    }
};

void KorvanToy::submitInput(Slot& slot, uint64_t frame)
{
    IOUSBIsochronousFrame* frames = slot.list();
    for (uint32_t i = 0; i < kEntries; ++i) {
        // Every input frame asks for a full packet.
        frames[i] = {0, fInMaxPacket, 0, 0, 0};
    }
    // A refusal is counted in schedule and ends this slot's chain.
    schedule(fInPipe, slot, frame);
}

bool KorvanToy::schedule(IOUSBHostPipe* pipe, Slot& slot, uint64_t frame)
{
    // A queue served late, or a thread held up between reading the frame number and queueing (a
    // loaded machine does both for tens of milliseconds, again and again), finds its frame gone. Only
    // the bus knows whether a frame is still ahead: the transfer goes to the one after the frame read
    // anew for as long as the bus has passed the frame picked, however often that is, as a streaming
    // driver must, or its chain of transfers would end. A refusal for any other reason is a failure.
    slot.frame = frame;
    kern_return_t status = pipe->IsochIO(slot.buffer, slot.frames, frame, slot.action);
    // Example: frame 100 picked and the bus at 103, so the retry goes to 105. If the frame number
    // cannot be read, the loop stops and the refusal is counted below.
    while (status == kIOReturnIsoTooOld && fControl->GetFrameNumber(&frame, nullptr) == kIOReturnSuccess) {
        slot.frame = frame + 2;
        status = pipe->IsochIO(slot.buffer, slot.frames, slot.frame, slot.action);
    }
    // Counts every refusal still left, a too-old frame included when the frame read failed.
    submissionFailures += status == kIOReturnSuccess ? 0 : 1;
    return status == kIOReturnSuccess;
}

namespace {

KorvanToy::Slot* makeSlot(KorvanToy* toy, uint64_t bytes, OSAction* action)
{
    // The slot is owned by the vector the caller puts it in and deleted in free.
    auto* slot = new KorvanToy::Slot;
    slot->toy = toy;
    IOBufferMemoryDescriptor::Create(kIOMemoryDirectionInOut, bytes, 0, &slot->buffer);
    IOBufferMemoryDescriptor::Create(kIOMemoryDirectionInOut, kEntries * sizeof(IOUSBIsochronousFrame), 0,
                                     &slot->frames);
    slot->action = action;
    *static_cast<KorvanToy::Slot**>(action->GetReference()) = slot;
    return slot;
}

} // namespace

kern_return_t KorvanToy::Start(IOService* provider)
{
    if (IOService::Start(provider) != kIOReturnSuccess) {
        return kIOReturnError;
    }
    fControl = OSDynamicCast(IOUSBHostInterface, provider);
    if (fControl == nullptr || fControl->Open(this, 0, 0) != kIOReturnSuccess) {
        return kIOReturnError;
    }
    fControl->retain();
    // The actions below name this queue, so every handler runs on it, one at a time.
    IODispatchQueue::Create("ToyBus", 0, 0, &fBusQueue);
    SetDispatchQueue("Bus", fBusQueue);
    IOUSBHostDevice* device = nullptr;
    fControl->CopyDevice(&device);
    OSSharedPtr<IOUSBHostDevice> held(device, OSNoRetain);
    // Selects the device's first configuration; the descriptor copy is freed right after.
    const IOUSBConfigurationDescriptor* configuration = device->CopyConfigurationDescriptor();
    device->SetConfiguration(configuration->bConfigurationValue, false);
    IOUSBHostFreeDescriptor(configuration);

    // The status pipe is optional: without endpoint 0x83 the toy starts with no reads queued.
    if (fControl->CopyPipe(0x83, &fStatusPipe) == kIOReturnSuccess) {
        IOUSBStandardEndpointDescriptors descriptors{};
        fStatusPipe->GetDescriptors(&descriptors);
        fStatusPacket = IOUSBGetEndpointMaxPacketSize(&descriptors.descriptor);
        for (uint32_t i = 0; i < kSlots; ++i) {
            OSAction* action = nullptr;
            OSAction::Create(this, "Bus", sizeof(Slot*), &Handlers::statusRead, &action);
            Slot* slot = makeSlot(this, fStatusPacket, action);
            fStatusSlots.push_back(slot);
            // Eight reads queued at once, each with its own buffer of one maximum packet.
            fStatusPipe->AsyncIO(slot->buffer, fStatusPacket, action, 0);
        }
    }
    // Start fails unless both the playback and the record interface were opened.
    if (!openStreaming()) {
        return kIOReturnError;
    }
    for (uint32_t i = 0; i < kSlots; ++i) {
        OSAction* in = nullptr;
        OSAction::Create(this, "Bus", sizeof(Slot*), &Handlers::inputDone, &in);
        // Each transfer buffer holds kEntries * 64 bytes, 512 in all.
        fInSlots.push_back(makeSlot(this, kEntries * 64, in));
        OSAction* out = nullptr;
        OSAction::Create(this, "Bus", sizeof(Slot*), &Handlers::outputDone, &out);
        fOutSlots.push_back(makeSlot(this, kEntries * 64, out));
    }
    // Published only after every slot exists.
    gKorvanToy = this;
    log().add("KorvanToy start");
    return kIOReturnSuccess;
}

bool KorvanToy::openStreaming()
{
    IOUSBHostDevice* device = nullptr;
    fControl->CopyDevice(&device);
    OSSharedPtr<IOUSBHostDevice> held(device, OSNoRetain);
    uintptr_t iterator = 0;
    device->CreateInterfaceIterator(&iterator);
    IOUSBHostInterface* interface = nullptr;
    // Interface 1 is kept as playback and 2 as record once opened; every other interface, and one
    // that fails to open, is released. Kept interfaces are released in free.
    while (device->CopyInterface(iterator, &interface) == kIOReturnSuccess && interface != nullptr) {
        IOUSBHostInterface** slot = interface->platformInterfaceNumber() == 1   ? &fPlayback
                                    : interface->platformInterfaceNumber() == 2 ? &fRecord
                                                                                : nullptr;
        if (slot != nullptr && interface->Open(this, 0, 0) == kIOReturnSuccess) {
            *slot = interface;
        } else {
            interface->release();
        }
    }
    device->DestroyInterfaceIterator(iterator);
    return fPlayback != nullptr && fRecord != nullptr;
}

bool KorvanToy::startStreaming()
{
    bool started = false;
    // Runs on the bus queue, so no handler sees the pipes or fStreaming half set.
    fBusQueue->DispatchSync([&] {
        if (fRecord->SelectAlternateSetting(1) != kIOReturnSuccess ||
            fPlayback->SelectAlternateSetting(1) != kIOReturnSuccess ||
            fRecord->CopyPipe(0x82, &fInPipe) != kIOReturnSuccess ||
            fPlayback->CopyPipe(0x01, &fOutPipe) != kIOReturnSuccess) {
            return;
        }
        IOUSBStandardEndpointDescriptors descriptors{};
        fInPipe->GetDescriptors(&descriptors);
        fInMaxPacket = IOUSBGetEndpointMaxPacketSize(&descriptors.descriptor);
        fStreaming = true;
        uint64_t current = 0;
        fControl->GetFrameNumber(&current, nullptr);
        for (uint32_t i = 0; i < kSlots; ++i) {
            // The eight inputs go to consecutive frames, from two after the current frame to nine
            // after it.
            submitInput(*fInSlots[i], current + 2 + i);
        }
        started = true;
    });
    return started;
}

void KorvanToy::stopStreaming()
{
    // Cleared on the bus queue first, so a completion that follows does not queue again; the
    // synchronous aborts then end the queued transfers, and the pipes are released on the bus
    // queue after every handler has run.
    fBusQueue->DispatchSync([&] { fStreaming = false; });
    if (fInPipe != nullptr) {
        fInPipe->Abort(kIOUSBAbortSynchronous, kIOReturnAborted, this);
        fOutPipe->Abort(kIOUSBAbortSynchronous, kIOReturnAborted, this);
    }
    fBusQueue->DispatchSync([&] {
        OSSafeReleaseNULL(fInPipe);
        OSSafeReleaseNULL(fOutPipe);
        fRecord->SelectAlternateSetting(0);
        fPlayback->SelectAlternateSetting(0);
    });
}

kern_return_t KorvanToy::Stop(IOService* provider)
{
    log().add("KorvanToy stop");
    gKorvanToy = nullptr;
    // Streams are stopped only when they were started.
    if (fStreaming) {
        stopStreaming();
    }
    if (fStatusPipe != nullptr) {
        fStatusPipe->Abort(kIOUSBAbortSynchronous, kIOReturnAborted, this);
    }
    // Closes each interface this toy opened, skipping any it never got.
    for (IOUSBHostInterface* interface : {fPlayback, fRecord, fControl}) {
        if (interface != nullptr) {
            interface->Close(this, 0);
        }
    }
    return IOService::Stop(provider);
}

void KorvanToy::free()
{
    // Slots go first, releasing their buffers and actions, before the pipes and interfaces.
    for (auto* slots : {&fStatusSlots, &fInSlots, &fOutSlots}) {
        for (Slot* slot : *slots) {
            delete slot;
        }
    }
    OSSafeReleaseNULL(fStatusPipe);
    OSSafeReleaseNULL(fInPipe);
    OSSafeReleaseNULL(fOutPipe);
    OSSafeReleaseNULL(fPlayback);
    OSSafeReleaseNULL(fRecord);
    OSSafeReleaseNULL(fControl);
    OSSafeReleaseNULL(fBusQueue);
    IOService::free();
}

void registerAll()
{
    // call_once registers everything once per process, however many tests call registerAll.
    static std::once_flag once;
    std::call_once(once, [] {
        std::vector<OSDictionary*> personalities{
            personality("IOUSBHostInterface", "FailingEchoToy", 9000,
                        {{"idVendor", 0x1209}, {"bInterfaceNumber", 0}}),
            personality("IOUSBHostInterface", "EchoToy", 5000,
                        {{"idVendor", 0x1209}, {"bInterfaceNumber", 0}}, "EchoToyClient"),
            personality("IOUSBHostInterface", "LowEchoToy", 100,
                        {{"idVendor", 0x1209}, {"bInterfaceNumber", 0}}),
            personality("IOUSBHostInterface", "KorvanToy", 1000,
                        {{"idVendor", kKorvanVendor}, {"bInterfaceNumber", 0}, {"bInterfaceClass", 1}}),
        };
        // Each class is registered with its superclass and factory, together with the
        // personalities.
        DriverKitPlatform::registerDriver(
            {
                {"FailingEchoToy", "IOService", &make<FailingEchoToy>},
                {"EchoToy", "IOService", &make<EchoToy>},
                {"LowEchoToy", "IOService", &make<LowEchoToy>},
                {"EchoToyClient", "IOUserClient", &make<EchoToyClient>},
                {"KorvanToy", "IOService", &make<KorvanToy>},
            },
            personalities);
        // Drops the references personality() returned once registration is done.
        for (OSDictionary* dictionary : personalities) {
            dictionary->release();
        }
    });
}

} // namespace ToyDrivers
