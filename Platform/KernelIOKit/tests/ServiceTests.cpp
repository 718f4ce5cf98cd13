/*
 * Exercises an emulated kernel IOService with gtest. A toy service appends its willTerminate and
 * stop calls to a shared event list. Each test builds providers and clients, publishes some with
 * registerService, and checks what matching, the user-space registry view, notifications,
 * open/close, power management and termination report. The fixture snapshots live IOService and
 * OSObject counts in SetUp and compares them in TearDown, so each test must release every object
 * it creates and terminate what it publishes. Otherwise the counts differ and the test fails.
 */
#include "userspace/UserSpaceNotifications.h"
#include "userspace/UserSpaceRegistry.h"

#include <KernelIOKitTesting/KernelIOKitTesting.h>

#include <IOKit/IOService.h>
#include <libkern/c++/OSArray.h>
#include <libkern/c++/OSBoolean.h>
#include <libkern/c++/OSData.h>
#include <libkern/c++/OSNumber.h>
#include <libkern/c++/OSString.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// A function-local static, so one vector is built on first use and shared by every toy service in
// every test; the fixture clears it before and after each test.
std::vector<std::string>& events()
{
    static std::vector<std::string> recorded;
    return recorded;
}

// Records its termination calls under its "tag" property.
class KernelIOKitToyService : public IOService
{
    OSDeclareDefaultStructors(KernelIOKitToyService)

        public : static KernelIOKitToyService* make(const char* tag)
    {
        // The caller gets the reference from new; a failing init is only reported through
        // EXPECT_TRUE, and the tag is set before anything can call tag().
        auto* service = new KernelIOKitToyService;
        EXPECT_TRUE(service->init());
        service->setProperty("tag", tag);
        return service;
    }

    // Records before delegating, so the event order is the order in which termination reaches each
    // service; the base result is passed back unchanged.
    bool willTerminate(IOService* provider, IOOptionBits options) override
    {
        events().push_back(std::string("willTerminate ") + tag());
        return IOService::willTerminate(provider, options);
    }
    // Records before the base stop runs, so a stop shows up even though the base detaches
    // afterwards.
    void stop(IOService* provider) override
    {
        events().push_back(std::string("stop ") + tag());
        IOService::stop(provider);
    }

    // Requires a string "tag" property, which make and the child test both set before any callback
    // can run.
    std::string tag() const { return OSDynamicCast(OSString, getProperty("tag"))->getCStringNoCopy(); }
};

OSDefineMetaClassAndStructors(KernelIOKitToyService, IOService)

    class KernelIOKitToyChildService : public KernelIOKitToyService
{
    // Adds only its own metaclass, so matching on this class finds just its instances, while
    // matching on the parent class finds them too.
    OSDeclareDefaultStructors(KernelIOKitToyChildService)
};

OSDefineMetaClassAndStructors(KernelIOKitToyChildService, KernelIOKitToyService)

    using KernelIOKitTesting::liveObjects;

class KernelIOKitServiceTests : public testing::Test
{
protected:
    // Counts are taken after clearing events, so any object a test leaks shows up as a difference
    // in TearDown.
    void SetUp() override
    {
        events().clear();
        fServices = liveObjects("IOService");
        fObjects = liveObjects("OSObject");
    }
    void TearDown() override
    {
        events().clear();
        EXPECT_EQ(liveObjects("IOService"), fServices);
        EXPECT_EQ(liveObjects("OSObject"), fObjects);
    }

    // Live counts from SetUp; TearDown expects exactly these numbers back.
    int32_t fServices = 0;
    int32_t fObjects = 0;
};

TEST_F(KernelIOKitServiceTests, PropertiesSetAfterPublicationReachUserSpaceAsTheirCFTypes)
{
    // Published before any property is set, so each setProperty below goes through the path for an
    // already published service.
    KernelIOKitToyService* service = KernelIOKitToyService::make("published");
    service->registerService();

    // Each creator gives the test a reference, dropped together near the end once setProperty has
    // stored the objects in the service.
    OSArray* array = OSArray::withCapacity(1);
    OSString* element = OSString::withCString("element");
    array->setObject(element);
    OSDictionary* dictionary = OSDictionary::withCapacity(1);
    dictionary->setObject("inner", element);
    const uint8_t bytes[] = {0xAB, 0x12};
    OSData* data = OSData::withBytes(bytes, 2);
    // 0x1234ABCD has its top bit clear in 32 bits, so reading it back as a signed 64-bit value
    // below must give the same number.
    OSNumber* number = OSNumber::withNumber(0x1234ABCD, 32);

    struct Case
    {
        const char* key;
        OSObject* value;
        CFTypeID type;
    };
    // Pairs each kernel type with the CF type it must arrive as; element serves as the string case
    // and also sits inside the array and the dictionary.
    const Case cases[] = {
        {"string", element, CFStringGetTypeID()},
        {"number", number, CFNumberGetTypeID()},
        {"data", data, CFDataGetTypeID()},
        {"boolean", kOSBooleanTrue, CFBooleanGetTypeID()},
        {"dictionary", dictionary, CFDictionaryGetTypeID()},
        {"array", array, CFArrayGetTypeID()},
    };
    const auto entry = KernelIOKitTesting::registryEntry(service);
    for (const Case& c : cases) {
        ASSERT_TRUE(service->setProperty(c.key, c.value)) << c.key;
        // The returned CF object is a copy the test owns, so each one is released after its check.
        CFTypeRef value = KernelIOKitTestSupport::copyUserSpaceProperty(entry, c.key);
        ASSERT_NE(value, nullptr) << c.key;
        EXPECT_EQ(CFGetTypeID(value), c.type) << c.key;
        CFRelease(value);
    }
    CFTypeRef value = KernelIOKitTestSupport::copyUserSpaceProperty(entry, "number");
    int64_t read = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &read);
    EXPECT_EQ(read, 0x1234ABCD);
    CFRelease(value);
    value = KernelIOKitTestSupport::copyUserSpaceProperty(entry, "data");
    // Two bytes went in; checking the length and the first byte catches truncation and reordering.
    EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(value)), 2);
    EXPECT_EQ(CFDataGetBytePtr(static_cast<CFDataRef>(value))[0], 0xAB);
    CFRelease(value);
    value = KernelIOKitTestSupport::copyUserSpaceProperty(entry, "dictionary");
    EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(value)), 1);
    CFRelease(value);

    // Removal must reach both views: user space gets null, not a stale value.
    service->removeProperty("string");
    EXPECT_EQ(KernelIOKitTestSupport::copyUserSpaceProperty(entry, "string"), nullptr);
    EXPECT_EQ(service->getProperty("string"), nullptr);

    // Drops only the test's creation references; the property table keeps its own until the
    // service goes.
    for (OSObject* object : std::initializer_list<OSObject*>{array, element, dictionary, data, number}) {
        object->release();
    }
    service->terminate();
    service->release();
}

TEST_F(KernelIOKitServiceTests, PropertiesAnotherLayerSetReadAsKernelObjects)
{
    KernelIOKitToyService* service = KernelIOKitToyService::make("nub");
    const auto entry = KernelIOKitTesting::registryEntry(service);
    const int32_t product = 12;
    CFNumberRef cfProduct = CFNumberCreate(nullptr, kCFNumberSInt32Type, &product);
    entry->setProperty(CFSTR("idProduct"), cfProduct);
    CFRelease(cfProduct);
    // A CFSTR constant needs no release, unlike cfProduct, which is released right after being set
    // so the entry cannot depend on the test's reference.
    entry->setProperty(CFSTR("USB Serial Number"), CFSTR("AB12cd34"));

    const auto* number = OSDynamicCast(OSNumber, service->getProperty("idProduct"));
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->unsigned32BitValue(), 12u);
    const auto* serial = OSDynamicCast(OSString, service->getProperty("USB Serial Number"));
    ASSERT_NE(serial, nullptr);
    EXPECT_STREQ(serial->getCStringNoCopy(), "AB12cd34");
    // A key never set reads as null, not as a default.
    EXPECT_EQ(service->getProperty("idVendor"), nullptr);
    // No name was ever set, so the service is expected to report its class name.
    EXPECT_STREQ(service->getName(), "KernelIOKitToyService");
    // Never published, so release alone is expected to bring the counts back.
    service->release();
}

TEST_F(KernelIOKitServiceTests, MatchingFindsPublishedActiveServicesOfTheClassOrASubclass)
{
    KernelIOKitToyService* parent = KernelIOKitToyService::make("parent");
    // hidden is attached but never registered, so neither matching nor user space may list it.
    KernelIOKitToyService* hidden = KernelIOKitToyService::make("hidden");
    auto* child = new KernelIOKitToyChildService;
    ASSERT_TRUE(child->init());
    child->setProperty("tag", "child");
    ASSERT_TRUE(child->attach(parent));
    ASSERT_TRUE(hidden->attach(parent));
    // parent is registered before child, and the expected lists below rely on that order.
    parent->registerService();
    child->registerService();

    // Collects tags in iteration order, then releases the iterator and the matching dictionary,
    // since the test holds a reference to each.
    auto tagsOf = [](const char* className) {
        std::vector<std::string> tags;
        OSDictionary* matching = IOService::serviceMatching(className);
        OSIterator* iterator = IOService::getMatchingServices(matching);
        while (OSObject* object = iterator->getNextObject()) {
            tags.push_back(OSDynamicCast(KernelIOKitToyService, object)->tag());
        }
        iterator->release();
        matching->release();
        return tags;
    };
    EXPECT_EQ(tagsOf("KernelIOKitToyService"), (std::vector<std::string>{"parent", "child"}));
    EXPECT_EQ(tagsOf("KernelIOKitToyChildService"), (std::vector<std::string>{"child"}));
    EXPECT_EQ(KernelIOKitTestSupport::countUserSpaceServices("KernelIOKitToyService"), 2);
    EXPECT_EQ(KernelIOKitTestSupport::countUserSpaceServices("KernelIOKitToyChildService"), 1);
    // A null matching dictionary yields no iterator rather than every service.
    EXPECT_EQ(IOService::getMatchingServices(nullptr), nullptr);

    // The test's references to child and hidden go first; terminating parent then detaches them,
    // so matching and user space find nothing afterwards.
    child->release();
    hidden->release();
    parent->terminate();
    EXPECT_TRUE(tagsOf("KernelIOKitToyService").empty());
    EXPECT_EQ(KernelIOKitTestSupport::countUserSpaceServices("KernelIOKitToyService"), 0);
    parent->release();
}

TEST_F(KernelIOKitServiceTests, TerminationWarnsFromTheTopDownThenStopsLeafFirst)
{
    KernelIOKitToyService* device = KernelIOKitToyService::make("device");
    KernelIOKitToyService* nub = KernelIOKitToyService::make("nub");
    KernelIOKitToyService* driver = KernelIOKitToyService::make("driver");
    KernelIOKitToyService* client = KernelIOKitToyService::make("client");
    ASSERT_TRUE(nub->attach(device));
    ASSERT_TRUE(driver->attach(nub));
    ASSERT_TRUE(client->attach(driver));
    EXPECT_EQ(client->getProvider(), driver);
    // One reference from make plus one for each of driver's two attachments, to nub and to client.
    EXPECT_EQ(driver->getRetainCount(), 3);
    // After publishing, the make references are dropped, so only the attachments keep nub, driver
    // and client alive until termination detaches them; device keeps the test's reference.
    for (KernelIOKitToyService* service : {nub, driver, client}) {
        service->registerService();
        service->release();
    }

    // Listening starts before terminate so no termination notification can be missed.
    KernelIOKitTestSupport::UserSpaceNotifications terminated("IOServiceTerminate", "KernelIOKitToyService");
    EXPECT_TRUE(device->terminate());
    // The three published ones; the device was never published.
    EXPECT_EQ(terminated.waitForNames(3).size(), 3u);
    // Warnings run from provider to client and stops from client to provider, so each service
    // stops only after everything above it has stopped.
    EXPECT_EQ(events(),
              (std::vector<std::string>{"willTerminate nub", "willTerminate driver", "willTerminate client",
                                        "stop client", "stop driver", "stop nub"}));
    EXPECT_TRUE(device->isInactive());
    // A second terminate on a service that is already inactive returns false.
    EXPECT_FALSE(device->terminate());
    EXPECT_EQ(KernelIOKitTestSupport::countUserSpaceServices("KernelIOKitToyService"), 0);
    OSIterator* children = device->getChildIterator(gIOServicePlane);
    EXPECT_EQ(children->getNextObject(), nullptr);
    children->release();
    device->release();
}

// A client attaching while its provider's provider terminates is either attached in time for the
// termination to reach it or refused: never left attached to a service that has gone.
TEST_F(KernelIOKitServiceTests, AClientAttachingDuringATerminationIsTerminatedWithItOrRefused)
{
    // A thousand rounds widen the chance that an attach lands inside the termination window.
    for (int round = 0; round < 1000; ++round) {
        KernelIOKitToyService* device = KernelIOKitToyService::make("device");
        KernelIOKitToyService* nub = KernelIOKitToyService::make("nub");
        ASSERT_TRUE(nub->attach(device));
        std::vector<KernelIOKitToyService*> attached;
        std::atomic<bool> started{false};
        // Attaches fresh clients until one is refused, which marks the point where nub no longer
        // accepts clients.
        std::thread attacher([&] {
            for (;;) {
                KernelIOKitToyService* client = KernelIOKitToyService::make("client");
                // Set after make but before the first attach, so terminate starts only once the
                // attacher is running.
                started = true;
                if (!client->attach(nub)) {
                    client->release();
                    return;
                }
                attached.push_back(client);
            }
        });
        while (!started.load()) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(device->terminate());
        attacher.join();
        // Every client that attach accepted must have been reached by the termination: inactive
        // and left with no provider.
        for (KernelIOKitToyService* client : attached) {
            EXPECT_TRUE(client->isInactive()) << round;
            EXPECT_EQ(client->getProvider(), nullptr) << round;
            client->release();
        }
        nub->release();
        device->release();
        // Cleared every round so the toy services' records do not pile up across a thousand
        // rounds.
        events().clear();
        // Stops at the first failing round so one race does not produce a thousand failures.
        if (HasFailure()) {
            return;
        }
    }
}

TEST_F(KernelIOKitServiceTests, FirstPublishReachesUserSpaceAtRegisterService)
{
    // Subscribed before either service registers, so both publications are seen.
    KernelIOKitTestSupport::UserSpaceNotifications published("IOServiceFirstPublish",
                                                             "KernelIOKitToyService");
    KernelIOKitToyService* first = KernelIOKitToyService::make("first");
    KernelIOKitToyService* second = KernelIOKitToyService::make("second");
    second->registerService();
    // second is registered first; exactly one notification has arrived so far, named by its class.
    EXPECT_EQ(published.waitForNames(1), std::vector<std::string>{"KernelIOKitToyService"});
    first->registerService();
    EXPECT_EQ(published.waitForNames(2).size(), 2u);
    for (KernelIOKitToyService* service : {first, second}) {
        service->terminate();
        service->release();
    }
}

TEST_F(KernelIOKitServiceTests, OneClientOpensAServiceAtATime)
{
    KernelIOKitToyService* service = KernelIOKitToyService::make("service");
    KernelIOKitToyService* first = KernelIOKitToyService::make("first");
    KernelIOKitToyService* second = KernelIOKitToyService::make("second");
    EXPECT_TRUE(service->open(first));
    EXPECT_TRUE(service->isOpen(first));
    // While first holds the service, a second client is refused.
    EXPECT_FALSE(service->open(second));
    // A close from a client that does not hold the service leaves first's open in place.
    service->close(second);
    EXPECT_TRUE(service->isOpen(first));
    service->close(first);
    EXPECT_FALSE(service->isOpen());
    EXPECT_TRUE(service->open(second));
    service->close(second);
    service->terminate();
    // After terminate, open is refused even to a client that held the service before.
    EXPECT_FALSE(service->open(first));
    for (KernelIOKitToyService* object : {service, first, second}) {
        object->release();
    }
}

TEST_F(KernelIOKitServiceTests, PowerAndLatencyDemandsAreRecorded)
{
    KernelIOKitToyService* provider = KernelIOKitToyService::make("provider");
    KernelIOKitToyService* driver = KernelIOKitToyService::make("driver");
    // Off, low power and usable; the second and third columns are the capability flags and output
    // power character checked below.
    IOPMPowerState states[3] = {
        {kIOPMPowerStateVersion1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {kIOPMPowerStateVersion1, kIOPMLowPower, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0},
        {kIOPMPowerStateVersion1, kIOPMDeviceUsable, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    driver->PMinit();
    // provider becomes driver's power parent, which the record reports as fPowerParent.
    provider->joinPMtree(driver);
    EXPECT_EQ(driver->registerPowerDriver(driver, states, 3), kIOReturnSuccess);
    // A null state table is rejected, and the record below still holds the three states from the
    // first call.
    EXPECT_EQ(driver->registerPowerDriver(driver, nullptr, 3), kIOReturnBadArgument);
    const KernelIOKitTesting::PowerRecord record = KernelIOKitTesting::powerRecord(driver);
    EXPECT_TRUE(record.fPMInitialised);
    EXPECT_EQ(record.fPowerParent, provider);
    EXPECT_EQ(record.fPowerDriver, driver);
    ASSERT_EQ(record.fStates.size(), 3u);
    EXPECT_EQ(record.fStates[2].capabilityFlags, static_cast<IOPMPowerFlags>(kIOPMDeviceUsable));
    EXPECT_EQ(record.fStates[1].outputPowerCharacter, 1u);
    // kIOPMAckImplied means the change completes synchronously and no acknowledgement follows.
    EXPECT_EQ(driver->setPowerState(2, driver), kIOPMAckImplied);
    driver->PMstop();
    // PMstop clears the initialised flag that PMinit set.
    EXPECT_FALSE(KernelIOKitTesting::powerRecord(driver).fPMInitialised);

    driver->requireMaxBusStall(1);
    driver->requireMaxInterruptDelay(1);
    EXPECT_EQ(KernelIOKitTesting::maxBusStall(driver), 1u);
    EXPECT_EQ(KernelIOKitTesting::maxInterruptDelay(driver), 1u);
    // Zero replaces the earlier demand instead of being ignored.
    driver->requireMaxBusStall(0);
    EXPECT_EQ(KernelIOKitTesting::maxBusStall(driver), 0u);
    driver->release();
    provider->release();
}

TEST_F(KernelIOKitServiceTests, TheDefaultServiceMakesNoUserClients)
{
    KernelIOKitToyService* service = KernelIOKitToyService::make("service");
    IOUserClient* client = nullptr;
    // Unsupported, and the out parameter stays null, so a caller never gets a half-made client.
    EXPECT_EQ(service->newUserClient(current_task(), nullptr, 0, nullptr, &client), kIOReturnUnsupported);
    EXPECT_EQ(client, nullptr);
    // The default service has no work loop of its own.
    EXPECT_EQ(service->getWorkLoop(), nullptr);
    service->release();
}

} // namespace
