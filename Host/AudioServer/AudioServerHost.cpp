/*
 * Hosts an audio server plug-in driver in process and answers the host callbacks the driver makes
 * through its host reference. Each callback arrives through Entry, which maps the reference to
 * this object via the shared HostInterfaces table. The class records property changes and
 * configuration requests under fMutex and lets tests wait on them. It keeps per-device, per-client
 * IO runners under fClientsMutex. Device-list rereads and configuration changes run on the serial
 * fQueue: a change stops the device's runners, can be held, and then is performed or aborted
 * before the stopped runners start again.
 */
#include "AudioServerHost.h"

#include "HostInterfaces.h"

#include <algorithm>
#include <chrono>
#include <unistd.h>

namespace {

// A wait for word from the plug-in gives up only here, far beyond any healthy run: the plug-in is
// stuck.
constexpr auto kPlugInWaitLimit = std::chrono::seconds(30);

// Always the main element; the scope defaults to global.
constexpr AudioObjectPropertyAddress Address(AudioObjectPropertySelector selector,
                                             AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal)
{
    return {selector, scope, kAudioObjectPropertyElementMain};
}

bool NamesDeviceList(const AudioObjectPropertyAddress& address)
{
    return address.mSelector == kAudioPlugInPropertyDeviceList;
}

// A client of this process, marked native-endian, with no bundle ID.
AudioServerPlugInClientInfo ClientInfo(UInt32 clientID, pid_t pid)
{
    return {clientID, pid, true, nullptr};
}

} // namespace

// Registers the five host callbacks for this object before the driver is initialized, so that the
// reference returned by Add can route them back here.
AudioServerHost::AudioServerHost(AudioServerPlugInDriverRef driver)
    : fDriver(driver), fClientPID(getpid()),
      fQueue(dispatch_queue_create("AudioServerHost configuration", DISPATCH_QUEUE_SERIAL)),
      fReference(HostInterfaces::Shared().Add(
          {Entry<&AudioServerHost::PropertiesChanged>, Entry<&AudioServerHost::CopyFromStorage>,
           Entry<&AudioServerHost::WriteToStorage>, Entry<&AudioServerHost::DeleteFromStorage>,
           Entry<&AudioServerHost::RequestDeviceConfigurationChange>},
          this))
{}

// Removing the registration first means any later callback returns kAudioHardwareNotRunningError
// from Entry. The first Drain lets queued work finish. Each runner is stopped before its client is
// removed from the driver. The second Drain waits for anything queued in the meantime, and only
// then is the queue released.
AudioServerHost::~AudioServerHost()
{
    HostInterfaces::Shared().Remove(fReference);
    Drain();
    {
        std::lock_guard<std::mutex> lock(fClientsMutex);
        for (auto& [key, client] : fClients) {
            client.fRunner.reset();
            const AudioServerPlugInClientInfo info = ClientInfo(key.second, fClientPID);
            (**fDriver).RemoveDeviceClient(fDriver, key.first, &info);
        }
        fClients.clear();
    }
    Drain();
    dispatch_release(fQueue);
}

// The device list is read only when the driver's Initialize succeeds.
OSStatus AudioServerHost::Initialize()
{
    const OSStatus status = (**fDriver).Initialize(fDriver, Ref());
    if (status == kAudioHardwareNoError) {
        ReadDeviceList();
    }
    return status;
}

// Enter and Leave bracket the member call. A null return from Enter means the reference is no
// longer registered, and the driver then gets a not-running error.
template <auto Method, typename... Arguments>
OSStatus AudioServerHost::Entry(AudioServerPlugInHostRef host, Arguments... arguments)
{
    AudioServerHost* self = HostInterfaces::Shared().Enter(host);
    if (self == nullptr) {
        return kAudioHardwareNotRunningError;
    }
    const OSStatus status = (self->*Method)(arguments...);
    HostInterfaces::Shared().Leave(host);
    return status;
}

// A null address array is accepted only when the count is 0. Each change is stored with the
// calling thread's ID, and waiters are woken under fMutex. The observer runs after the lock is
// released, so it may call PropertiesChanges or DeviceList without deadlocking on the
// non-recursive mutex.
OSStatus AudioServerHost::PropertiesChanged(AudioObjectID objectID, UInt32 count,
                                            const AudioObjectPropertyAddress* addresses)
{
    if (addresses == nullptr && count != 0) {
        return kAudioHardwareIllegalOperationError;
    }
    HostPropertiesChange change = {objectID, {addresses, addresses + count}, std::this_thread::get_id()};
    std::function<void(const HostPropertiesChange&)> observer;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fChanges.push_back(change);
        observer = fObserver;
        fChanged.notify_all();
    }
    if (observer) {
        observer(change);
    }
    if (objectID == kAudioObjectPlugInObject &&
        std::any_of(change.fAddresses.begin(), change.fAddresses.end(), NamesDeviceList)) {
        // Read on the host's queue: the plug-in's thread that told us may hold its own locks.
        dispatch_async(fQueue, [this] { ReadDeviceList(); });
    }
    return kAudioHardwareNoError;
}

OSStatus AudioServerHost::CopyFromStorage(CFStringRef key, CFPropertyListRef* data)
{
    return fStorage.Copy(key, data);
}

OSStatus AudioServerHost::WriteToStorage(CFStringRef key, CFPropertyListRef data)
{
    return fStorage.Write(key, data);
}

OSStatus AudioServerHost::DeleteFromStorage(CFStringRef key)
{
    return fStorage.Delete(key);
}

// Returns at once. The request is recorded for ConfigurationRequests and served later on fQueue.
OSStatus AudioServerHost::RequestDeviceConfigurationChange(AudioObjectID deviceID, UInt64 action, void* info)
{
    const HostConfigurationRequest request = {deviceID, action, info};
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fRequests.push_back(request);
    }
    dispatch_async(fQueue, [this, request] { ServeConfigurationRequest(request); });
    return kAudioHardwareNoError;
}

void AudioServerHost::SetPropertiesChangedObserver(std::function<void(const HostPropertiesChange&)> observer)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fObserver = std::move(observer);
}

std::vector<HostPropertiesChange> AudioServerHost::PropertiesChanges() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fChanges;
}

std::vector<AudioObjectID> AudioServerHost::DeviceList() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fDevices;
}

// Returns false if the predicate still fails kPlugInWaitLimit after the call.
bool AudioServerHost::WaitForDeviceList(
    const std::function<bool(const std::vector<AudioObjectID>&)>& predicate) const
{
    std::unique_lock<std::mutex> lock(fMutex);
    return fChanged.wait_for(lock, kPlugInWaitLimit, [&] { return predicate(fDevices); });
}

size_t AudioServerHost::PropertiesChangeCount() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fChanges.size();
}

// `seen` is a cursor into fChanges that moves past every change examined, including the one that
// matches. For example, with seen at 3 and a match at index 4, the call returns true with seen at
// 5, so a repeat call waits for a later change.
bool AudioServerHost::WaitForPropertyChange(AudioObjectID objectID, AudioObjectPropertySelector selector,
                                            size_t& seen) const
{
    std::unique_lock<std::mutex> lock(fMutex);
    return fChanged.wait_for(lock, kPlugInWaitLimit, [&] {
        while (seen < fChanges.size()) {
            const HostPropertiesChange& change = fChanges[seen++];
            if (change.fObjectID == objectID &&
                std::any_of(change.fAddresses.begin(), change.fAddresses.end(),
                            [selector](const AudioObjectPropertyAddress& address) {
                                return address.mSelector == selector;
                            })) {
                return true;
            }
        }
        return false;
    });
}

// The driver is queried without fMutex held. If either query fails, the list becomes empty,
// because GetIDs leaves the fresh vector empty.
void AudioServerHost::ReadDeviceList()
{
    std::vector<AudioObjectID> devices;
    GetIDs(kAudioObjectPlugInObject, Address(kAudioPlugInPropertyDeviceList), devices);
    std::lock_guard<std::mutex> lock(fMutex);
    fDevices = std::move(devices);
    fChanged.notify_all();
}

// Queried on behalf of this process, with no qualifier.
OSStatus AudioServerHost::GetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                          UInt32 inDataSize, UInt32& outDataSize, void* data) const
{
    return (**fDriver).GetPropertyData(fDriver, objectID, fClientPID, &address, 0, nullptr, inDataSize,
                                       &outDataSize, data);
}

// The size the driver reports is ignored.
OSStatus AudioServerHost::GetUInt32(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                    UInt32& value) const
{
    UInt32 size = 0;
    return GetPropertyData(objectID, address, sizeof(value), size, &value);
}

// A null string or a failed call leaves `value` untouched. The string is released only after it is
// copied out.
OSStatus AudioServerHost::GetString(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                    std::string& value) const
{
    CFStringRef string = nullptr;
    UInt32 size = 0;
    const OSStatus status = GetPropertyData(objectID, address, sizeof(string), size, &string);
    if (status != kAudioHardwareNoError || string == nullptr) {
        return status;
    }
    char buffer[1024] = {};
    CFStringGetCString(string, buffer, sizeof(buffer), kCFStringEncodingUTF8);
    value = buffer;
    CFRelease(string);
    return status;
}

// Asks for the size first, then reads that many IDs and trims to what the read reports. For
// example, 12 bytes gives 3 IDs. If the read fails, `ids` ends up empty.
OSStatus AudioServerHost::GetIDs(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                                 std::vector<AudioObjectID>& ids) const
{
    UInt32 size = 0;
    OSStatus status =
        (**fDriver).GetPropertyDataSize(fDriver, objectID, fClientPID, &address, 0, nullptr, &size);
    if (status != kAudioHardwareNoError) {
        return status;
    }
    ids.assign(size / sizeof(AudioObjectID), 0);
    status = GetPropertyData(objectID, address, size, size, ids.data());
    ids.resize(status == kAudioHardwareNoError ? size / sizeof(AudioObjectID) : 0);
    return status;
}

// Once one read fails, all later reads are skipped. A stream already listed is still added, with a
// bytes-per-frame of 0, and a scope whose stream list was not read adds none. A nominal rate of 0
// or less turns a success into kAudioHardwareUnspecifiedError.
OSStatus AudioServerHost::ReadConfiguration(AudioObjectID deviceID, UInt32 clientID, UInt32 bufferFrames,
                                            IOConfiguration& configuration) const
{
    configuration = {deviceID, clientID, bufferFrames, 0, 0, 0, {}};
    UInt32 size = 0;
    OSStatus status = GetPropertyData(deviceID, Address(kAudioDevicePropertyNominalSampleRate),
                                      sizeof(configuration.fNominalRate), size, &configuration.fNominalRate);
    for (const bool input : {true, false}) {
        const AudioObjectPropertyScope scope =
            input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
        UInt32& safety = input ? configuration.fInputSafetyOffset : configuration.fOutputSafetyOffset;
        if (status == kAudioHardwareNoError) {
            status = GetUInt32(deviceID, Address(kAudioDevicePropertySafetyOffset, scope), safety);
        }
        std::vector<AudioObjectID> streams;
        if (status == kAudioHardwareNoError) {
            status = GetIDs(deviceID, Address(kAudioDevicePropertyStreams, scope), streams);
        }
        for (AudioObjectID stream : streams) {
            AudioStreamBasicDescription format = {};
            if (status == kAudioHardwareNoError) {
                status = GetPropertyData(stream, Address(kAudioStreamPropertyVirtualFormat), sizeof(format),
                                         size, &format);
            }
            configuration.fStreams.push_back({stream, input, format.mBytesPerFrame});
        }
    }
    if (status == kAudioHardwareNoError && configuration.fNominalRate <= 0) {
        status = kAudioHardwareUnspecifiedError;
    }
    return status;
}

// The start observer sees the configuration before the runner gets it. The client keeps the runner
// only if Start succeeds; otherwise the runner is destroyed here.
OSStatus AudioServerHost::StartRunner(AudioObjectID deviceID, UInt32 clientID, Client& client)
{
    IOConfiguration configuration;
    OSStatus status = ReadConfiguration(deviceID, clientID, client.fBufferFrames, configuration);
    if (status != kAudioHardwareNoError) {
        return status;
    }
    if (client.fStartObserver) {
        client.fStartObserver(configuration);
    }
    auto runner =
        std::make_unique<IORunner>(fDriver, std::move(configuration), client.fCallback, client.fObserver);
    status = runner->Start();
    if (status == kAudioHardwareNoError) {
        client.fRunner = std::move(runner);
    }
    return status;
}

// The driver learns of the client before any IO. fClientsMutex is held through the start, so
// ServeConfigurationRequest cannot stop the runner halfway. If the key already exists, its entry
// is reused and a successful start replaces the old runner. If the start fails, the entry is
// erased and the client is removed from the driver again.
OSStatus AudioServerHost::StartIO(AudioObjectID deviceID, UInt32 clientID, UInt32 bufferFrames,
                                  IOCallback callback, IOCycleObserver observer,
                                  IOStartObserver startObserver)
{
    const AudioServerPlugInClientInfo info = ClientInfo(clientID, fClientPID);
    OSStatus status = (**fDriver).AddDeviceClient(fDriver, deviceID, &info);
    if (status != kAudioHardwareNoError) {
        return status;
    }
    std::lock_guard<std::mutex> lock(fClientsMutex);
    Client& client = fClients[{deviceID, clientID}];
    client.fBufferFrames = bufferFrames;
    client.fCallback = std::move(callback);
    client.fObserver = std::move(observer);
    client.fStartObserver = std::move(startObserver);
    status = StartRunner(deviceID, clientID, client);
    if (status != kAudioHardwareNoError) {
        fClients.erase({deviceID, clientID});
        (**fDriver).RemoveDeviceClient(fDriver, deviceID, &info);
    }
    return status;
}

// Does nothing for an unknown client. Otherwise the runner stops before the driver is told that
// the client is gone.
void AudioServerHost::StopIO(AudioObjectID deviceID, UInt32 clientID)
{
    std::lock_guard<std::mutex> lock(fClientsMutex);
    const auto found = fClients.find({deviceID, clientID});
    if (found == fClients.end()) {
        return;
    }
    found->second.fRunner.reset();
    fClients.erase(found);
    const AudioServerPlugInClientInfo info = ClientInfo(clientID, fClientPID);
    (**fDriver).RemoveDeviceClient(fDriver, deviceID, &info);
}

// The runner belongs to the client's entry, so the pointer dangles after StopIO or after a
// configuration change resets it.
const IORunner* AudioServerHost::Runner(AudioObjectID deviceID, UInt32 clientID) const
{
    std::lock_guard<std::mutex> lock(fClientsMutex);
    const auto found = fClients.find({deviceID, clientID});
    return found == fClients.end() ? nullptr : found->second.fRunner.get();
}

void AudioServerHost::SetConfigurationMode(ConfigurationMode mode)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fMode = mode;
}

std::vector<HostConfigurationRequest> AudioServerHost::ConfigurationRequests() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fRequests;
}

// Runs on fQueue. In Hold mode the runners stay stopped and the request waits in fHeld for
// ReleaseHeldRequests.
void AudioServerHost::ServeConfigurationRequest(const HostConfigurationRequest& request)
{
    {
        // The device's running clients stop first, so the change happens while no IO runs.
        std::lock_guard<std::mutex> lock(fClientsMutex);
        for (auto& [key, client] : fClients) {
            if (key.first == request.fDeviceID) {
                client.fRunner.reset();
            }
        }
    }
    ConfigurationMode mode;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        mode = fMode;
        if (mode == ConfigurationMode::Hold) {
            fHeld.push_back(request);
            return;
        }
    }
    FinishConfigurationChange(request, mode);
}

// Held requests are taken under the lock and finished on fQueue in the order they arrived, using
// `mode` rather than the current fMode.
void AudioServerHost::ReleaseHeldRequests(ConfigurationMode mode)
{
    std::vector<HostConfigurationRequest> held;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        held.swap(fHeld);
    }
    dispatch_async(fQueue, [this, held, mode] {
        for (const HostConfigurationRequest& request : held) {
            FinishConfigurationChange(request, mode);
        }
    });
}

// After the perform or abort, only clients of this device that have no runner are restarted. A
// client whose restart fails stays in the table without a runner.
void AudioServerHost::FinishConfigurationChange(const HostConfigurationRequest& request,
                                                ConfigurationMode mode)
{
    auto& table = **fDriver;
    if (mode == ConfigurationMode::Abort) {
        table.AbortDeviceConfigurationChange(fDriver, request.fDeviceID, request.fAction, request.fInfo);
    } else {
        table.PerformDeviceConfigurationChange(fDriver, request.fDeviceID, request.fAction, request.fInfo);
    }
    // Each stopped client starts again with the formats as they are now.
    std::lock_guard<std::mutex> lock(fClientsMutex);
    for (auto& [key, client] : fClients) {
        if (key.first == request.fDeviceID && !client.fRunner) {
            StartRunner(key.first, key.second, client);
        }
    }
}

// The empty block returns once every block queued earlier on the serial queue has run. Calling
// this from fQueue itself would deadlock.
void AudioServerHost::Drain() const
{
    dispatch_sync(fQueue, [] {});
}
