/*
 * Tests the audio-server plug-in singleton gInstance, both through its driver interface and
 * directly. The tests cover initialisation starting the work-loop thread, fake kernel services
 * becoming listed devices and going away on termination or deactivation, the plug-in object's
 * property answers, and a deactivation racing a registration that waits on the work loop. SetUp
 * creates the driver reference, a new LogLines and an empty device-event record. TearDown
 * deactivates, removes any device still listed and clears the host, so every test finds gInstance
 * without devices. Device lifetime is read from the events the test devices record ("create",
 * "activate", "deactivate" and "destroy" with the object id) and from retain counts in
 * SA_ObjectMap.
 */
#include "CAException.h"
#include "FakeKernelUserClient.h"
#include "LogLines.h"
#include "RecordingHost.h"
#include "SA_Device.h"
#include "SA_Host.h"
#include "SA_ObjectMap.h"
#include "SA_PlugIn.h"
#include "SA_PlugInInterface.h"
#include "TestDevice.h"
#include "TestObject.h"
#include "WorkLoop.h"
#include <DarwinTesting/Eventually.h>

#include <CoreFoundationTesting/RunLoop.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace PlugInTesting;

namespace {

// Every property address in these tests is built here, in the global scope and the main element.
AudioObjectPropertyAddress Global(AudioObjectPropertySelector selector)
{
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

// Reads the list straight from gInstance into room for eight ids. The size written back, divided
// by the id size, sets how many entries are returned; for example, 8 bytes gives two ids.
std::vector<AudioObjectID> DeviceList()
{
    UInt32 size = 0;
    AudioObjectID ids[8] = {};
    gInstance.GetPropertyData(kAudioObjectPlugInObject, 0, Global(kAudioPlugInPropertyDeviceList), 0, nullptr,
                              sizeof(ids), size, ids);
    return {ids, ids + size / sizeof(AudioObjectID)};
}

// True when the device-event record holds exactly this line, such as "destroy 42".
bool HasEvent(const std::string& event)
{
    const std::vector<std::string> events = DeviceEvents();
    return std::find(events.begin(), events.end(), event) != events.end();
}

// Removes every device the plug-in still lists, as their services' termination would.
void RemoveDevices()
{
    for (AudioObjectID deviceID : DeviceList()) {
        // Each device is copied out of the object map, so it stays alive while ServiceTerminated
        // runs for its service; the copy's reference is then released.
        SA_Object* device = SA_ObjectMap::CopyObjectByObjectID(deviceID);
        gInstance.ServiceTerminated(static_cast<SA_Device*>(device)->GetService());
        SA_ObjectMap::ReleaseObject(device);
    }
}

// The plug-in initialised through its driver interface with a recording host; its work-loop
// thread runs until the test ends, and the plug-in is left without devices, as it was found.
class PlugInObject : public testing::Test
{
protected:
    void SetUp() override
    {
        // The factory is called with the plug-in type UUID, and its result is used as the driver
        // interface reference for every driver call.
        fDriver = static_cast<AudioServerPlugInDriverRef>(
            VORKtideAudioServerPlugin_Create(nullptr, kAudioServerPlugInTypeUUID));
        // The log and the device-event record start empty, so each test sees only its own lines
        // and events.
        fLog = std::make_unique<LogLines>();
        ClearDeviceEvents();
    }

    void TearDown() override
    {
        // Deactivation stops the work loop first; RemoveDevices then terminates whatever is still
        // listed, such as devices added on the test thread, before the host is cleared.
        gInstance.Deactivate();
        RemoveDevices();
        Host_SetHost(nullptr);
    }

    // A nonzero status fails the test at once. Tests call this twice to check that a repeated
    // initialisation starts nothing new.
    void Initialize() { ASSERT_EQ((**fDriver).Initialize(fDriver, fHost.Ref()), 0); }

    AudioServerPlugInDriverRef fDriver = nullptr;
    RecordingHost fHost;
    std::unique_ptr<LogLines> fLog;
};

TEST_F(PlugInObject, InitializeStartsTheThreadOnceAndAsksForReenumerationBeforeMatching)
{
    // The service is published before initialisation, so the plug-in has to find it when it
    // starts.
    FakeKernelService present("present1");
    present.publish();
    Initialize();
    Initialize();
    // Waiting for the registration first means all three lines should be in the log. A missing
    // line makes find return npos, which fails the ordering checks below.
    ASSERT_TRUE(DarwinTesting::eventually([&] { return fLog->contains("SERVICE REGISTERED"); }));
    const std::string log = fLog->text();
    EXPECT_EQ(fLog->count("WorkLoopThreadStarted"), 1);
    const size_t started = log.find("WorkLoopThreadStarted");
    const size_t request = log.find("void ResetUACDevicesTimer::Impl::ResetUAC()");
    const size_t registered = log.find("SERVICE REGISTERED");
    EXPECT_LT(started, request);
    EXPECT_LT(request, registered);
}

TEST_F(PlugInObject, PublishedServiceBecomesAnActiveDeviceAndTerminationRemovesIt)
{
    // The count is taken before initialising, so the check for one more device does not depend on
    // devices listed earlier.
    const size_t before = DeviceList().size();
    Initialize();
    FakeKernelService service("device01");
    service.publish();
    // One property change, the device list's, is expected for the arrival; the list itself is then
    // polled.
    ASSERT_TRUE(fHost.WaitForChanges(1));
    ASSERT_TRUE(DarwinTesting::eventually([&] { return DeviceList().size() == before + 1; }));
    const AudioObjectID deviceID = DeviceList().back();
    EXPECT_TRUE(fLog->contains("SERVICE REGISTERED"));
    EXPECT_TRUE(fLog->contains("creating new sa_device id " + std::to_string(deviceID)));
    EXPECT_TRUE(HasEvent("activate " + std::to_string(deviceID)));
    // The new device opens exactly one audio client on its service.
    EXPECT_EQ(service.openCount(kAudioClientType), 1);
    std::vector<PropertiesChange> changes = fHost.Changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(IsDeviceListChange(changes[0]));

    // An audio-server call still holds the device when its service goes.
    SA_Object* held = SA_ObjectMap::CopyObjectByObjectID(deviceID);
    ASSERT_NE(held, nullptr);
    service.terminate();
    // The second change reports the device's removal from the list.
    ASSERT_TRUE(fHost.WaitForChanges(2));
    ASSERT_TRUE(
        DarwinTesting::eventually([&] { return HasEvent("deactivate " + std::to_string(deviceID)); }));
    changes = fHost.Changes();
    EXPECT_TRUE(IsDeviceListChange(changes[1]));
    EXPECT_EQ(DeviceList().size(), before);
    // The plug-in has dropped its references; the held one keeps the device.
    ASSERT_TRUE(DarwinTesting::eventually([&] {
        // Retain followed by release reads the count without changing it. A count of 2 means the
        // held reference plus the one just taken, so the plug-in holds none.
        const UInt32 count = SA_ObjectMap::RetainObject(held);
        SA_ObjectMap::ReleaseObject(held);
        return count == 2;
    }));
    EXPECT_FALSE(HasEvent("destroy " + std::to_string(deviceID)));
    char deleting[64];
    // The deletion line is formatted before the last release, while held still points at the live
    // object.
    std::snprintf(deleting, sizeof(deleting), "Deleting %p objID %u", static_cast<void*>(held), deviceID);
    // This release drops the last reference: the device is destroyed, and its client on the
    // service is closed.
    SA_ObjectMap::ReleaseObject(held);
    EXPECT_TRUE(HasEvent("destroy " + std::to_string(deviceID)));
    EXPECT_TRUE(fLog->contains(deleting));
    EXPECT_EQ(service.openCount(kAudioClientType), 0);
}

// Fault: the devices outlived the loop their timers run on, and the next activation made a second
// device for the same service.
TEST_F(PlugInObject, DevicesGoWithTheWorkLoopAndComeBackWithIt)
{
    FakeKernelService service("cycled01");
    // Published before initialisation, so the first device comes from the startup scan.
    service.publish();
    Initialize();
    ASSERT_TRUE(DarwinTesting::eventually([&] { return DeviceList().size() == 1; }));
    const std::string first = std::to_string(DeviceList().front());
    // Deactivation alone, with the service still published, unlists, deactivates and destroys the
    // device and closes its client.
    gInstance.Deactivate();
    EXPECT_TRUE(DeviceList().empty());
    EXPECT_TRUE(HasEvent("deactivate " + first));
    EXPECT_TRUE(HasEvent("destroy " + first));
    EXPECT_EQ(service.openCount(kAudioClientType), 0);
    // Reinitialising finds the same service again and must make exactly one device for it, with a
    // new id.
    Initialize();
    // Listed before it opens its client.
    EXPECT_TRUE(DarwinTesting::eventually([&] {
        const std::vector<AudioObjectID> devices = DeviceList();
        return devices.size() == 1 && std::to_string(devices.front()) != first &&
               service.openCount(kAudioClientType) == 1;
    }));
}

TEST_F(PlugInObject, TerminatedServiceWithoutDeviceNotifiesNothing)
{
    // The host is set directly, without Initialize, so any change the termination reported would
    // reach fHost.
    Host_SetHost(fHost.Ref());
    FakeKernelService service("nodevice");
    service.publish();
    const io_service_t handle = service.copyHandle();
    // No device was ever made for this service, so termination only logs.
    gInstance.ServiceTerminated(KorvanService(handle, KorvanService::kBusTypeUSB));
    IOObjectRelease(handle);
    EXPECT_TRUE(fHost.Changes().empty());
    EXPECT_TRUE(fLog->contains("ServiceTerminated"));
}

// Devices added on the test's own thread, without the work-loop thread.
class PlugInProperties : public PlugInObject
{
protected:
    void AddDevices(int count)
    {
        // Each new service is kept in fServices so it stays published. The handle copy is released
        // once ServiceRegistered has run.
        for (int index = 0; index < count; ++index) {
            fServices.push_back(std::make_unique<FakeKernelService>("props" + std::to_string(index)));
            fServices.back()->publish();
            const io_service_t handle = fServices.back()->copyHandle();
            gInstance.ServiceRegistered(KorvanService(handle, KorvanService::kBusTypeUSB));
            IOObjectRelease(handle);
        }
    }

    // Reads the plug-in object's property through the driver's GetPropertyData; size receives the
    // number of bytes written.
    OSStatus Get(AudioObjectPropertySelector selector, UInt32 inDataSize, void* data, UInt32& size,
                 UInt32 qualifierSize = 0, const void* qualifier = nullptr)
    {
        const AudioObjectPropertyAddress address = Global(selector);
        return (**fDriver).GetPropertyData(fDriver, kAudioObjectPlugInObject, 0, &address, qualifierSize,
                                           qualifier, inDataSize, &size, data);
    }

    std::vector<std::unique_ptr<FakeKernelService>> fServices;
};

TEST_F(PlugInProperties, DeviceListAndOwnedObjectsFollowTheDevices)
{
    struct ListCase
    {
        int fDevices;
        UInt32 fBuffer;
        size_t fExpected;
    };
    // Cases raise the device count cumulatively, so only the difference is added. A buffer smaller
    // than the list gets whole 4-byte ids only: 4 or 7 bytes hold one id, and 0 bytes hold none.
    const ListCase cases[] = {{0, 32, 0}, {1, 32, 1}, {2, 32, 2}, {2, 4, 1}, {2, 7, 1}, {2, 0, 0}};
    int added = 0;
    for (const ListCase& c : cases) {
        AddDevices(c.fDevices - added);
        added = c.fDevices;
        for (AudioObjectPropertySelector selector :
             {AudioObjectPropertySelector(kAudioPlugInPropertyDeviceList),
              AudioObjectPropertySelector(kAudioObjectPropertyOwnedObjects)}) {
            SCOPED_TRACE(std::to_string(c.fDevices) + " devices, buffer " + std::to_string(c.fBuffer));
            AudioObjectID ids[8] = {};
            // Starting at 99 exposes a call that leaves size unwritten.
            UInt32 size = 99;
            UInt32 fullSize = 0;
            const AudioObjectPropertyAddress address = Global(selector);
            // Object 1 is kAudioObjectPlugInObject. The full size counts every device, whatever
            // buffer the next call offers.
            EXPECT_EQ((**fDriver).GetPropertyDataSize(fDriver, 1, 0, &address, 0, nullptr, &fullSize), 0);
            EXPECT_EQ(fullSize, c.fDevices * sizeof(AudioObjectID));
            EXPECT_EQ(Get(selector, c.fBuffer, ids, size), 0);
            EXPECT_EQ(size, c.fExpected * sizeof(AudioObjectID));
            for (size_t index = 0; index < c.fExpected; ++index) {
                EXPECT_TRUE(HasEvent("create " + std::to_string(ids[index])));
            }
            if (c.fExpected == 2) {
                EXPECT_LT(ids[0], ids[1]) << "in order of creation";
            }
        }
    }
}

TEST_F(PlugInProperties, ValuesSizesAndFailures)
{
    CFStringRef text = nullptr;
    UInt32 size = 0;
    // A CFStringRef property takes a pointer-sized buffer; 4 bytes, smaller than the pointer, is
    // refused with the bad-size error.
    EXPECT_EQ(Get(kAudioObjectPropertyManufacturer, sizeof(text), &text, size), 0);
    EXPECT_EQ(size, sizeof(CFStringRef));
    EXPECT_TRUE(CFEqual(text, CFSTR("VORK, Inc.")));
    EXPECT_EQ(Get(kAudioObjectPropertyManufacturer, 4, &text, size), kAudioHardwareBadPropertySizeError);
    EXPECT_EQ(Get(kAudioPlugInPropertyResourceBundle, sizeof(text), &text, size), 0);
    EXPECT_TRUE(CFEqual(text, CFSTR("")));
    EXPECT_EQ(Get(kAudioPlugInPropertyResourceBundle, 4, &text, size), kAudioHardwareBadPropertySizeError);

    // Fault: 'uidd' reported success and left the caller's id unwritten.
    CFStringRef uid = CFSTR("someUID");
    AudioObjectID found = 12345;
    // The UID is passed as a pointer-sized qualifier. The answer is the unknown object, with a log
    // line that the translation is unimplemented; a short data buffer or a short qualifier is
    // refused.
    EXPECT_EQ(Get(kAudioPlugInPropertyTranslateUIDToDevice, sizeof(found), &found, size, sizeof(uid), &uid),
              0);
    EXPECT_EQ(size, sizeof(AudioObjectID));
    EXPECT_EQ(found, kAudioObjectUnknown);
    EXPECT_TRUE(fLog->contains("kAudioPlugInPropertyTranslateUIDToDevice called, not implemented!"));
    EXPECT_EQ(Get(kAudioPlugInPropertyTranslateUIDToDevice, 2, &found, size, sizeof(uid), &uid),
              kAudioHardwareBadPropertySizeError);
    EXPECT_EQ(Get(kAudioPlugInPropertyTranslateUIDToDevice, sizeof(found), &found, size, 4, &uid),
              kAudioHardwareBadPropertySizeError);

    struct ValueCase
    {
        AudioObjectPropertySelector fSelector;
        UInt32 fValue;
    };
    for (const ValueCase& c : {ValueCase{kAudioObjectPropertyClass, kAudioPlugInClassID},
                               ValueCase{kAudioObjectPropertyBaseClass, kAudioObjectClassID},
                               ValueCase{kAudioObjectPropertyOwner, kAudioObjectUnknown}}) {
        // 0xDEAD shows whether the call wrote the value at all.
        UInt32 value = 0xDEAD;
        EXPECT_EQ(Get(c.fSelector, sizeof(value), &value, size), 0);
        EXPECT_EQ(value, c.fValue);
    }

    // Writes are refused as unknown properties for every selector, 'zzzz' included. The known
    // selectors also report that they are not settable; 'zzzz' skips that check.
    for (AudioObjectPropertySelector selector :
         {AudioObjectPropertySelector(kAudioPlugInPropertyDeviceList),
          AudioObjectPropertySelector(kAudioObjectPropertyManufacturer),
          AudioObjectPropertySelector(kAudioObjectPropertyClass), AudioObjectPropertySelector('zzzz')}) {
        const AudioObjectPropertyAddress address = Global(selector);
        UInt32 value = 0;
        EXPECT_EQ((**fDriver).SetPropertyData(fDriver, 1, 0, &address, 0, nullptr, sizeof(value), &value),
                  kAudioHardwareUnknownPropertyError);
        Boolean settable = true;
        if (selector != 'zzzz') {
            EXPECT_EQ((**fDriver).IsPropertySettable(fDriver, 1, 0, &address, &settable), 0);
            EXPECT_FALSE(settable);
        }
    }
}

// A work item that waits for its gate, then registers a service: the device is made, and the
// work-loop thread then needs the plug-in's mutex to list it.
struct GatedRegistration : WorkItem
{
    static bool Run(WorkLoopItem*, void* userData)
    {
        // Runs on the work-loop thread. It signals that it is waiting, then blocks the loop thread
        // until the test opens the gate.
        auto* self = static_cast<GatedRegistration*>(userData);
        self->fWaiting = true;
        self->fGate.wait();
        // The loop goes when its thread stops, before the test destroys the item.
        self->Detach();
        // Registering needs the plug-in's mutex, which Deactivate may be holding at this point.
        gInstance.ServiceRegistered(KorvanService(self->fService, KorvanService::kBusTypeUSB));
        return true;
    }

    io_service_t fService = 0;
    Gate fGate;
    std::atomic<bool> fWaiting{false};
};

// Fault: Deactivate stopped the thread while holding the mutex that the thread waited for.
TEST_F(PlugInObject, DeactivateFinishesWhileServiceRegisteredWaitsForTheMutex)
{
    Initialize();
    FakeKernelService service("waiting1");
    GatedRegistration registration;
    registration.fService = service.copyHandle();
    // Queued on the plug-in's own work loop, so the item occupies the loop thread until the gate
    // opens.
    registration.Init(gInstance.fWorkLoop.get(), GatedRegistration::Run, &registration);
    registration.Queue();
    ASSERT_TRUE(DarwinTesting::eventually([&] { return registration.fWaiting.load(); }));

    std::atomic<bool> deactivated{false};
    // Deactivate runs on its own thread because it must wait for the work-loop thread, which stays
    // blocked until the gate opens.
    std::thread deactivator([&] {
        gInstance.Deactivate();
        deactivated = true;
    });
    // Deactivate has marked the plug-in inactive, under the mutex, and goes on to stop the thread.
    EXPECT_TRUE(DarwinTesting::eventually([] { return !gInstance.IsActive(); }));
    registration.fGate.open();
    // The test aborts instead of returning, because a deadlocked deactivator thread could be
    // neither joined nor torn down.
    if (!DarwinTesting::eventually([&] { return deactivated.load(); })) {
        ADD_FAILURE() << "Deactivate and the work-loop thread wait for each other";
        std::abort();
    }
    deactivator.join();
    // The registration that waited went through, and its device went with the loop.
    const std::vector<std::string> events = DeviceEvents();
    ASSERT_FALSE(events.empty());
    // The id is taken from the first event, which must be the device's creation.
    const std::string id = events.front().substr(std::string("create ").size());
    EXPECT_EQ(events, (std::vector<std::string>{"create " + id, "activate " + id, "deactivate " + id,
                                                "destroy " + id}));
    EXPECT_TRUE(DeviceList().empty());
    IOObjectRelease(registration.fService);
}

} // namespace
