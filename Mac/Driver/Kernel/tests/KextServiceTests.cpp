/*
 * Exercises the kext's stream-interface probe, control-service start, user clients, ring buffer
 * descriptors, power states and proxy event source on the simulated IOKit and USB stack that
 * KextFixture sets up. Most tests plug in a device, start the control service through the fixture,
 * then check return values and the driver's log lines, often for their order or count. A bare
 * IOService subclass serves as a competing class driver, so the eviction cases can check whether a
 * start resets the device. serviceWith builds throwaway providers whose only content is numeric
 * properties.
 */
#include <KextTestSupport.h>

#include "com_vork_driver_tide_proxyEventSource.h"
#include "com_vork_driver_tide_stream_interface.h"

#include <libkern/c++/OSNumber.h>
#include <libkern/c++/OSString.h>

#include <atomic>

namespace KextTesting {
namespace {

// The system's class driver as it sits on an interface nub.
class AppleUSBAudioDevice : public IOService
{
    // Declares nothing but metaclass structors, so an instance differs from a plain IOService only
    // in its class.
    OSDeclareDefaultStructors(AppleUSBAudioDevice)
};

OSDefineMetaClassAndStructors(AppleUSBAudioDevice, IOService)

    IOService* serviceWith(std::initializer_list<std::pair<const char*, uint32_t>> properties)
{
    // The caller owns the returned reference and must release it; a repeated key overwrites the
    // earlier value.
    auto* service = new IOService;
    service->init();
    for (const auto& [key, value] : properties) {
        // The 32 is the bit width, so each value is stored as a 32-bit OSNumber.
        service->setProperty(key, value, 32);
    }
    return service;
}

using KextServiceTests = KextFixture;

// Only the maker's vendor ID with product 12 is claimed, at score 1000001; every rejection returns
// null and leaves the score at 0.
TEST_F(KextServiceTests, ProbeAcceptsOnlyTheMakersProductTwelve)
{
    constexpr uint32_t kMaker = KorvanDeviceIdentities::kVendorID;
    struct Case
    {
        const char* name;
        std::initializer_list<std::pair<const char*, uint32_t>> properties;
        bool matches;
    };
    const Case cases[] = {
        {"Wrenlet", {{"idVendor", kMaker}, {"idProduct", 12}}, true},
        {"product 14", {{"idVendor", kMaker}, {"idProduct", 14}}, false},
        {"foreign vendor", {{"idVendor", 0x1209}, {"idProduct", 12}}, false},
        {"no product", {{"idVendor", kMaker}}, false},
    };
    auto* driver = new com_vork_driver_tide_stream_interface;
    ASSERT_TRUE(driver->init());
    for (const Case& c : cases) {
        IOService* provider = serviceWith(c.properties);
        SInt32 score = 0;
        // A match returns the driver itself, not a new object.
        EXPECT_EQ(driver->probe(provider, &score), c.matches ? driver : nullptr) << c.name;
        EXPECT_EQ(score, c.matches ? 1000001 : 0) << c.name;
        provider->release();
    }
    const std::vector<std::string> lines = logLines();
    // Counted after the four table cases only, so exactly one probe (the matching one) logged this
    // line.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "VORK PROBED BASE IFACE\n"), 1);
    SInt32 score = 0;
    // A null provider and, below, a null score pointer are each rejected even for the matching
    // IDs.
    EXPECT_EQ(driver->probe(nullptr, &score), nullptr);
    IOService* provider = serviceWith({{"idVendor", kMaker}, {"idProduct", 12}});
    EXPECT_EQ(driver->probe(provider, nullptr), nullptr);
    provider->release();
    driver->release();
}

// The UID of every control service a client finds by matching its class ("" for none).
std::vector<std::string> publishedControlUIDs()
{
    std::vector<std::string> uids;
    OSDictionary* matching = IOService::serviceMatching("com_vork_driver_tide_control_interface");
    OSIterator* services = IOService::getMatchingServices(matching);
    OSSafeReleaseNULL(matching);
    // A null iterator ends the loop at once, giving an empty vector; a service without a string
    // UID contributes "", so an empty vector and {""} mean different things.
    while (OSObject* service = services ? services->getNextObject() : nullptr) {
        const auto* uid = OSDynamicCast(
            OSString, static_cast<IOService*>(service)->getProperty("com_vork_driver_tide_device_UID"));
        uids.push_back(uid ? uid->getCStringNoCopy() : "");
    }
    OSSafeReleaseNULL(services);
    return uids;
}

// A client must never find the control service before its UID is set, so the service may be
// registered only after the slow provider creation.
TEST_F(KextServiceTests, StartPublishesTheServiceOnlyWithItsUID)
{
    plugIn(wrenlet());
    // The start's slow part: a client that matched the service now would read its UID now.
    std::vector<std::string> whileStarting{"not looked"};
    // The hook runs inside start while the provider is made, sampling what a client could match at
    // that instant.
    KextTestControl::sOnCreateProvider = [&whileStarting] { whileStarting = publishedControlUIDs(); };
    ASSERT_NE(startControl(false), nullptr);
    // Empty, not {""}: the service was not yet published at all.
    EXPECT_EQ(whileStarting, std::vector<std::string>{});
    EXPECT_EQ(publishedControlUIDs(), std::vector<std::string>{"ab12cd34"});
    std::vector<std::string> lines = logLines();
    const std::vector<std::string> order{"KorvanUAC_Control::start\n", "KorvanUAC_Base::Registered Power\n",
                                         "It's a VORK USB device!\n", "USBProvider::init\n",
                                         "USBProvider UID ab12cd34\n"};
    // Each search resumes at the previous hit, so these lines must occur in this order, with
    // anything allowed between them.
    auto at = lines.begin();
    for (const std::string& line : order) {
        at = std::find(at, lines.end(), line);
        ASSERT_NE(at, lines.end()) << line;
    }
    EXPECT_TRUE(logged("Looking for Apple UAC services matching: 14500000\n"));
    // Start registers three power states, with the control nub as power parent.
    EXPECT_EQ(KernelIOKitTesting::powerRecord(fControl).fStates.size(), 3u);
    EXPECT_EQ(KernelIOKitTesting::powerRecord(fControl).fPowerParent, fControlNub);
}

// Stream and control starts draw from one counter, so the control's number follows the stream's by
// one.
TEST_F(KextServiceTests, InstanceNumbersCountEveryStart)
{
    plugIn(wrenlet());
    auto* stream = new com_vork_driver_tide_stream_interface;
    ASSERT_TRUE(stream->init());
    ASSERT_TRUE(stream->attach(KernelIOKitTesting::interfaceNub(fDevice, 1)));
    ASSERT_TRUE(stream->start(KernelIOKitTesting::interfaceNub(fDevice, 1)));
    ASSERT_NE(startControl(), nullptr);
    unsigned first = 0;
    unsigned second = 0;
    for (const std::string& line : logLines()) {
        unsigned number = 0;
        // The first parsed number fills first (while first is still 0); every later line
        // overwrites second, e.g. stream 5 then control 6 gives second == first + 1.
        if (std::sscanf(line.c_str(), "VORK STARTED BASE IFACE %u", &number) == 1) {
            (first == 0 ? first : second) = number;
        }
    }
    EXPECT_EQ(second, first + 1);
    stream->release();
}

struct EvictionCase
{
    const char* name;
    bool onOurInterface;
    std::vector<std::pair<const char*, uint32_t>> host;
    bool evicts;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const EvictionCase& c, std::ostream* out)
{
    *out << c.name;
}

class KextEvictionTests : public KextFixture, public testing::WithParamInterface<EvictionCase>
{};

constexpr uint32_t kMaker = KorvanDeviceIdentities::kVendorID;

INSTANTIATE_TEST_SUITE_P(
    Stand, KextEvictionTests,
    testing::Values(EvictionCase{"OurInterface", true, {}, true},
                    EvictionCase{"AnotherDevice",
                                 false,
                                 {{"locationID", 0x14200000}, {"idVendor", kMaker}, {"idProduct", 12}},
                                 false},
                    EvictionCase{"SameLocationProduct14",
                                 false,
                                 {{"locationID", 0x14500000}, {"idVendor", kMaker}, {"idProduct", 14}},
                                 false},
                    EvictionCase{"NoLocation", false, {{"idVendor", kMaker}, {"idProduct", 12}}, false}),
    [](const testing::TestParamInfo<EvictionCase>& info) { return std::string(info.param.name); });

TEST_P(KextEvictionTests, TheClassDriverOnOurDeviceIsEvictedByAReset)
{
    const EvictionCase& c = GetParam();
    plugIn(wrenlet());
    // Taken before start so a re-enumerated device can be told apart by pointer.
    const std::shared_ptr<SimUSB::HostDevice> before = SimUSB::Bus::shared().device(kPort);
    IOService* host = fControlNub;
    if (!c.onOurInterface) {
        host = new IOService;
        host->init();
        for (const auto& [key, value] : c.host) {
            host->setProperty(key, value, 32);
        }
    }
    auto* standIn = new AppleUSBAudioDevice;
    standIn->init();
    ASSERT_TRUE(standIn->attach(host));
    standIn->registerService();
    KextTestControl* control = startControl();
    // An eviction resets the device once and the start itself fails.
    EXPECT_EQ(control != nullptr, !c.evicts);
    EXPECT_EQ(KernelIOKitTesting::resetCount(fDevice), c.evicts ? 1 : 0);
    EXPECT_EQ(logged("Apple UAC driver is loaded: 14500000\n"), c.evicts);
    EXPECT_EQ(logged("Reset USB to unload Apple UAC\n"), c.evicts);
    if (c.evicts) {
        // The device comes back as a new enumeration.
        EXPECT_TRUE(DarwinTesting::eventually([&] {
            auto now = SimUSB::Bus::shared().device(kPort);
            return now && now != before && now->connected();
        }));
    }
    standIn->terminate();
    standIn->release();
    // Only a host made here is released; fControlNub belongs to the fixture.
    if (!c.onOurInterface) {
        host->release();
    }
}

TEST_F(KextServiceTests, StartFailsWithoutAUSBInterfaceOrAProvider)
{
    plugIn(wrenlet());
    auto* control = new KextTestControl;
    control->init();
    IOService* notUSB = serviceWith({});
    ASSERT_TRUE(control->attach(notUSB));
    // A provider that is not a USB interface makes start fail.
    EXPECT_FALSE(control->start(notUSB));
    control->terminate();
    control->release();
    notUSB->release();

    // Static flag read by the test control, so the next provider creation fails.
    KextTestControl::sFailProviderCreation = true;
    EXPECT_EQ(startControl(), nullptr);
    bool loadFailure = false;
    for (const std::string& line : logLines()) {
        // rfind at position 0 is a prefix test, leaving the logged line number free.
        loadFailure |=
            line.rfind("VORK Korvan Driver: Couldn't load.  File Kernel/KorvanDevice, line ", 0) == 0;
    }
    EXPECT_TRUE(loadFailure);
    // The failed start must not leave the nub open.
    EXPECT_FALSE(fControlNub->isOpen());
}

TEST_F(KextServiceTests, OneClientOfEachTypeAtATime)
{
    plugIn(wrenlet());
    ASSERT_NE(startControl(), nullptr);
    IOUserClient* audio = nullptr;
    IOUserClient* test = nullptr;
    IOUserClient* refused = nullptr;
    constexpr UInt32 kAudio = com_vork_driver_tide_userClient::kAudioClientType;
    constexpr UInt32 kTest = com_vork_driver_tide_userClient::kTestClientType;
    // One audio client and one test client may live together; a second of a kind or an unknown
    // type is refused with kIOReturnUnsupported.
    ASSERT_EQ(fControl->newUserClient(current_task(), nullptr, kAudio, nullptr, &audio), kIOReturnSuccess);
    EXPECT_EQ(fControl->newUserClient(current_task(), nullptr, kAudio, nullptr, &refused),
              kIOReturnUnsupported);
    EXPECT_TRUE(logged("KorvanUAC_Control::newUserClient can't create multiple audio user clients\n"));
    ASSERT_EQ(fControl->newUserClient(current_task(), nullptr, kTest, nullptr, &test), kIOReturnSuccess);
    EXPECT_EQ(fControl->newUserClient(current_task(), nullptr, 0x41424344, nullptr, &refused),
              kIOReturnUnsupported);
    EXPECT_TRUE(logged("!!!Unknown user client type!!!\n"));
    EXPECT_TRUE(logged("newUserClient type IOIO\n"));
    // Both refusals left the out pointer untouched.
    EXPECT_EQ(refused, nullptr);

    // Closing the audio client frees its slot, so the next audio request succeeds.
    audio->clientClose();
    audio->release();
    ASSERT_EQ(fControl->newUserClient(current_task(), nullptr, kAudio, nullptr, &audio), kIOReturnSuccess);
    audio->clientClose();
    audio->release();
    test->clientClose();
    test->release();
}

TEST_F(KextServiceTests, AClientThatCannotBeMadeIsReportedAndLeavesTheSlotFree)
{
    plugIn(wrenlet());
    ASSERT_NE(startControl(), nullptr);
    // Makes the next object creation fail, here the user client.
    KernelIOKitTesting::failNextCreations(1);
    IOUserClient* client = nullptr;
    EXPECT_EQ(fControl->newUserClient(current_task(), nullptr,
                                      com_vork_driver_tide_userClient::kAudioClientType, nullptr, &client),
              kIOReturnError);
    bool reported = false;
    for (const std::string& line : logLines()) {
        // Prefix plus suffix: the file position in between varies.
        reported |= line.rfind("ReportError(Kernel/KorvanDevice ", 0) == 0 &&
                    line.find(": E00002BC)\n") != std::string::npos;
    }
    EXPECT_TRUE(reported);
    // The failed creation did not take the audio slot.
    ASSERT_EQ(fControl->newUserClient(current_task(), nullptr,
                                      com_vork_driver_tide_userClient::kAudioClientType, nullptr, &client),
              kIOReturnSuccess);
    client->clientClose();
    client->release();
}

TEST_F(KextServiceTests, StartFailsWhenTheUSBProviderCannotBeMade)
{
    plugIn(wrenlet());
    KernelIOKitTesting::failNextCreations(1);
    EXPECT_EQ(startControl(false), nullptr);
    bool loadFailure = false;
    for (const std::string& line : logLines()) {
        loadFailure |=
            line.rfind("VORK Korvan Driver: Couldn't load.  File Kernel/KorvanDevice, line ", 0) == 0;
    }
    EXPECT_TRUE(loadFailure);
    EXPECT_FALSE(fControlNub->isOpen());
    // No KextTestControl outlives the failed start.
    EXPECT_EQ(KernelIOKitTesting::liveObjects("KextTestControl"), 0);
}

TEST_F(KextServiceTests, BufferDescriptorsComeFromTheProviderRetained)
{
    plugIn(wrenlet());
    ASSERT_NE(startControl(), nullptr);
    // Type 1 and type 2 each give a request ring of kRequestRingSizeBytes; any other type, or a
    // control never started, gives null.
    for (int type : {1, 2}) {
        IOMemoryDescriptor* ring = fControl->GetBufferDesc(type);
        ASSERT_NE(ring, nullptr) << type;
        EXPECT_EQ(ring->getLength(), KorvanDeviceIO::kRequestRingSizeBytes);
        // Two references: the provider's own plus the one handed to this caller, which it
        // releases.
        EXPECT_EQ(ring->getRetainCount(), 2);
        ring->release();
    }
    EXPECT_EQ(fControl->GetBufferDesc(3), nullptr);
    auto* unstarted = new KextTestControl;
    unstarted->init();
    EXPECT_EQ(unstarted->GetBufferDesc(1), nullptr);
    unstarted->release();
}

TEST_F(KextServiceTests, PowerStatesSleepAndWakeThroughTheProvider)
{
    plugIn(wrenlet());
    ASSERT_NE(startControl(), nullptr);
    KextRecordingProvider* provider = recording();
    struct Step
    {
        unsigned long state;
        bool initSucceeds;
        std::vector<std::string> calls;
    };
    // Traced: 2→1 stops hardware, 1→1 and 1→0 do nothing, 0→2 inits, 2→2 nothing, 2→1 stops, then
    // a failed init at 2 is followed by a stop and "FAILED TO WAKE", and the next 2 inits again.
    const Step steps[] = {
        {1, true, {"HardwareStop"}},
        {1, true, {}},
        {0, true, {}},
        {2, true, {"HardwareInit"}},
        {2, true, {}},
        {1, true, {"HardwareStop"}},
        {2, false, {"HardwareInit", "HardwareStop"}},
        {2, true, {"HardwareInit"}},
    };
    for (const Step& step : steps) {
        provider->fCalls.clear();
        // Set before the call so HardwareInit reports this step's result.
        provider->fHardwareInitResult = step.initSucceeds;
        // Every transition is acknowledged at once, even the failed wake.
        EXPECT_EQ(fControl->setPowerState(step.state, fControl), kIOPMAckImplied);
        EXPECT_EQ(provider->fCalls, step.calls) << step.state;
    }
    EXPECT_TRUE(logged("KorvanUAC_Base::setPowerState 1\n"));
    EXPECT_TRUE(logged("FAILED TO WAKE\n"));
}

TEST_F(KextServiceTests, TheProxyEventSourceRunsItsActionOnTheLoopThread)
{
    // Static because the action lambda captures nothing; atomic because it writes them on the loop
    // thread while this thread reads.
    static std::atomic<OSObject*> seenOwner{nullptr};
    static std::atomic<IOWorkLoop*> seenLoop{nullptr};
    static std::atomic<bool> onThread{false};
    // Statics keep values across repeated runs, so they are cleared first.
    seenOwner = nullptr;
    seenLoop = nullptr;
    IOWorkLoop* loop = IOWorkLoop::workLoop();
    OSString* owner = OSString::withCString("owner");
    auto* source = com_vork_driver_tide_proxyEventSource::proxyEventSource(
        owner, [](OSObject* actionOwner, IOWorkLoop* workLoop) {
            onThread = workLoop->onThread() && workLoop->inGate();
            seenOwner = actionOwner;
            seenLoop = workLoop;
        });
    ASSERT_NE(source, nullptr);
    loop->addEventSource(source);
    source->signal();
    // seenLoop is stored last and the atomics are sequentially consistent, so once it is non-null
    // the owner and onThread are set too.
    ASSERT_TRUE(DarwinTesting::eventually([&] { return seenLoop.load() != nullptr; }));
    EXPECT_EQ(seenOwner.load(), owner);
    EXPECT_EQ(seenLoop.load(), loop);
    EXPECT_TRUE(onThread.load());
    // Removed before release so the loop drops its hold on the source.
    loop->removeEventSource(source);
    source->release();
    loop->release();
    owner->release();
}

} // namespace
} // namespace KextTesting
