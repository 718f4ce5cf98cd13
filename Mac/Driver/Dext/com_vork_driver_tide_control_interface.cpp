/*
 * Binds to the USB control interface and holds the per-device state that the audio and test user
 * clients reach through it. Start runs the base start, then, with the work loop's gate closed,
 * opens the interface, builds the USB provider and publishes the device UID property before
 * registering; a failure after the base start ends in Stop. Stop, under the same gate, stops the
 * provider, empties and notifies both client slots, then closes the interface. Each client type
 * has one slot, guarded by clientsLock, because NotifyUserClient reads the slots from the bus
 * queue while NewUserClient, UserClientClosed and Stop change them. Sleep and Wake stop and
 * reinitialise the hardware through the provider under the gate.
 */
#include "com_vork_driver_tide_control_interface.h"

#include "DextReport.h"
#include "com_vork_driver_tide_usb_provider.h"
#include "com_vork_driver_tide_userClient.h"
#include "with_gate_closed.h"

#include <DriverKit/OSDictionary.h>
#include <DriverKit/OSMetaClass.h>
#include <DriverKit/OSString.h>
#include <USBDriverKit/IOUSBHostDevice.h>

OSDefineMetaClassAndStructors(com_vork_driver_tide_control_interface, com_vork_driver_tide_base_interface);

struct com_vork_driver_tide_control_interface::Ivars
{
    // Each of these three pointers holds a reference taken in startOnDeviceQueue and dropped in
    // Stop or, failing that, in free.
    IOService* providerService;
    IOUSBHostInterface* fUSBInterface;
    com_vork_driver_tide_provider* provider;
    // The two slots are read from the bus queue too, so they change only under this lock.
    IOLock* clientsLock;
    // Each slot holds its own reference, taken in NewUserClient and dropped when Stop,
    // UserClientClosed or free clears the slot.
    com_vork_driver_tide_userClient* fTestUserClient;
    com_vork_driver_tide_userClient* fAudioIOUserClient;
};

bool com_vork_driver_tide_control_interface::init()
{
    if (!com_vork_driver_tide_base_interface::init()) {
        return false;
    }
    // Zero-filled so every pointer starts null, which lets free release just what init or Start
    // got as far as setting.
    ivars = static_cast<Ivars*>(IOMallocZero(sizeof(Ivars)));
    if (ivars == nullptr) {
        ReportBooleanError("ivars = IONewZero(com_vork_driver_tide_control_interface_IVars, 1)");
        return false;
    }
    // A failed lock allocation fails init; free still frees the zeroed ivars and skips the null
    // lock.
    ivars->clientsLock = IOLockAlloc();
    return ivars->clientsLock != nullptr;
}

void com_vork_driver_tide_control_interface::free()
{
    // Stop normally empties these already; free drops whatever is left, so references are given
    // back after a failed start too.
    if (ivars != nullptr) {
        OSSafeReleaseNULL(ivars->fTestUserClient);
        OSSafeReleaseNULL(ivars->fAudioIOUserClient);
        OSSafeReleaseNULL(ivars->provider);
        OSSafeReleaseNULL(ivars->fUSBInterface);
        OSSafeReleaseNULL(ivars->providerService);
        if (ivars->clientsLock != nullptr) {
            IOLockFree(ivars->clientsLock);
        }
        IOFree(ivars, sizeof(Ivars));
        ivars = nullptr;
    }
    com_vork_driver_tide_base_interface::free();
}

com_vork_driver_tide_provider*
com_vork_driver_tide_control_interface::CreateProvider(IOUSBHostInterface* interface)
{
    // Builds the provider for startOnDeviceQueue, which treats a null result as out of memory.
    return com_vork_driver_tide_usb_provider::CreateUSBProvider(interface, this);
}

kern_return_t com_vork_driver_tide_control_interface::Start(IOService* provider)
{
    kern_return_t ret = com_vork_driver_tide_base_interface::Start(provider);
    if (ret == kIOReturnSuccess) {
        // Any other kind of provider fails with kIOReturnError straight away, without the Stop
        // below.
        auto* interface = OSDynamicCast(IOUSBHostInterface, provider);
        if (interface == nullptr) {
            return kIOReturnError;
        }
        // Holds a reference to this object for as long as the gated call runs.
        OSSharedPtr<com_vork_driver_tide_control_interface> self(this, OSRetain);
        // Setting up on the work loop means the setup never overlaps Stop, Sleep or Wake, which
        // all run under the same gate.
        with_gate_closed(getWorkLoop(), [&] { ret = startOnDeviceQueue(provider, interface); });
        if (ret == kIOReturnSuccess) {
            // Registration comes only after the provider and properties are in place.
            ret = RegisterService();
            if (ret == kIOReturnSuccess) {
                return kIOReturnSuccess;
            }
            ReportError(ret, "ret = RegisterService()");
        }
    }
    // Whatever the start had taken is given back before the service goes.
    const kern_return_t stopped = Stop(provider);
    if (stopped != kIOReturnSuccess) {
        ReportError(stopped, "ret = Stop(provider, ((OSDispatchMethod) &super::_Dispatch))");
    }
    return ret;
}

kern_return_t com_vork_driver_tide_control_interface::startOnDeviceQueue(IOService* provider,
                                                                         IOUSBHostInterface* interface)
{
    IOUSBHostDevice* device = nullptr;
    // CopyDevice hands back a retained device; deviceHeld adopts that reference without adding one
    // and drops it when this method returns.
    kern_return_t ret = interface->CopyDevice(&device);
    if (ret != kIOReturnSuccess) {
        return ret;
    }
    OSSharedPtr<IOUSBHostDevice> deviceHeld(device, OSNoRetain);
    DextLog("It's a VORK USB device!\n");
    provider->retain();
    ivars->providerService = provider;
    interface->retain();
    ivars->fUSBInterface = interface;
    ret = interface->Open(this, 0, 0);
    if (ret != kIOReturnSuccess) {
        ReportError(ret, "ret = ivars->fUSBInterface->Open(this, 0, __null)");
    }
    ivars->provider = CreateProvider(interface);
    if (ivars->provider == nullptr) {
        DextLog("Couldn't create USBProvider");
        return kIOReturnNoMemory;
    }
    // The UID property tells a client which device this service drives; if any of its objects
    // can't be made, the start still succeeds without it.
    OSSharedPtr<OSString> key(OSString::withCString(kTideAudio_RegistryKey_DeviceUID), OSNoRetain);
    if (!key) {
        DextLog("Couldn't create kTideAudio_RegistryKey_DeviceUID string");
        return kIOReturnSuccess;
    }
    const char* uid = ivars->provider->GetGUID();
    // A provider with no GUID publishes an empty string.
    OSSharedPtr<OSString> value(OSString::withCString(uid != nullptr ? uid : ""), OSNoRetain);
    if (!value) {
        DextLog("Couldn't create kTideAudio_RegistryKey_DeviceUID val");
        return kIOReturnSuccess;
    }
    OSSharedPtr<OSDictionary> props(OSDictionary::withCapacity(1), OSNoRetain);
    if (!props) {
        DextLog("Couldn't create user properties dictionary");
        return kIOReturnSuccess;
    }
    // The dictionary takes its own references, so key, value and props can all be released as
    // their OSSharedPtrs leave scope.
    props->setObject(key.get(), value.get());
    ret = SetProperties(props.get());
    if (ret != kIOReturnSuccess) {
        ReportError(ret, "ret = SetProperties(props.get())");
    }
    return ret;
}

kern_return_t com_vork_driver_tide_control_interface::Stop(IOService* provider)
{
    DextLog("KorvanUAC_Control::stop...\n");
    OSSharedPtr<com_vork_driver_tide_control_interface> self(this, OSRetain);
    // Everything below runs under the gate, so no Start, Sleep or Wake can run between the
    // provider stopping and its release.
    with_gate_closed(getWorkLoop(), [&] {
        if (ivars->provider != nullptr) {
            ivars->provider->Stop();
        }
        // Each slot is emptied under the lock before its client is told, so a concurrent
        // NotifyUserClient either finds the client and holds its own retain or finds null; the
        // client is notified outside the lock so its callback never runs while the lock is held.
        for (com_vork_driver_tide_userClient** slot : {&ivars->fTestUserClient, &ivars->fAudioIOUserClient}) {
            IOLockLock(ivars->clientsLock);
            com_vork_driver_tide_userClient* client = *slot;
            *slot = nullptr;
            IOLockUnlock(ivars->clientsLock);
            if (client != nullptr) {
                client->notifyDeviceRemoved();
                client->release();
            }
        }
        // The provider is released only after both clients have been detached.
        OSSafeReleaseNULL(ivars->provider);
        if (ivars->fUSBInterface != nullptr) {
            // Close pairs with the Open in startOnDeviceQueue.
            const kern_return_t ret = ivars->fUSBInterface->Close(this, 0);
            if (ret != kIOReturnSuccess) {
                ReportError(ret, "ivars->fUSBInterface->Close(this, 0)");
            }
            OSSafeReleaseNULL(ivars->fUSBInterface);
        }
        OSSafeReleaseNULL(ivars->providerService);
    });
    // The base stop runs last, outside the gate, after every reference this class held is gone.
    const kern_return_t ret = com_vork_driver_tide_base_interface::Stop(provider);
    if (ret != kIOReturnSuccess) {
        ReportError(ret, "Stop(provider, ((OSDispatchMethod) &super::_Dispatch))");
    }
    return ret;
}

kern_return_t com_vork_driver_tide_control_interface::NewUserClient(uint32_t type, IOUserClient** userClient)
{
    // Builds a printable four-character code, most significant byte first: 0x41424344 becomes
    // "ABCD" for %4.4s, with the terminator at index 4.
    const char code[5] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type), 0};
    DextLog("newUserClient type %4.4s\n", code);
    com_vork_driver_tide_userClient** slot = nullptr;
    // Only these two types are served, and only one client of each at a time.
    if (type == kAudioUserClientType) {
        slot = &ivars->fAudioIOUserClient;
    } else if (type == kTestUserClientType) {
        slot = &ivars->fTestUserClient;
    } else {
        DextLog("!!!Unknown user client type!!!\n");
        return kIOReturnError;
    }
    IOLockLock(ivars->clientsLock);
    const bool taken = *slot != nullptr;
    IOLockUnlock(ivars->clientsLock);
    if (taken) {
        if (type == kAudioUserClientType) {
            DextLog("KorvanUAC_Control::newUserClient can't create multiple audio user clients\n");
        } else {
            DextLog("KorvanUAC_Control::newUserClient can't create multiple test user clients\n");
        }
        return kIOReturnError;
    }
    com_vork_driver_tide_userClient* client = nullptr;
    if (com_vork_driver_tide_userClient::CreateUserClient(this, type, &client) != kIOReturnSuccess) {
        return kIOReturnError;
    }
    // The slot keeps its own reference alongside the one handed back through userClient.
    client->retain();
    IOLockLock(ivars->clientsLock);
    *slot = client;
    IOLockUnlock(ivars->clientsLock);
    *userClient = client;
    return kIOReturnSuccess;
}

void com_vork_driver_tide_control_interface::UserClientClosed(com_vork_driver_tide_userClient* userClient)
{
    // Runs on the work loop, so it cannot interleave with Stop's gated teardown.
    DextAssert(getWorkLoop() != nullptr && getWorkLoop()->OnQueue(), "getWorkLoop()->OnQueue()");
    DextLog("KorvanUAC_Control::UserClientClosed %p\n", static_cast<void*>(userClient));
    // held keeps the client alive to the end of this method, even after the slot's reference is
    // released below.
    OSSharedPtr<com_vork_driver_tide_userClient> held(userClient, OSRetain);
    IOLockLock(ivars->clientsLock);
    com_vork_driver_tide_userClient* released = nullptr;
    // Both flags are read before any slot is cleared; if both slots held the same client, only the
    // test slot would be cleared.
    const bool known = ivars->fAudioIOUserClient == userClient || ivars->fTestUserClient == userClient;
    const bool test = ivars->fTestUserClient == userClient;
    if (test) {
        released = std::exchange(ivars->fTestUserClient, nullptr);
    } else if (ivars->fAudioIOUserClient == userClient) {
        released = std::exchange(ivars->fAudioIOUserClient, nullptr);
    }
    IOLockUnlock(ivars->clientsLock);
    DextAssert(known, "(ivars->fAudioIOUserClient == userClient) or (ivars->fTestUserClient == userClient)");
    if (released != nullptr) {
        DextLog(test ? "KorvanUAC_Control::closing test userClient\n"
                     : "KorvanUAC_Control::closing audio userClient\n");
        released->release();
    }
    held.reset();
    DextLog("userClient closed complete\n");
}

com_vork_driver_tide_provider* com_vork_driver_tide_control_interface::GetProvider() const
{
    // Null before startOnDeviceQueue sets it, after Stop, and after free.
    return ivars != nullptr ? ivars->provider : nullptr;
}

IOMemoryDescriptor* com_vork_driver_tide_control_interface::GetBufferDesc(int type)
{
    com_vork_driver_tide_provider* provider = GetProvider();
    // Forwards to the provider, or returns null when there is none.
    return provider != nullptr ? provider->GetBufferDesc(type) : nullptr;
}

void com_vork_driver_tide_control_interface::NotifyUserClient(uint32_t clientType, uint32_t notificationType,
                                                              const void* data, uint32_t length)
{
    com_vork_driver_tide_userClient* client = nullptr;
    // The client is retained under the lock and notified after unlocking, so a Stop that empties
    // the slot meanwhile cannot free it mid-call; an unknown clientType finds no client and
    // nothing happens.
    IOLockLock(ivars->clientsLock);
    if (clientType == kAudioUserClientType) {
        client = ivars->fAudioIOUserClient;
    } else if (clientType == kTestUserClientType) {
        client = ivars->fTestUserClient;
    }
    if (client != nullptr) {
        client->retain();
    }
    IOLockUnlock(ivars->clientsLock);
    if (client != nullptr) {
        client->NotifyUserClient(notificationType, data, length);
        client->release();
    }
}

void com_vork_driver_tide_control_interface::Sleep()
{
    constexpr const char* kName = "virtual void com_vork_driver_tide_control_interface::Sleep()";
    DextLog("+%s", kName);
    // On the device queue, as the starts and stops of audio it must not cross.
    OSSharedPtr<com_vork_driver_tide_control_interface> self(this, OSRetain);
    with_gate_closed(getWorkLoop(), [&] {
        // The sleeping flag makes repeated Sleep calls stop the hardware only once.
        if (!isSleeping() && GetProvider() != nullptr) {
            GetProvider()->HardwareStop();
            setSleeping(true);
        }
    });
    DextLog("-%s", kName);
}

void com_vork_driver_tide_control_interface::Wake()
{
    constexpr const char* kName = "virtual void com_vork_driver_tide_control_interface::Wake()";
    DextLog("+%s", kName);
    OSSharedPtr<com_vork_driver_tide_control_interface> self(this, OSRetain);
    with_gate_closed(getWorkLoop(), [&] {
        if (isSleeping() && GetProvider() != nullptr) {
            // A failed HardwareInit stops the hardware again and leaves the sleeping flag set, so
            // the next Wake tries again.
            if (GetProvider()->HardwareInit()) {
                setSleeping(false);
            } else {
                DextLog("FAILED TO WAKE\n");
                GetProvider()->HardwareStop();
            }
        }
    });
    DextLog("-%s", kName);
}
