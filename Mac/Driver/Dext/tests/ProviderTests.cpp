/*
 * Drives the control-interface driver through its user-client selectors against a simulated device
 * on the simulated USB bus. It then checks the driver's answers, registry properties and log lines
 * against the control transfers the device model recorded. The DextProvider fixture attaches a
 * device built from descriptor options and opens a connection. Its helpers wrap selectors 0, 4, 5,
 * 8 and 9 with fixed output sizes and copy the dext-form result out of the raw buffer.
 * Parameterised suites cover serials, short string descriptors and header-version answers, and
 * tests that need several devices tear the fixture down and reset its fields between passes.
 */
#include "DextDevice.h"
#include "DextTestSupport.h"

#include <KorvanDeviceIO.h>
#include <USBDriverKit/USBTypes.h>

#include <Darwin/Clock.h>
#include <DarwinTesting/Eventually.h>
#include <DarwinTesting/LogCapture.h>
#include <DarwinTesting/ManualClock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace KorvanDeviceIO;
using DextTesting::DextDeviceTest;
using KorvanInterface::DescriptorOptions;
using KorvanInterface::KorvanDevice;
using KorvanInterface::Model;
using KorvanInterface::Variant;

using DextTesting::kBadArgument;
using DextTesting::kError;
// kUnsupported is what enabling headers above the device's reported version returns; kNoMemory is
// the configuration-descriptor call's answer to a 2048-byte configuration.
constexpr IOReturn kUnsupported = static_cast<IOReturn>(0xE00002C7);
constexpr IOReturn kNoMemory = static_cast<IOReturn>(0xE00002BD);

// Every helper acts on the one device and connection that start() sets up, so start(), or a
// hand-made attach and open, must run first.
class DextProvider : public DextDeviceTest
{
protected:
    // headerVersion goes to attach and is the header version the simulated device will report; it
    // stays 0 unless a test needs headers.
    void start(const DescriptorOptions& options, uint8_t headerVersion = 0)
    {
        attach(options, headerVersion);
        connect = open();
    }

    DeviceInfoRequest deviceInfo()
    {
        // The output must be exactly 4172 bytes because the user client refuses any other size for
        // selector 0 (4170 is a bad argument). The buffer is therefore sized to the call, not to
        // DeviceInfoRequest.
        std::vector<uint8_t> output(4172, 0);
        size_t outputSize = output.size();
        EXPECT_EQ(call(0, nullptr, 0, output.data(), &outputSize), kIOReturnSuccess);
        DeviceInfoRequest info;
        // Only the first sizeof(DeviceInfoRequest) bytes of the reply are used.
        std::memcpy(&info, output.data(), sizeof(info));
        return info;
    }

    uint8_t headerVersion()
    {
        // Selector 9 answers only into a 4104-byte output (4100 is refused), and the version is
        // read from the byte at offset 4.
        std::vector<uint8_t> output(4104, 0);
        size_t outputSize = output.size();
        EXPECT_EQ(call(9, nullptr, 0, output.data(), &outputSize), kIOReturnSuccess);
        return output[4];
    }

    // A request and its result through the driver's method `selector`, the result in its dext form.
    template <typename Request, typename Result>
    IOReturn exchange(uint32_t selector, const Request& request, Result* result)
    {
        // The buffer is the result plus kDextReservedBytes, and it starts zeroed.
        std::vector<uint8_t> output(sizeof(*result) + kDextReservedBytes, 0);
        size_t outputSize = output.size();
        const IOReturn status = call(selector, &request, sizeof(request), output.data(), &outputSize);
        // The result is overwritten from the buffer whatever the status. A field the caller
        // preset, such as fLength = 9 in the stall and hang tests, therefore shows what the call
        // left there.
        std::memcpy(result, output.data(), sizeof(*result));
        return status;
    }

    IOReturn uacRequest(const USBUACControlRequest& request, USBControlResponse* response)
    {
        return exchange(4, request, response);
    }

    IOReturn vendorRequest(const USBVendorControlRequest& request, USBControlResponse* response)
    {
        return exchange(5, request, response);
    }

    IOReturn channelNames(const ChannelNamesRequest& request, ChannelNamesResponse* response)
    {
        return exchange(8, request, response);
    }

    // Keeps the logged transfers whose bRequest matches and whose type bits (mask 0x60) are
    // vendor, 0x40, whatever their direction or recipient. For example, 0xC0 and 0xC1 both pass,
    // while a class request such as 0xA1 masks to 0x20 and is left out; log order is kept.
    std::vector<KorvanDevice::ControlRecord> requestsOf(uint8_t bRequest)
    {
        std::vector<KorvanDevice::ControlRecord> found;
        for (const auto& record : model->controlLog()) {
            if (record.setup.bRequest == bRequest && (record.setup.bmRequestType & 0x60) == 0x40) {
                found.push_back(record);
            }
        }
        return found;
    }
};

// One serial variant: name becomes the test name, and uid is the UID text expected for that
// variant.
struct IdentityCase
{
    const char* name;
    Variant variant;
    const char* uid;
};

class DextProviderIdentity : public DextProvider, public testing::WithParamInterface<IdentityCase>
{};

// The UID is checked in the device information from selector 0 and in the service's registry
// property, so the two must agree.
TEST_P(DextProviderIdentity, UIDIsTheSerialLowerCasedAndTerminated)
{
    start(KorvanInterface::variantOptions(Model::Wrenlet, DextTesting::kVendor, GetParam().variant));
    EXPECT_EQ(NameFieldText(deviceInfo().fUID), GetParam().uid);
    EXPECT_EQ(DextTesting::stringProperty(service, "com_vork_driver_tide_device_UID"), GetParam().uid);
}

// NoSerial and EmptySerialDescriptor both expect an empty UID.
INSTANTIATE_TEST_SUITE_P(
    DextSerials, DextProviderIdentity,
    testing::Values(IdentityCase{"Standard", Variant::Standard, "ab12cd34"},
                    IdentityCase{"LongSerial", Variant::LongSerial, "ab12cd34ef56gh78"},
                    IdentityCase{"NoSerial", Variant::NoSerial, ""},
                    IdentityCase{"EmptySerialDescriptor", Variant::EmptySerialDescriptor, ""}),
    [](const testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.name); });

// The product is long enough to be cut in both places: the device information keeps its first 31
// bytes, while the log line keeps 64 and is followed by a newline and " (".
TEST_F(DextProvider, LongProductIsCutWithItsTerminator)
{
    DarwinTesting::LogCapture capture;
    const DescriptorOptions options =
        KorvanInterface::variantOptions(Model::Wrenlet, DextTesting::kVendor, Variant::LongProduct);
    start(options);

    EXPECT_EQ(NameFieldText(deviceInfo().fProductName), options.product.substr(0, 31));
    EXPECT_TRUE(
        DextTesting::logged(capture, "USBProvider Product " + options.product.substr(0, 64) + "\n ("));
}

// A product name whose 31st byte falls inside a character: the device information keeps the whole
// characters before it.
TEST_F(DextProvider, ProductNameIsCutBetweenCharacters)
{
    DescriptorOptions options(Model::Wrenlet, DextTesting::kVendor);
    const std::string euro = "\xE2\x82\xAC";
    // The 29 letters put the three-byte euro sign at bytes 29 to 31 (counting from 0), so a
    // 31-byte cut would split it after two bytes. The expected name drops the whole sign and the
    // trailing "X".
    options.product = std::string(29, 'P') + euro + "X";
    start(options);
    EXPECT_EQ(NameFieldText(deviceInfo().fProductName), std::string(29, 'P'));
}

// Declared ahead because ShortStringCase holds a pointer to a function taking this fixture.
class DextProviderShortString;

struct ShortStringCase
{
    const char* name;
    uint8_t index;
    // The bytes of the descriptor the device sends; its bLength claims the whole string.
    size_t sent;
    // Reads the string back through the driver once the device is up; it is one of the static
    // helpers of DextProviderShortString.
    std::string (*text)(DextProviderShortString&);
    std::string expected;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const ShortStringCase& c, std::ostream* out)
{
    *out << c.name;
}

class DextProviderShortString : public DextProvider, public testing::WithParamInterface<ShortStringCase>
{
public:
    static std::string uid(DextProviderShortString& test)
    {
        return std::string(NameFieldText(test.deviceInfo().fUID));
    }
    static std::string product(DextProviderShortString& test)
    {
        return std::string(NameFieldText(test.deviceInfo().fProductName));
    }
    // Asks selector 8 for both interfaces' names and returns the first record channel's name,
    // which comes from the string at kFirstChannelName.
    static std::string firstInputName(DextProviderShortString& test)
    {
        ChannelNamesResponse response{};
        EXPECT_EQ(
            test.channelNames({KorvanInterface::kRecordInterface, 1, KorvanInterface::kPlaybackInterface, 1},
                              &response),
            kIOReturnSuccess);
        return std::string(NameFieldText(response.fInNames[0]));
    }
};

TEST_P(DextProviderShortString, IsReadNoFurtherThanTheDeviceSent)
{
    const ShortStringCase& c = GetParam();
    DextTesting::registerDextDrivers();
    // The device is built by hand rather than through start(), so the short answer is armed before
    // the device reaches the bus.
    model = std::make_shared<KorvanDevice>(DescriptorOptions(Model::Wrenlet, DextTesting::kVendor));
    // A string descriptor's first byte is its bLength; it must exceed what is sent, or the answer
    // would not be short.
    ASSERT_GT(model->descriptors().strings.at(c.index)[0], c.sent);
    // Setup 0x80, 6, 0x03nn is the standard GET_DESCRIPTOR for string nn. The model answers it
    // with only c.sent bytes while the descriptor still claims its full length.
    model->misbehave({0x80, 6, uint16_t(0x0300 | c.index), std::nullopt},
                     KorvanDevice::Misbehaviour{KorvanDevice::Misbehaviour::Kind::Short, 0, c.sent});
    SimUSB::Bus::shared().attach(kPort, model);
    service = DextTesting::startedService("com_vork_driver_tide_control_interface");
    ASSERT_NE(service, 0u);
    connect = open();

    EXPECT_EQ(c.text(*this), c.expected);
}

// A string descriptor is two header bytes followed by UTF-16 units, so the bytes sent fix the
// text. Sending 6 leaves 4 bytes, two characters ("ab"); 7 leaves 5, still two whole characters
// with the odd byte dropped; 10 leaves 8, four characters.
INSTANTIATE_TEST_SUITE_P(
    DextStrings, DextProviderShortString,
    testing::Values(ShortStringCase{"Serial", KorvanInterface::StringIndex::kSerial, 6,
                                    DextProviderShortString::uid, "ab"},
                    ShortStringCase{
                        "Product", KorvanInterface::StringIndex::kProduct, 7,
                        DextProviderShortString::product,
                        std::string(KorvanInterface::modelInfo(Model::Wrenlet).product).substr(0, 2)},
                    ShortStringCase{"ChannelName", KorvanInterface::StringIndex::kFirstChannelName, 10,
                                    DextProviderShortString::firstInputName,
                                    KorvanInterface::defaultInputName(0).substr(0, 4)}),
    [](const testing::TestParamInfo<ShortStringCase>& info) { return std::string(info.param.name); });

// answer is the version the device reports, misbehaviour optionally spoils that answer, and
// version is what selector 9 must then return.
struct VersionCase
{
    const char* name;
    uint8_t answer;
    std::optional<KorvanDevice::Misbehaviour> misbehaviour;
    uint8_t version;
};

class DextProviderHeaderVersion : public DextProvider, public testing::WithParamInterface<VersionCase>
{};

TEST_P(DextProviderHeaderVersion, IsTakenOnlyFromAOneByteAnswer)
{
    DextTesting::registerDextDrivers();
    model = std::make_shared<KorvanDevice>(DescriptorOptions(Model::Wrenlet, DextTesting::kVendor));
    model->setHeaderVersion(GetParam().answer);
    if (GetParam().misbehaviour) {
        // Spoils only the vendor device-to-host request 2 with wValue and wIndex 0, the header
        // query that the header test records as 0xC0 on a Wrenlet.
        model->misbehave({0xC0, 2, 0, 0}, *GetParam().misbehaviour);
    }
    SimUSB::Bus::shared().attach(kPort, model);
    service = DextTesting::startedService("com_vork_driver_tide_control_interface");
    ASSERT_NE(service, 0u);
    connect = open();

    EXPECT_EQ(headerVersion(), GetParam().version);
}

// Answers 1 and 2 are kept, while 3 reads as 0. A stalled or empty answer also reads as 0, even
// though the device would have said 2.
INSTANTIATE_TEST_SUITE_P(
    DextAnswers, DextProviderHeaderVersion,
    testing::Values(
        VersionCase{"None", 0, std::nullopt, 0}, VersionCase{"One", 1, std::nullopt, 1},
        VersionCase{"Two", 2, std::nullopt, 2}, VersionCase{"Three", 3, std::nullopt, 0},
        VersionCase{"Stall", 2, KorvanDevice::Misbehaviour{KorvanDevice::Misbehaviour::Kind::Stall}, 0},
        VersionCase{"EmptyAnswer", 2,
                    KorvanDevice::Misbehaviour{KorvanDevice::Misbehaviour::Kind::Short, 0, 0}, 0}),
    [](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST_F(DextProvider, HeaderRequestsGoToTheDeviceOnAWrenletAndTheInterfaceOnAPyx)
{
    // query and enable are the bmRequestType values expected for the two vendor request-2
    // transfers: device recipient (0xC0/0x40) on a Wrenlet, interface recipient (0xC1/0x41) on a
    // Pyx.
    struct Case
    {
        Model model;
        uint8_t query;
        uint8_t enable;
    };
    for (const Case& c : {Case{Model::Wrenlet, 0xC0, 0x40}, Case{Model::Pyx, 0xC1, 0x41}}) {
        start(DescriptorOptions(c.model, DextTesting::kVendor), 2);
        EXPECT_EQ(enableHeaders(2), kIOReturnSuccess);
        EXPECT_TRUE(model->headerMode());
        const auto requests = requestsOf(2);
        // Exactly two transfers are expected: the query first, then the enable carrying wValue 1.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].setup.bmRequestType, c.query);
        EXPECT_EQ(requests[1].setup.bmRequestType, c.enable);
        EXPECT_EQ(requests[1].setup.wValue, 1);
        // Each pass tears its device down by hand and clears model, service and connect, so the
        // next start() begins from an empty fixture.
        TearDown();
        model.reset();
        service = 0;
        connect = 0;
    }
}

// The device reports version 1, so asking for 0 is a bad argument and asking for 2 exceeds what
// the device supports. Neither request turns on header mode.
TEST_F(DextProvider, HeaderEnableChecksTheVersion)
{
    start(DescriptorOptions(Model::Wrenlet, DextTesting::kVendor), 1);
    EXPECT_EQ(enableHeaders(0), kBadArgument);
    EXPECT_EQ(enableHeaders(2), kUnsupported);
    EXPECT_FALSE(model->headerMode());
}

TEST_F(DextProvider, ConfigurationDescriptorsAreTheDevices)
{
    struct Case
    {
        Variant variant;
        IOReturn result;
        uint32_t length;
    };
    // Total2047 and Total2048 build configurations of those total lengths: 2047 bytes still come
    // back whole, while 2048 fails with kNoMemory and nothing is compared. A length of 0 means
    // only the model's own size is checked.
    for (const Case& c :
         {Case{Variant::Standard, kIOReturnSuccess, 0}, Case{Variant::Total2047, kIOReturnSuccess, 2047},
          Case{Variant::Total2048, kNoMemory, 0}}) {
        start(KorvanInterface::variantOptions(Model::Wrenlet, DextTesting::kVendor, c.variant));
        std::vector<uint8_t> output(6148, 0);
        size_t outputSize = output.size();
        // Selector 7 returns the configuration descriptors into a 6148-byte output, and they are
        // compared byte for byte with what the model serves.
        EXPECT_EQ(call(7, nullptr, 0, output.data(), &outputSize), c.result);
        if (c.result == kIOReturnSuccess) {
            USBDescriptors descriptors;
            std::memcpy(&descriptors, output.data(), sizeof(descriptors));
            const std::vector<uint8_t>& expected = model->descriptors().configuration;
            ASSERT_EQ(descriptors.fLength, expected.size());
            if (c.length != 0) {
                EXPECT_EQ(descriptors.fLength, c.length);
            }
            EXPECT_EQ(std::vector<uint8_t>(descriptors.fData, descriptors.fData + descriptors.fLength),
                      expected);
        }
        TearDown();
        model.reset();
        service = 0;
        connect = 0;
    }
}

TEST_F(DextProvider, StartsWithoutAStatusEndpoint)
{
    DarwinTesting::LogCapture capture;
    start(KorvanInterface::variantOptions(Model::Wrenlet, DextTesting::kVendor, Variant::NoStatusEndpoint));
    // Without the status endpoint the driver still starts, logging that the UAC interface has no
    // pipe.
    EXPECT_TRUE(DextTesting::logged(capture, "fUACInterface NO PIPE\n ("));
}

TEST_F(DextProvider, StopEndsTheEightStatusReads)
{
    DarwinTesting::LogCapture capture;
    start(DescriptorOptions(Model::Wrenlet, DextTesting::kVendor));
    // Closing and detaching stops the service. Each of the eight status reads must then log one
    // error completion, so exactly eight lines are counted once the service is gone.
    IOServiceClose(connect);
    connect = 0;
    SimUSB::Bus::shared().detach(kPort);
    ASSERT_TRUE(DextTesting::waitForNoService("com_vork_driver_tide_control_interface"));
    model.reset();
    EXPECT_EQ(DextTesting::countLines(capture, "UACInReadCompletionProc - Error e00002eb"), 8u);
}

TEST_F(DextProvider, UACRequestEncodingAndAnswer)
{
    start(DescriptorOptions(Model::Wrenlet, DextTesting::kVendor));
    USBUACControlRequest request{};
    request.fControlSelector = 1;
    request.fEntityID = KorvanInterface::Entity::kClockSource;
    request.fLength = 4;
    USBControlResponse response{};

    ASSERT_EQ(uacRequest(request, &response), kIOReturnSuccess);

    const auto log = model->controlLog();
    ASSERT_FALSE(log.empty());
    const SimUSB::SetupPacket& setup = log.back().setup;
    // 0xA1 is a class request from interface to host. wValue puts control selector 1 in its high
    // byte (0x0100), wIndex carries the entity in its high byte, and wLength is the request's
    // fLength of 4.
    EXPECT_EQ(setup.bmRequestType, 0xA1);
    EXPECT_EQ(setup.bRequest, 1);
    EXPECT_EQ(setup.wValue, 0x0100);
    EXPECT_EQ(setup.wIndex, 0x1000);
    EXPECT_EQ(setup.wLength, 4);
    EXPECT_EQ(response.fLength, 4);
    uint32_t rate = 0;
    std::memcpy(&rate, response.fData, 4);
    // The four answer bytes read as the model's current rate, 48000.
    EXPECT_EQ(rate, 48000u);
}

TEST_F(DextProvider, UACSetSendsItsDataAndAStallReturnsNothing)
{
    start(DescriptorOptions(Model::Wrenlet, DextTesting::kVendor));
    USBUACControlRequest request{};
    request.fSet = 1;
    request.fControlSelector = 1;
    request.fEntityID = KorvanInterface::Entity::kClockSource;
    request.fLength = 4;
    const uint32_t rate = 96000;
    std::memcpy(request.fData, &rate, 4);
    USBControlResponse response{};
    ASSERT_EQ(uacRequest(request, &response), kIOReturnSuccess);
    // The set wrote 96000 into the model. A later get that stalls must fail and leave fLength 0,
    // not the 9 put there to show it was overwritten.
    EXPECT_EQ(model->sampleRate(), 96000u);

    model->misbehave({0xA1, 1, std::nullopt, std::nullopt},
                     KorvanDevice::Misbehaviour{KorvanDevice::Misbehaviour::Kind::Stall});
    request.fSet = 0;
    response.fLength = 9;
    EXPECT_NE(uacRequest(request, &response), kIOReturnSuccess);
    EXPECT_EQ(response.fLength, 0);
}

TEST_F(DextProvider, HangingDeviceFailsTheRequestAtItsTimeOut)
{
    start(DescriptorOptions(Model::Wrenlet, DextTesting::kVendor));
    model->misbehave({0xA1, 1, std::nullopt, std::nullopt},
                     KorvanDevice::Misbehaviour{KorvanDevice::Misbehaviour::Kind::Hang});
    USBUACControlRequest request{0, 1, KorvanInterface::Entity::kClockSource, 4, {}};
    USBControlResponse response{};
    response.fLength = 9;

    // A hung transfer comes back as kIOUSBTransactionTimeout with an empty response.
    EXPECT_EQ(uacRequest(request, &response), kIOUSBTransactionTimeout);
    EXPECT_EQ(response.fLength, 0);
}

TEST_F(DextProvider, HangingDeviceFailsTheRequestAfter500msOfManualTime)
{
    using namespace std::chrono_literals;
    start(DescriptorOptions(Model::Wrenlet, DextTesting::kVendor));
    model->misbehave({0xA1, 1, std::nullopt, std::nullopt},
                     KorvanDevice::Misbehaviour{KorvanDevice::Misbehaviour::Kind::Hang});
    const size_t before = model->controlLog().size();

    // The call is under way before time stands still: an advance waits for what a driver queue was
    // handed on the manual clock, and this call's block waits for the advance.
    const uint64_t notBefore = DarwinClock::hostNow();
    USBControlResponse response{};
    response.fLength = 9;
    std::packaged_task<IOReturn()> request([&] {
        USBUACControlRequest get{0, 1, KorvanInterface::Entity::kClockSource, 4, {}};
        return uacRequest(get, &response);
    });
    std::future<IOReturn> status = request.get_future();
    std::thread caller(std::move(request));
    // Waits until the model has logged the hung transfer, so the request is under way before the
    // manual clock takes over.
    ASSERT_TRUE(DarwinTesting::eventually([&] { return model->controlLog().size() > before; }));
    // Held in an optional so the manual clock can be ended after the device's teardown.
    std::optional<DarwinTesting::ManualClock> clock(std::in_place);
    const uint64_t reached = DarwinClock::hostNow();

    // notBefore was read before the call began, so 499 ms past it is surely less than 500 ms past
    // the deadline's start, and the call must still be waiting.
    clock->advanceTo(notBefore + 499'000'000);
    EXPECT_EQ(status.wait_for(0s), std::future_status::timeout);
    // reached was read after the transfer reached the device, so 500 ms past it is at least 500 ms
    // past the start, and the call must end with the time-out.
    clock->advanceTo(reached + 500'000'000);
    ASSERT_EQ(status.wait_for(DarwinTesting::kPollLimit), std::future_status::ready);
    caller.join();
    EXPECT_EQ(status.get(), kIOUSBTransactionTimeout);
    EXPECT_EQ(response.fLength, 0);

    // The status reads poll on the clock: the device goes before manual time ends.
    TearDown();
    model.reset();
    service = 0;
    connect = 0;
    clock.reset();
}

TEST_F(DextProvider, VendorTypesMapToRequestTypes)
{
    start(DescriptorOptions(Model::Wrenlet, DextTesting::kVendor));
    // fType 0 to 5 map to vendor-device, vendor-interface and class-interface recipients, each
    // first host-to-device and then device-to-host.
    const uint8_t expected[] = {0x40, 0xC0, 0x41, 0xC1, 0x21, 0xA1};
    for (uint32_t type = 0; type < 6; ++type) {
        USBVendorControlRequest request{};
        request.fType = type;
        request.fRequest = 0x7E;
        USBControlResponse response{};
        vendorRequest(request, &response);
        const auto log = model->controlLog();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().setup.bmRequestType, expected[type]) << "fType " << type;
        EXPECT_EQ(log.back().setup.bRequest, 0x7E);
    }
    const size_t before = model->controlLog().size();
    // An fType of 6 and an fLength of 17 are both refused before any transfer, so the log size
    // stays where it was.
    USBVendorControlRequest badType{};
    badType.fType = 6;
    USBVendorControlRequest badLength{};
    badLength.fLength = 17;
    USBControlResponse response{};
    EXPECT_EQ(vendorRequest(badType, &response), kBadArgument);
    EXPECT_EQ(vendorRequest(badLength, &response), kBadArgument);
    EXPECT_EQ(model->controlLog().size(), before);
}

TEST_F(DextProvider, ChannelNamesComeFromTheLinkedTerminals)
{
    start(DescriptorOptions(Model::Wrenlet, DextTesting::kVendor));
    ChannelNamesResponse response{};
    ASSERT_EQ(channelNames({KorvanInterface::kRecordInterface, 1, KorvanInterface::kPlaybackInterface, 1},
                           &response),
              kIOReturnSuccess);

    const auto& strings = model->descriptors().strings;
    // Rebuilds the expected text from the low byte of each UTF-16 unit after the two header bytes,
    // which matches only for ASCII names.
    auto text = [&](uint8_t index) {
        const std::vector<uint8_t>& d = strings.at(index);
        std::string utf8;
        for (size_t i = 2; i + 1 < d.size(); i += 2) {
            utf8 += char(d[i]);
        }
        return utf8;
    };
    EXPECT_EQ(NameFieldText(response.fInNames[0]), text(KorvanInterface::StringIndex::kFirstChannelName));
    // 20 record names and 22 playback names are filled, and the entry after the last of each stays
    // empty.
    EXPECT_FALSE(NameFieldText(response.fInNames[19]).empty());
    EXPECT_TRUE(NameFieldText(response.fInNames[20]).empty());
    EXPECT_FALSE(NameFieldText(response.fOutNames[21]).empty());
    EXPECT_TRUE(NameFieldText(response.fOutNames[22]).empty());

    // With 9 in place of 1 for the record interface, the name walk fails with kError.
    EXPECT_EQ(channelNames({KorvanInterface::kRecordInterface, 9, KorvanInterface::kPlaybackInterface, 1},
                           &response),
              kError);
}

TEST_F(DextProvider, LongChannelNamesAreCutBetweenCharacters)
{
    start(KorvanInterface::variantOptions(Model::Wrenlet, DextTesting::kVendor, Variant::LongChannelNames));
    ChannelNamesResponse response{};
    ASSERT_EQ(channelNames({KorvanInterface::kRecordInterface, 1, KorvanInterface::kPlaybackInterface, 1},
                           &response),
              kIOReturnSuccess);
    std::string tenEuros;
    for (int i = 0; i < 10; ++i) {
        tenEuros += "\xE2\x82\xAC";
    }
    // Each field keeps 31 bytes: a 31-character name fits whole, while names of 32 and 40
    // characters lose their tail. Ten euro signs make 30 bytes and an eleventh would need 33, so
    // the cut falls before it.
    EXPECT_EQ(NameFieldText(response.fInNames[0]), "Thirty One Characters In Name 1");
    EXPECT_EQ(NameFieldText(response.fInNames[1]), "Thirty Two Characters In Names ");
    EXPECT_EQ(NameFieldText(response.fInNames[2]), "Forty Characters In This Channe");
    EXPECT_EQ(NameFieldText(response.fInNames[3]), tenEuros);
}

TEST_F(DextProvider, ChannelNameWalkFailures)
{
    // Both descriptor sets make the name walk fail with kError; only GeneralAboveTerminal is also
    // checked for a logged assertion.
    for (Variant variant : {Variant::ThirtyThreeChannels, Variant::GeneralAboveTerminal}) {
        DarwinTesting::LogCapture capture;
        start(KorvanInterface::variantOptions(Model::Wrenlet, DextTesting::kVendor, variant));
        ChannelNamesResponse response{};
        EXPECT_EQ(channelNames({KorvanInterface::kRecordInterface, 1, KorvanInterface::kPlaybackInterface, 1},
                               &response),
                  kError);
        if (variant == Variant::GeneralAboveTerminal) {
            EXPECT_TRUE(DextTesting::logged(capture, "Assertion failed (numChannels <= itd->bNrChannels)"));
        }
        TearDown();
        model.reset();
        service = 0;
        connect = 0;
    }
}

} // namespace
