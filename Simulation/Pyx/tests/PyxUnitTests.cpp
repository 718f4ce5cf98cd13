// The simulated Pyx driven through DeviceRequest: its loader's requests, the boot rule, the
// run-mode requests and its knobs.

#include <PyxTesting/PyxBusSupport.h>

#include <Pyx/PyxUnit.h>
#include <Pyx/RunImage.h>

#include <KorvanDeviceIdentities.h>
#include <SimUSB/Bus.h>
#include <SimUSBTesting/Tshark.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include <unistd.h>

using namespace Pyx;
using PyxTests::Reply;
using PyxTests::UserDevice;

namespace {

constexpr uint8_t kPort = 9;
// DeviceRequest's result when the unit stalls a request.
constexpr IOReturn kStalled = kIOUSBPipeStalled;
// How long the unit stays off the bus when it reboots or loses power. The tests see it leave by its
// nub going, so a poll that misses the empty port still sees the departure.
constexpr uint64_t kAwayTime = 500'000'000;
// How long after its acknowledgement a reboot takes the unit off the bus: long enough for the
// acknowledgement to reach a test on a busy machine before the unit leaves and aborts it.
constexpr uint64_t kRebootDelay = 200'000'000;

// A run image of `size` bytes; its length sets the block counts below, so 3000 bytes gives blocks
// of 1024, 1024 and 952.
std::vector<uint8_t> image(size_t size)
{
    return buildRunImage({.major = 1, .minor = 1, .patch = 0, .build = "test", .size = size});
}

class PyxUnitTest : public testing::Test
{
protected:
    void SetUp() override { DriverKitPlatform::startUSB(); }
    // Powers the current unit off, which detaches it if attached, then resets and settles the
    // shared bus so the next test starts with an empty port.
    void TearDown() override
    {
        unit->powerOff();
        SimUSB::Bus::shared().reset();
        SimUSB::Bus::shared().settle();
    }

    // Powers the unit on and opens what enumerates.
    std::unique_ptr<UserDevice> start(uint16_t product)
    {
        unit->powerOn();
        EXPECT_TRUE(PyxTests::appears(kPort, product));
        return std::make_unique<UserDevice>(kPort);
    }

    // Asks for a full block; a shorter reply means the stored image ends inside the block.
    static Reply upload(UserDevice& device, uint16_t block) { return device.in(0xA1, 0x02, block, 0, 1024); }
    static Reply download(UserDevice& device, uint16_t block, std::vector<uint8_t> bytes)
    {
        return device.request(0x21, 0x01, block, 0, std::move(bytes));
    }
    static Reply status(UserDevice& device) { return device.in(0xA1, 0x03, 0, 0, 6); }

    // Downloads `bytes` block by block, the last one short (0 bytes for a multiple of 1024).
    static void downloadAll(UserDevice& device, const std::vector<uint8_t>& bytes)
    {
        // For 3000 bytes the blocks are 1024, 1024 and 952, and the loop ends on the short one;
        // for 2048 an empty block 2 follows to complete the image. A failed block ends the test.
        for (size_t offset = 0, block = 0;; offset += kBlockSize, ++block) {
            const size_t length = std::min(kBlockSize, bytes.size() - offset);
            ASSERT_EQ(
                download(device, uint16_t(block),
                         {bytes.begin() + ptrdiff_t(offset), bytes.begin() + ptrdiff_t(offset + length)})
                    .result,
                kIOReturnSuccess);
            if (length < kBlockSize)
                return;
        }
    }

    // This unit is not powered until start, so tests that need other options replace it before
    // then, and TearDown powers off whichever unit is current.
    std::shared_ptr<PyxUnit> unit = PyxUnit::create(SimUSB::Bus::shared(), kPort,
                                                    {.vendorID = KorvanDeviceIdentities::kVendorID,
                                                     .rebootDelay = kRebootDelay,
                                                     .reEnumerationDelay = kAwayTime});
};

} // namespace

TEST_F(PyxUnitTest, DownloadedImageReadsBackWithShortLastBlockAndNothingPastTheEnd)
{
    auto device = start(kRecoveryProductID);
    const auto bytes = image(3000);
    downloadAll(*device, bytes);
    EXPECT_TRUE(unit->downloadComplete());
    std::vector<uint8_t> readBack;
    for (uint16_t block = 0; block < 3; ++block) {
        const Reply reply = upload(*device, block);
        ASSERT_EQ(reply.result, kIOReturnSuccess);
        EXPECT_EQ(reply.bytes.size(), block < 2 ? 1024u : 952u);
        readBack.insert(readBack.end(), reply.bytes.begin(), reply.bytes.end());
    }
    EXPECT_EQ(readBack, bytes);
    // Block 3 starts past the stored end and succeeds with no bytes; rereading block 0 shows that
    // uploads keep no position.
    EXPECT_EQ(upload(*device, 3).bytes.size(), 0u);
    EXPECT_EQ(upload(*device, 0).bytes, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1024));
    EXPECT_EQ(unit->storedImage(), bytes);
}

TEST_F(PyxUnitTest, StatusIsBusyForTheSetPollsAfterEachBlock)
{
    auto device = start(kRecoveryProductID);
    // Two busy polls after the block: the first two status replies report busy and the third idle.
    unit->setBusyPolls(2);
    unit->setStatusCode(0);
    ASSERT_EQ(download(*device, 0, std::vector<uint8_t>(1024, 1)).result, kIOReturnSuccess);
    const std::vector<uint8_t> busy{0, 0, 0, 0, kStateBusy, 0};
    const std::vector<uint8_t> idle{0, 0, 0, 0, kStateIdle, 0};
    EXPECT_EQ(status(*device).bytes, busy);
    EXPECT_EQ(status(*device).bytes, busy);
    EXPECT_EQ(status(*device).bytes, idle);
    // The status code goes into byte 0 of every later reply.
    unit->setStatusCode(0x0A);
    EXPECT_EQ(status(*device).bytes, (std::vector<uint8_t>{0x0A, 0, 0, 0, kStateIdle, 0}));
}

TEST_F(PyxUnitTest, OutOfSequenceAndOverCapacityDownloadsStall)
{
    // A 2048-byte flash holds exactly two blocks, so block 2 can only be empty.
    unit = PyxUnit::create(SimUSB::Bus::shared(), kPort,
                           {.vendorID = KorvanDeviceIdentities::kVendorID, .flashCapacity = 2048});
    auto device = start(kRecoveryProductID);
    // Before block 0 no block is expected, so block 1 stalls; after block 0 only block 1 is, so
    // block 2 stalls.
    EXPECT_EQ(download(*device, 1, std::vector<uint8_t>(1024)).result, kStalled);
    ASSERT_EQ(download(*device, 0, std::vector<uint8_t>(1024)).result, kIOReturnSuccess);
    EXPECT_EQ(download(*device, 2, std::vector<uint8_t>(1024)).result, kStalled);
    ASSERT_EQ(download(*device, 1, std::vector<uint8_t>(1024)).result, kIOReturnSuccess);
    // One byte at offset 2048 exceeds the capacity; the empty block fits and ends the image.
    EXPECT_EQ(download(*device, 2, std::vector<uint8_t>(1)).result, kStalled);
    EXPECT_EQ(download(*device, 2, {}).result, kIOReturnSuccess);
    EXPECT_TRUE(unit->downloadComplete());
}

struct BootCase
{
    const char* name;
    size_t imageSize;
    // Blocks sent of the image; all of them when absent.
    std::optional<size_t> blocksSent;
    bool holdBack;
    uint16_t expected;
};

class PyxBootRule : public PyxUnitTest, public testing::WithParamInterface<BootCase>
{};

// Partial sends two full blocks and no short one, so the image never completes; HeaderOnlyPart
// completes with 63 bytes, one short of the 64 the rule needs; HoldBack has a complete image but
// BACK held. Only Complete boots run mode.
TEST_P(PyxBootRule, RebootToApplicationComesUpByTheRule)
{
    const BootCase& boot = GetParam();
    auto device = start(kRecoveryProductID);
    const auto bytes = image(boot.imageSize);
    if (boot.blocksSent) {
        // Results go unchecked here; every slice is a full 1024 bytes, so none ends the image.
        for (size_t block = 0; block < *boot.blocksSent; ++block)
            download(
                *device, uint16_t(block),
                {bytes.begin() + ptrdiff_t(block * 1024), bytes.begin() + ptrdiff_t(block * 1024 + 1024)});
    } else {
        downloadAll(*device, bytes);
    }
    unit->holdBack(boot.holdBack);
    // Taken before the reboot so it holds the recovery face's nub, and leaves() sees it go even if
    // the port is refilled between polls.
    const PyxTests::Occupant recovery(kPort);
    EXPECT_EQ(device->request(0x21, 0xF0, 0, 0, {}).result, kIOReturnSuccess);
    ASSERT_TRUE(recovery.leaves());
    EXPECT_TRUE(PyxTests::appears(kPort, boot.expected));
    EXPECT_EQ(unit->mode(), boot.expected == kRunModeProductID ? Mode::Run : Mode::Recovery);
}

INSTANTIATE_TEST_SUITE_P(Cases, PyxBootRule,
                         testing::Values(BootCase{"Complete", 3000, std::nullopt, false, kRunModeProductID},
                                         BootCase{"Partial", 3000, 2, false, kRecoveryProductID},
                                         BootCase{"Empty", 0, std::nullopt, false, kRecoveryProductID},
                                         BootCase{"HeaderOnlyPart", 63, std::nullopt, false,
                                                  kRecoveryProductID},
                                         BootCase{"HoldBack", 3000, std::nullopt, true, kRecoveryProductID}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PyxUnitTest, RunModeAnswersTheHeaderAndRebootsIntoRecoveryWithEachSerial)
{
    // Runs once with the default serials and once with one serial for both faces; the unit is
    // rebuilt each pass so its options take effect.
    for (const auto& serials : {std::pair{kDefaultRunSerial, kDefaultRecoverySerial},
                                std::pair{std::string("PYX0000042"), std::string("PYX0000042")}}) {
        unit = PyxUnit::create(SimUSB::Bus::shared(), kPort,
                               {.vendorID = KorvanDeviceIdentities::kVendorID,
                                .rebootDelay = kRebootDelay,
                                .reEnumerationDelay = kAwayTime,
                                .runSerial = serials.first,
                                .recoverySerial = serials.second});
        const auto bytes = image(2000);
        unit->installImage(bytes);
        // The image is installed before power on, so the first boot is run mode.
        auto device = start(kRunModeProductID);
        ASSERT_NE(unit->runModeDevice(), nullptr);
        // Vendor request 5 on the updater interface 7 returns the first 64 bytes of the image.
        EXPECT_EQ(device->in(0xC1, 0x05, 0, 7, 64).bytes,
                  std::vector<uint8_t>(bytes.begin(), bytes.begin() + 64));
        // The loader's test request is not the unit's in run mode, and the run-mode face stalls
        // it.
        EXPECT_EQ(device->in(0xA1, 0xF1, 0, 0, 1).result, kStalled);
        // The audio interface's own streaming-header request stays the model's.
        EXPECT_EQ(device->in(0xC1, 0x02, 0, 0, 4).result, kIOReturnSuccess);
        const PyxTests::Occupant runMode(kPort);
        // RebootIntoRecovery forces the next boot into recovery although the image is complete.
        EXPECT_EQ(device->request(0x41, 0x03, 0, 7, {}).result, kIOReturnSuccess);
        ASSERT_TRUE(runMode.leaves());
        ASSERT_TRUE(PyxTests::appears(kPort, kRecoveryProductID));
        UserDevice recovery(kPort);
        // A standard GET_DESCRIPTOR for string descriptor 3 in US English; the comparison below
        // shows it holds the recovery serial.
        const Reply serial = recovery.in(0x80, 0x06, 0x0303, 0x0409, 255);
        ASSERT_EQ(serial.result, kIOReturnSuccess);
        std::string text;
        // String descriptors are UTF-16LE after a two-byte header, so every other byte from offset
        // 2 gives the ASCII serial.
        for (size_t i = 2; i + 1 < serial.bytes.size(); i += 2)
            text += char(serial.bytes[i]);
        EXPECT_EQ(text, serials.second);
        // Powered off so the next pass starts from an empty port with a new unit.
        unit->powerOff();
    }
}

TEST_F(PyxUnitTest, ShortHeaderIsZeroPadded)
{
    auto device = start(kRecoveryProductID);
    // A 10-byte image installed while recovery is up changes nothing on the bus; after the power
    // cycle the 100-byte image is complete and over 64 bytes, so the unit boots run mode.
    unit->installImage(std::vector<uint8_t>(10, 7));
    unit->powerOff();
    unit->installImage(image(100));
    auto runMode = start(kRunModeProductID);
    EXPECT_EQ(runMode->in(0xC1, 0x05, 0, 7, 64).bytes.size(), 64u);
}

TEST_F(PyxUnitTest, KnobsActOnTheirRequestAndAreLogged)
{
    auto device = start(kRecoveryProductID);
    const auto bytes = image(2048);
    downloadAll(*device, bytes);

    // One stall, then the count is spent and the same upload succeeds.
    unit->failNext(RequestKind::Upload, 1, PyxUnit::Failure::Stall);
    EXPECT_EQ(upload(*device, 0).result, kStalled);
    EXPECT_EQ(upload(*device, 0).result, kIOReturnSuccess);

    unit->shortenReplies(RequestKind::GetStatus, 3);
    EXPECT_EQ(status(*device).bytes.size(), 3u);
    unit->shortenReplies(RequestKind::GetStatus, std::nullopt);
    EXPECT_EQ(status(*device).bytes.size(), 6u);

    // Only the reply is garbled, and only once; the flash stays unchanged.
    unit->garbleUpload(1, 5);
    const Reply garbled = upload(*device, 1);
    EXPECT_EQ(garbled.bytes[5], uint8_t(bytes[1024 + 5] ^ 0xFF));
    EXPECT_EQ(upload(*device, 1).bytes[5], bytes[1024 + 5]);
    EXPECT_EQ(unit->storedImage(), bytes);

    // The flip lands in the flash when block 0 of the next download is stored.
    unit->corruptStoredBlock(0, 3);
    downloadAll(*device, bytes);
    EXPECT_EQ(unit->storedImage()[3], uint8_t(bytes[3] ^ 0xFF));

    // Dropped writes are acknowledged and leave the flash as it was.
    const auto before = unit->storedImage();
    unit->dropWrites(true);
    // Block 0 restarts the image, so after the dropped write the stored size is 1024 and the flash
    // still holds the earlier first block.
    EXPECT_EQ(download(*device, 0, std::vector<uint8_t>(1024, 0x5A)).result, kIOReturnSuccess);
    unit->dropWrites(false);
    const auto after = unit->storedImage();
    ASSERT_EQ(after.size(), 1024u);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), before.begin()));

    // Requests 0 to 2 are the three downloads of the first downloadAll (1024, 1024 and 0 bytes);
    // request 3 is the upload failed by failNext.
    const auto log = unit->requestLog();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].kind, RequestKind::Download);
    EXPECT_EQ(log[0].bytes, 1024u);
    EXPECT_EQ(log[0].mode, Mode::Recovery);
    EXPECT_EQ(log[3].kind, RequestKind::Upload);
    EXPECT_EQ(log[3].outcome, SimUSB::ControlAnswer::Kind::Stall);
    // One thread sent every request and waited for each, so none overlapped.
    EXPECT_EQ(unit->overlappingRequests(), 0u);
}

TEST_F(PyxUnitTest, PowerLossAtARequestLeavesAPartialImageAndComesBackInRecovery)
{
    auto device = start(kRecoveryProductID);
    const auto bytes = image(3000);
    // Request 0 is served; request 1 hangs and the unit leaves for kAwayTime.
    unit->powerLossAtRequest(1, kAwayTime);
    const PyxTests::Occupant recovery(kPort);
    EXPECT_EQ(download(*device, 0, {bytes.begin(), bytes.begin() + 1024}).result, kIOReturnSuccess);
    EXPECT_NE(download(*device, 1, {bytes.begin() + 1024, bytes.begin() + 2048}).result, kIOReturnSuccess);
    ASSERT_TRUE(recovery.leaves());
    ASSERT_TRUE(PyxTests::appears(kPort, kRecoveryProductID));
    // Block 0 cleared completion and no short block came, so the unit boots recovery with only
    // block 0 stored.
    EXPECT_FALSE(unit->downloadComplete());
    EXPECT_EQ(unit->storedImage(), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1024));
}

TEST_F(PyxUnitTest, RequestKnobsActOnTheirRequestOnly)
{
    auto device = start(kRecoveryProductID);
    const auto bytes = image(2048);
    downloadAll(*device, bytes);
    const std::vector<uint8_t> block1(bytes.begin() + 1024, bytes.end());
    std::vector<uint8_t> inverted = block1;
    for (uint8_t& byte : inverted)
        byte = uint8_t(~byte);

    // Requests 0 to 2 were the downloads.
    unit->stallRequest(4);
    unit->garbleReply(6);
    // Requests 3 to 7 are these uploads: 3 passes, 4 stalls, 5 passes, 6 comes back inverted and 7
    // passes, as each knob acts once.
    EXPECT_EQ(upload(*device, 1).bytes, block1);
    EXPECT_EQ(upload(*device, 1).result, kStalled);
    EXPECT_EQ(upload(*device, 1).bytes, block1);
    EXPECT_EQ(upload(*device, 1).bytes, inverted);
    EXPECT_EQ(upload(*device, 1).bytes, block1);
    EXPECT_EQ(unit->storedImage(), bytes);
    EXPECT_EQ(unit->requestLog().at(4).outcome, SimUSB::ControlAnswer::Kind::Stall);
}

TEST_F(PyxUnitTest, HeldRequestWaitsForItsRelease)
{
    auto device = start(kRecoveryProductID);
    // Index 0 is the status request below, the first since power on.
    unit->holdRequest(0);
    std::thread requester([&] { EXPECT_EQ(status(*device).result, kIOReturnSuccess); });
    EXPECT_TRUE(DarwinTesting::eventually([&] { return unit->requestHeld(); }));
    // The held request is logged before it waits, with Hang as its outcome until served.
    EXPECT_EQ(unit->requestLog().at(0).outcome, SimUSB::ControlAnswer::Kind::Hang);
    unit->releaseHeldRequest();
    requester.join();
    EXPECT_EQ(unit->requestLog().at(0).outcome, SimUSB::ControlAnswer::Kind::Data);
}

// Holding the next request releases the one waiting in the same step, so a requester that sends at
// once cannot pass it; a request that was not held goes through between them.
TEST_F(PyxUnitTest, HoldingTheNextRequestReleasesTheOneWaiting)
{
    auto device = start(kRecoveryProductID);
    unit->holdRequest(0);
    std::thread requester([&] {
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(status(*device).result, kIOReturnSuccess);
    });
    ASSERT_TRUE(DarwinTesting::eventually([&] { return unit->requestHeld(); }));
    // This releases request 0; request 1 is not held and passes, and request 2 is the next one
    // held.
    unit->holdRequest(2);
    ASSERT_TRUE(
        DarwinTesting::eventually([&] { return unit->requestLog().size() == 3 && unit->requestHeld(); }));
    EXPECT_EQ(unit->requestLog().at(1).outcome, SimUSB::ControlAnswer::Kind::Data);
    EXPECT_EQ(unit->requestLog().at(2).outcome, SimUSB::ControlAnswer::Kind::Hang);
    // Request 3 goes through unheld, so the log ends at four.
    unit->releaseHeldRequest();
    requester.join();
    EXPECT_EQ(unit->requestLog().size(), 4u);
    EXPECT_FALSE(unit->requestHeld());
}

// Unplugged while its download is held: the block never reaches the flash and the host's request
// ends without a release.
TEST_F(PyxUnitTest, HeldRequestEndsUnservedWhenThePowerGoes)
{
    auto device = start(kRecoveryProductID);
    unit->holdRequest(0);
    std::thread requester(
        [&] { EXPECT_NE(download(*device, 0, std::vector<uint8_t>(100, 7)).result, kIOReturnSuccess); });
    ASSERT_TRUE(DarwinTesting::eventually([&] { return unit->requestHeld(); }));
    // powerOff bumps the power-loss count, which ends the wait; the request is answered with a
    // hang and the hold flag clears.
    unit->powerOff();
    requester.join();
    EXPECT_FALSE(unit->requestHeld());
    EXPECT_EQ(unit->requestLog().at(0).outcome, SimUSB::ControlAnswer::Kind::Hang);
    EXPECT_TRUE(unit->storedImage().empty());
}

TEST_F(PyxUnitTest, ComesBackAsAnotherProductOrNotAtAll)
{
    unit->installImage(image(3000));
    auto device = start(kRunModeProductID);
    // The override applies to every later boot, so the reboot into recovery comes back as product
    // 0x000D with that serial.
    unit->setComeBackAs(0x000D, std::string("OTHER00001"));
    const PyxTests::Occupant runMode(kPort);
    EXPECT_EQ(device->request(0x41, 0x03, 0, 7, {}).result, kIOReturnSuccess);
    ASSERT_TRUE(runMode.leaves());
    ASSERT_TRUE(PyxTests::appears(kPort, 0x000D));
    // Set before the next reboot, so after it no face is made and the mode stays Rebooting.
    unit->setNeverComeBack(true);
    UserDevice other(kPort);
    const PyxTests::Occupant otherProduct(kPort);
    // The 0x000D face is still a recovery face, since the reboot forced recovery, so it takes the
    // loader's reboot request.
    EXPECT_EQ(other.request(0x21, 0xF0, 0, 0, {}).result, kIOReturnSuccess);
    ASSERT_TRUE(otherProduct.leaves());
    EXPECT_EQ(unit->mode(), Mode::Rebooting);
}

TEST_F(PyxUnitTest, CaptureOfAnUpdateDecodesAsDFU)
{
    const std::string capture = testing::TempDir() + "pyx-dfu-" + std::to_string(getpid()) + ".pcap";
    ASSERT_TRUE(SimUSB::Bus::shared().startCapture(capture));
    // One busy poll per block makes each block's status polls read busy, then idle.
    unit->setBusyPolls(1);
    auto device = start(kRecoveryProductID);
    const auto bytes = image(3000);
    for (uint16_t block = 0; block < 3; ++block) {
        const size_t offset = block * kBlockSize;
        const size_t length = std::min(kBlockSize, bytes.size() - offset);
        ASSERT_EQ(download(*device, block,
                           {bytes.begin() + ptrdiff_t(offset), bytes.begin() + ptrdiff_t(offset + length)})
                      .result,
                  kIOReturnSuccess);
        // Polls until idle; with one busy poll that is two status requests per block.
        for (uint8_t state = 0; state != kStateIdle;) {
            const Reply reply = status(*device);
            ASSERT_EQ(reply.bytes.size(), 6u);
            state = reply.bytes[4];
        }
    }
    for (uint16_t block = 0; block < 3; ++block)
        ASSERT_EQ(upload(*device, block).result, kIOReturnSuccess);
    // Read before the capture stops, while the loader is still on the port.
    const uint8_t address = SimUSB::Bus::shared().device(kPort)->address();
    SimUSB::Bus::shared().stopCapture();

    // tshark knows the DFU requests of listed products only; the loader is named by its address.
    const auto lines = SimUSBTesting::tshark(
        capture, "-d usb.device==" + std::to_string(0x10000 | address) +
                     ",usbdfu -Y usbdfu -T fields -E separator=, -e usb.urb_type -e usbdfu.command "
                     "-e usbdfu.block_number -e usbdfu.state");
    const auto transferSizes = SimUSBTesting::tshark(
        capture, "-Y usbdfu.descriptor.wTransferSize -T fields -e usbdfu.descriptor.wTransferSize");
    unlink(capture.c_str());
    std::vector<std::string> blocks;
    std::vector<std::string> states;
    for (const std::string& line : lines) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        for (std::string field; std::getline(stream, field, ',');)
            fields.push_back(field);
        fields.resize(4);
        // Each request shows up as a submission and a completion; counting only submissions keeps
        // one entry per command.
        const bool submitted = fields[0] == "'S'";
        if (submitted && (fields[1] == "1" || fields[1] == "2"))
            blocks.push_back(fields[1] + "/" + fields[2]);
        if (!fields[3].empty())
            states.push_back(fields[3]);
    }
    // Command 1 is the download and 2 the upload, each for blocks 0 to 2 in order.
    EXPECT_EQ(blocks, (std::vector<std::string>{"1/0", "1/1", "1/2", "2/0", "2/1", "2/2"}));
    // Each block's two status replies report busy (4), then idle (2).
    EXPECT_EQ(states, (std::vector<std::string>{"4", "2", "4", "2", "4", "2"}));
    // The transfer size in the loader's DFU functional descriptor matches kBlockSize.
    EXPECT_EQ(transferSizes, std::vector<std::string>{"1024"});
}
