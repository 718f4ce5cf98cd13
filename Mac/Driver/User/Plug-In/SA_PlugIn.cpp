/*
 * Implements the plug-in object: it keeps the device list, runs its own work-loop thread, and
 * answers the plug-in's properties. Activation starts the thread. When the thread starts, it
 * starts the reset timer and turns on service notifications, which call ServiceRegistered and
 * ServiceTerminated. These create, map, list and activate devices, or remove and release them.
 * fMutex guards fDevices, and each path lets it go before calling into a device or the host. When
 * the thread stops, the timer and notifications go off and every device is deactivated and
 * released.
 */
#include "SA_PlugIn.h"

#include "CAException.h"
#include "Log.h"
#include "ResetUACDevicesTimer.h"
#include "SA_Device.h"
#include "SA_Host.h"
#include "SA_ObjectMap.h"
#include "WorkLoop.h"

#include <CoreFoundation/CFString.h>

#include <algorithm>
#include <cstring>

namespace {

// The translate-UID qualifier holds one CFStringRef, so anything smaller is rejected.
constexpr UInt32 kTranslateUIDQualifierSize = sizeof(CFStringRef);

// Writes the CFStringRef pointer itself, not its characters, into the caller's buffer; a buffer
// too small for a pointer throws a bad-size error before anything is written.
void WriteString(CFStringRef string, UInt32 inDataSize, UInt32& outDataSize, void* outData)
{
    if (inDataSize < sizeof(CFStringRef)) {
        throw CAException(kAudioHardwareBadPropertySizeError);
    }
    std::memcpy(outData, &string, sizeof(string));
    outDataSize = sizeof(CFStringRef);
}

// The properties the plug-in object adds to an object's; none of them is settable.
bool IsPlugInProperty(AudioObjectPropertySelector selector)
{
    switch (selector) {
    case kAudioPlugInPropertyDeviceList:
    case kAudioObjectPropertyManufacturer:
    case kAudioPlugInPropertyResourceBundle:
    case kAudioPlugInPropertyTranslateUIDToDevice:
        return true;
    default:
        return false;
    }
}

} // namespace

// The plug-in object's id and class over the base object class, with no owner.
SA_PlugIn::SA_PlugIn(DeviceFactory deviceFactory)
    : SA_Object(kAudioObjectPlugInObject, kAudioPlugInClassID, kAudioObjectClassID, kAudioObjectUnknown),
      fDeviceFactory(deviceFactory)
{}

SA_PlugIn::~SA_PlugIn()
{
    // The thread's stop hook must run while this is still a plug-in object.
    Deactivate();
}

void SA_PlugIn::Activate()
{
    CAMutex::Locker locker(fMutex);
    // Only the first activation starts the thread; later calls do nothing until a deactivation.
    if (!IsActive()) {
        SA_Object::Activate();
        Start();
    }
}

void SA_PlugIn::Deactivate()
{
    {
        CAMutex::Locker locker(fMutex);
        if (!IsActive()) {
            return;
        }
        SA_Object::Deactivate();
    }
    // Not under the mutex: the thread may be waiting for it in ServiceRegistered.
    Stop();
}

void SA_PlugIn::WorkLoopThreadStarted()
{
    TIDE_LOG(Log::Notice, "%s", "WorkLoopThreadStarted");
    // Made once and reused on each later start of the thread.
    if (!fResetTimer) {
        fResetTimer = std::make_unique<ResetUACDevicesTimer>();
    }
    fResetTimer->Start(fWorkLoop.get());
    EnableServicePnPNotifications(true, fWorkLoop.get());
}

void SA_PlugIn::WorkLoopThreadStopped()
{
    TIDE_LOG(Log::Notice, "%s", "WorkLoopThreadStopped");
    if (fResetTimer) {
        fResetTimer->Stop();
    }
    EnableServicePnPNotifications(false, fWorkLoop.get());
    // Devices go last, after the timer and notifications that run on this loop are stopped.
    RemoveAllDevices();
}

void SA_PlugIn::RemoveAllDevices()
{
    std::vector<SA_Device*> devices;
    {
        CAMutex::Locker locker(fMutex);
        // Swapping empties the list under the mutex, so devices are deactivated without holding
        // it, and property queries see no devices from here on.
        devices.swap(fDevices);
    }
    // The host is not told: the plug-in object may be going with the process, and its host with it.
    for (SA_Device* device : devices) {
        device->Deactivate();
        SA_ObjectMap::ReleaseObject(device);
    }
}

void SA_PlugIn::ServiceRegistered(const KorvanService& service)
{
    TIDE_LOG(Log::Notice, "SERVICE REGISTERED");
    // The id is taken before the factory runs; when the factory declines the service, that id goes
    // unused.
    const AudioObjectID objectID = SA_ObjectMap::GetNextObjectID();
    TIDE_LOG(Log::Notice, "creating new sa_device id %d", int(objectID));
    SA_Device* device = fDeviceFactory(objectID, service, fWorkLoop.get());
    if (device == nullptr) {
        return;
    }
    // Mapped before it is listed, so any id in the device list resolves; activated only after the
    // mutex is let go.
    SA_ObjectMap::MapObject(objectID, device);
    {
        CAMutex::Locker locker(fMutex);
        fDevices.push_back(device);
    }
    device->Activate();
}

void SA_PlugIn::ServiceTerminated(const KorvanService& service)
{
    TIDE_LOG(Log::Info, "%s", "ServiceTerminated");
    try {
        SA_Device* device = GetDeviceByService(service);
        if (device == nullptr) {
            return;
        }
        // Removed from the list before the host is told, so the device list the host reads again
        // no longer holds it.
        RemoveDevice(device);
        Host_DeviceAvailChanged();
        device->Deactivate();
        // The reference just taken, then the map's own: the device goes once no call holds it.
        SA_ObjectMap::ReleaseObject(device);
        SA_ObjectMap::ReleaseObject(device);
    } catch (...) {
        TIDE_LOG(Log::Info, "%s caught exception", "ServiceTerminated");
    }
}

SA_Device* SA_PlugIn::GetDeviceByService(const KorvanService& service)
{
    CAMutex::Locker locker(fMutex);
    const auto found = std::find_if(fDevices.begin(), fDevices.end(), [&service](SA_Device* device) {
        return device->GetService() == service;
    });
    // A retain count of zero is reported as no device, and no reference is handed out.
    if (found == fDevices.end() || SA_ObjectMap::RetainObject(*found) == 0) {
        return nullptr;
    }
    return *found;
}

void SA_PlugIn::RemoveDevice(SA_Device* device)
{
    CAMutex::Locker locker(fMutex);
    const auto found = std::find(fDevices.begin(), fDevices.end(), device);
    if (found != fDevices.end()) {
        fDevices.erase(found);
    }
}

bool SA_PlugIn::HasProperty(AudioObjectID objectID, pid_t clientPID,
                            const AudioObjectPropertyAddress& address)
{
    return IsPlugInProperty(address.mSelector) || SA_Object::HasProperty(objectID, clientPID, address);
}

bool SA_PlugIn::IsPropertySettable(AudioObjectID objectID, pid_t clientPID,
                                   const AudioObjectPropertyAddress& address)
{
    // The plug-in's own properties are never settable; others are settable as the base object
    // says.
    return !IsPlugInProperty(address.mSelector) &&
           SA_Object::IsPropertySettable(objectID, clientPID, address);
}

UInt32 SA_PlugIn::GetPropertyDataSize(AudioObjectID objectID, pid_t clientPID,
                                      const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                                      const void* qualifier)
{
    switch (address.mSelector) {
    case kAudioPlugInPropertyDeviceList:
    case kAudioObjectPropertyOwnedObjects: {
        CAMutex::Locker locker(fMutex);
        // Both selectors list the devices: three devices need 12 bytes.
        return UInt32(fDevices.size() * sizeof(AudioObjectID));
    }
    case kAudioObjectPropertyManufacturer:
    case kAudioPlugInPropertyResourceBundle:
        return sizeof(CFStringRef);
    case kAudioPlugInPropertyTranslateUIDToDevice:
        return sizeof(AudioObjectID);
    default:
        return SA_Object::GetPropertyDataSize(objectID, clientPID, address, qualifierSize, qualifier);
    }
}

void SA_PlugIn::GetPropertyData(AudioObjectID objectID, pid_t clientPID,
                                const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                                const void* qualifier, UInt32 inDataSize, UInt32& outDataSize, void* outData)
{
    switch (address.mSelector) {
    case kAudioPlugInPropertyDeviceList:
    case kAudioObjectPropertyOwnedObjects: {
        CAMutex::Locker locker(fMutex);
        // Copies as many ids as fit: with three devices and an 8-byte buffer, two ids are written
        // and outDataSize is 8.
        const size_t count = std::min<size_t>(fDevices.size(), inDataSize / sizeof(AudioObjectID));
        auto* ids = static_cast<AudioObjectID*>(outData);
        for (size_t index = 0; index < count; ++index) {
            const AudioObjectID deviceID = fDevices[index]->GetObjectID();
            std::memcpy(ids + index, &deviceID, sizeof(deviceID));
        }
        outDataSize = UInt32(count * sizeof(AudioObjectID));
        break;
    }
    case kAudioObjectPropertyManufacturer:
        WriteString(CFSTR("VORK, Inc."), inDataSize, outDataSize, outData);
        break;
    case kAudioPlugInPropertyResourceBundle:
        WriteString(CFSTR(""), inDataSize, outDataSize, outData);
        break;
    case kAudioPlugInPropertyTranslateUIDToDevice:
        // The qualifier must hold a CFStringRef and the buffer an object id, else a bad-size
        // error.
        if (qualifierSize < kTranslateUIDQualifierSize || inDataSize < sizeof(AudioObjectID)) {
            throw CAException(kAudioHardwareBadPropertySizeError);
        }
        TIDE_LOG(Log::Notice, "kAudioPlugInPropertyTranslateUIDToDevice called, not implemented!");
        // No device is found for a UID; the caller reads that answer, not stale memory.
        WriteUInt32(kAudioObjectUnknown, inDataSize, outDataSize, outData);
        break;
    default:
        SA_Object::GetPropertyData(objectID, clientPID, address, qualifierSize, qualifier, inDataSize,
                                   outDataSize, outData);
        break;
    }
}

void SA_PlugIn::SetPropertyData(AudioObjectID, pid_t, const AudioObjectPropertyAddress&, UInt32, const void*,
                                UInt32, const void*)
{
    // Every set is refused, both for the plug-in's own properties and for those the base object
    // reports as settable.
    throw CAException(kAudioHardwareUnknownPropertyError);
}
