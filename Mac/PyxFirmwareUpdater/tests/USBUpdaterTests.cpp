// The engine against a simulated Pyx in recovery mode, judged by the device's request log, the
// engine's events and what the device stores.

#include "PyxUpdaterSupport.h"

#include <IOKitTesting/USBDevices.h>

#include <functional>
#include <future>

using namespace PyxUpdaterTests;

namespace {

constexpr uint8_t kPort = 12;

struct EngineCase
{
    const char* name;
    // The device's stored image, when it holds one.
    std::function<std::optional<std::vector<uint8_t>>(const std::vector<uint8_t>& image)> stored;
    size_t imageSize;
    std::function<void(Pyx::PyxUnit&)> knobs;
    // The short request log, or its beginning when it ends in "...".
    std::string log;
    size_t result;
    bool storesImage;
};

// Gives the test framework the case's name to print in place of its fields.
void PrintTo(const EngineCase& c, std::ostream* out)
{
    *out << c.name;
}

// Used as `stored` for a device with no image: returning nullopt means the test installs nothing.
std::optional<std::vector<uint8_t>> blank(const std::vector<uint8_t>&)
{
    return std::nullopt;
}

// Used as `stored` for a device that already holds exactly the image being served.
std::optional<std::vector<uint8_t>> same(const std::vector<uint8_t>& image)
{
    return image;
}

void none(Pyx::PyxUnit&) {}

// Joins `count` copies with single spaces and adds no leading or trailing space, so repeat("S", 4)
// is "S S S S" and a count of 0 gives "".
std::string repeat(const std::string& text, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += (i ? " " : "") + text;
    return result;
}

// Indexes into the engine's result, compared with `result()->index()`.
constexpr size_t kSuccess = 0;
constexpr size_t kIOFailed = 1;
constexpr size_t kVerifyFailed = 3;
constexpr size_t kNoRunImage = 4;

// The fixture is its own delegate: the engine is built with `*this`, so the events and completion
// actions that the checks read come back through the RecordingDelegate base.
class EngineTest : public testing::Test, public RecordingDelegate
{
protected:
    // Points the delegate half at the engine before any test body runs.
    void SetUp() override
    {
        fEngine = &engine;
        pyx.unit().holdBack(true);
    }
    void TearDown() override { pyx.close(); }

    // Runs one update from `source` to its end, the knobs set once the device is connected.
    void update(std::shared_ptr<UpdateSource> source, const std::function<void(Pyx::PyxUnit&)>& knobs = none,
                USBUpdater::StoredImage stored = USBUpdater::StoredImage::Booted)
    {
        // The source is set before the connection. The device is opened on the first call only and
        // kept in `device`, so a second update in the same test runs on the same connection.
        engine.setUpdateSource(source);
        engine.DeviceConnected(device ? device : device = pyx.open());
        // Both starting points are taken after the connection and before the knobs. `updateLog`
        // and the thread checks then cover only this update's requests, and the knobs' faults fall
        // on those requests alone.
        fLogStart = pyx.unit().requestLog().size();
        fRequestStart = fScript.deviceRequestThreads(kPort).size();
        knobs(pyx.unit());
        ASSERT_TRUE(engine.Update(stored));
        // The wait needs both a recorded Finished and an idle engine, so the checks that follow
        // see a settled engine.
        ASSERT_TRUE(runUntil([&] { return finishedCount() > 0 && engine.isIdle(); }));
    }

    // Events in the order the engine promises, exactly one Finished, last.
    void expectEventOrder()
    {
        const auto all = events();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.front(), USBUpdater::Started);
        EXPECT_EQ(all.back(), USBUpdater::Finished);
        EXPECT_EQ(finishedCount(), 1);
        // Only the first Rebooting is exempt. If there is none, `find` returns `end()`, which
        // never matches inside the loop, so every event between the first and the last must then
        // be Progress.
        const auto rebooting = std::find(all.begin(), all.end(), USBUpdater::Rebooting);
        for (auto event = all.begin() + 1; event != all.end() - 1; ++event) {
            if (event != rebooting) {
                EXPECT_EQ(*event, USBUpdater::Progress);
            }
        }
        EXPECT_EQ(pyx.unit().overlappingRequests(), 0u);
        // Every request of the update on one thread, the pump, and never two at once.
        const auto threads = fScript.deviceRequestThreads(kPort);
        for (size_t i = fRequestStart; i < threads.size(); ++i) {
            EXPECT_EQ(threads[i], threads[fRequestStart]);
            EXPECT_NE(threads[i], std::this_thread::get_id());
        }
        EXPECT_LE(fScript.mostDeviceRequestsAtOnce(kPort), 1);
    }

    // The update's requests in short.
    std::string updateLog() const
    {
        const auto log = pyx.unit().requestLog();
        // Cuts off the requests logged before this update, such as a previous update's requests on
        // the same unit.
        return shortLog({log.begin() + ptrdiff_t(fLogStart), log.end()});
    }

    // Records, per port, the thread of each device request and how many requests ran at once.
    IOKitTesting::USBDeviceScript fScript;
    size_t fLogStart = 0;
    size_t fRequestStart = 0;
    OpenedPyx pyx{kPort};
    USBUpdater engine{*this};
    // Held across calls to `update` so the device is opened once.
    std::shared_ptr<UpdateDevice> device;
};

class EngineTable : public EngineTest, public testing::WithParamInterface<EngineCase>
{};

} // namespace

TEST_P(EngineTable, RequestsResultAndStoredImage)
{
    const EngineCase& c = GetParam();
    const auto image = runImage(c.imageSize);
    // When `stored` gives nullopt, the device stays blank.
    if (const auto stored = c.stored(image))
        pyx.unit().installImage(*stored);
    update(sourceOf(image), c.knobs);
    const std::string log = updateLog();
    // For a "..." case only the prefix is compared. If the actual log is shorter than the prefix,
    // `substr` gives the shorter string and the comparison fails.
    if (c.log.ends_with("...")) {
        EXPECT_EQ(log.substr(0, c.log.size() - 3), c.log.substr(0, c.log.size() - 3));
    } else {
        EXPECT_EQ(log, c.log);
    }
    ASSERT_TRUE(engine.result());
    EXPECT_EQ(engine.result()->index(), c.result);
    if (c.storesImage) {
        EXPECT_EQ(pyx.unit().storedImage(), image);
    }
    // Any failed case must not show the request logged as R.
    if (c.result != kSuccess) {
        EXPECT_EQ(log.find('R'), std::string::npos);
    }
    expectEventOrder();
}

// Images are written and compared in 1024-byte requests. For 3000 bytes the split is 1024 + 1024 +
// 952. For 2048 the block sizes end in an empty request (U0, D0), so a whole-block image needs one
// request more.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineTable,
    testing::Values(
        EngineCase{"Holds3000", same, 3000, none, "U1024 U1024 U952 R", kSuccess, true},
        EngineCase{"Holds2048", same, 2048, none, "U1024 U1024 U0 R", kSuccess, true},
        EngineCase{"DiffersInBlock5",
                   [](const std::vector<uint8_t>& image) -> std::optional<std::vector<uint8_t>> {
                       auto stored = image;
                       // Offset 5 * 1024 + 10 = 5130 lies in the sixth 1024-byte block, so the
                       // first six comparing uploads in the expected log come before any download.
                       stored[5 * 1024 + 10] ^= 0xFF;
                       return stored;
                   },
                   8000, none, repeat("U1024", 6) + " D1024 S D1024...", kSuccess, true},
        EngineCase{"Blank3000", blank, 3000, none, "U0 D1024 S D1024 S D952 S U1024 U1024 U952 R", kSuccess,
                   true},
        EngineCase{"Blank2048", blank, 2048, none, "U0 D1024 S D1024 S D0 S U1024 U1024 U0 R", kSuccess,
                   true},
        EngineCase{"ThreeBusyPolls", blank, 2000, [](Pyx::PyxUnit& unit) { unit.setBusyPolls(3); },
                   "U0 D1024 " + repeat("S", 4) + " D976 " + repeat("S", 4) + " U1024 U976 R", kSuccess,
                   true},
        EngineCase{"CompareFails", same, 3000,
                   [](Pyx::PyxUnit& unit) {
                       // The first upload stalls, so the log stops at U0 and the result is
                       // kIOFailed.
                       unit.failNext(Pyx::RequestKind::Upload, 1, Pyx::PyxUnit::Failure::Stall);
                   },
                   "U0", kIOFailed, false},
        EngineCase{"DownloadFails", blank, 3000,
                   [](Pyx::PyxUnit& unit) {
                       unit.failNext(Pyx::RequestKind::Download, 1, Pyx::PyxUnit::Failure::Stall);
                   },
                   "U0 D1024", kIOFailed, false},
        EngineCase{"StatusFails", blank, 3000,
                   [](Pyx::PyxUnit& unit) {
                       // The first status request stalls after the first download, so the log ends
                       // at "U0 D1024 S".
                       unit.failNext(Pyx::RequestKind::GetStatus, 1, Pyx::PyxUnit::Failure::Stall);
                   },
                   "U0 D1024 S", kIOFailed, false},
        EngineCase{"RebootRequestFails", same, 3000,
                   [](Pyx::PyxUnit& unit) {
                       // A stalled reboot request still ends in success with the image stored.
                       unit.failNext(Pyx::RequestKind::RebootToApplication, 1, Pyx::PyxUnit::Failure::Stall);
                   },
                   "U1024 U1024 U952 R", kSuccess, true},
        EngineCase{"DetachBeforeRebootAck", same, 3000,
                   [](Pyx::PyxUnit& unit) { unit.setDetachBeforeRebootAck(true); }, "U1024 U1024 U952 R",
                   kSuccess, true},
        EngineCase{"DifferingVerifyBlock", blank, 3000,
                   [](Pyx::PyxUnit& unit) { unit.corruptStoredBlock(1, 3); },
                   "U0 D1024 S D1024 S D952 S U1024 U1024", kVerifyFailed, false},
        EngineCase{"HoldsFirstHalf",
                   [](const std::vector<uint8_t>& image) -> std::optional<std::vector<uint8_t>> {
                       // Only the first 1024 bytes are stored. The compare passes with U1024 and
                       // then meets U0, after which the whole 2048-byte image is downloaded and
                       // verified.
                       return std::vector<uint8_t>(image.begin(), image.begin() + 1024);
                   },
                   2048, none, "U1024 U0 D1024 S D1024 S D0 S U1024 U1024 U0 R", kSuccess, true},
        EngineCase{"DroppedWrites", blank, 3000, [](Pyx::PyxUnit& unit) { unit.dropWrites(true); },
                   "U0 D1024 S D1024 S D952 S U1024", kVerifyFailed, false},
        EngineCase{"ShortVerifyBlock", blank, 3000,
                   [](Pyx::PyxUnit& unit) { unit.shortenReplies(Pyx::RequestKind::Upload, 500); },
                   "U0 D1024 S D1024 S D952 S U500", kVerifyFailed, false},
        EngineCase{"EmptyStatusReply", blank, 3000,
                   [](Pyx::PyxUnit& unit) { unit.shortenReplies(Pyx::RequestKind::GetStatus, 0); },
                   "U0 D1024 S", kIOFailed, false},
        EngineCase{"FourByteStatusReply", blank, 3000,
                   [](Pyx::PyxUnit& unit) { unit.shortenReplies(Pyx::RequestKind::GetStatus, 4); },
                   "U0 D1024 S", kIOFailed, false}),
    [](const auto& info) { return std::string(info.param.name); });

class ImageSizeRefused : public EngineTest, public testing::WithParamInterface<size_t>
{};

TEST_P(ImageSizeRefused, EndsWithoutARequest)
{
    // Every size in the list is refused before the device sees any request, whatever the bytes.
    update(sourceOf(std::vector<uint8_t>(GetParam(), 0x11)));
    ASSERT_TRUE(engine.result());
    EXPECT_EQ(engine.result()->index(), kNoRunImage);
    EXPECT_EQ(updateLog(), "");
    expectEventOrder();
}

// Zero, 63 and the limit itself are all refused.
INSTANTIATE_TEST_SUITE_P(Sizes, ImageSizeRefused, testing::Values(0, 63, USBUpdater::kImageSizeLimit));

TEST_F(EngineTest, UnreadableSourceEndsWithNoRunImage)
{
    update(std::make_shared<UpdateSource>(
        Pellix::FileSpecification(UString("/pyx/none.update", UString::kUTF8)),
        [](const std::string&) -> UpdateSource::FileRead { throw std::ios_base::failure("unreadable"); }));
    EXPECT_EQ(engine.result()->index(), kNoRunImage);
    expectEventOrder();
}

TEST_F(EngineTest, FailingVerifyUploadEndsWithIOFailureAndNoReboot)
{
    // Blank device, three blocks: the compare upload and three downloads with their polls, then
    // the first verify upload fails.
    fActionAtCompletion = 6;
    fAction = [this] { pyx.unit().failNext(Pyx::RequestKind::Upload, 1, Pyx::PyxUnit::Failure::Stall); };
    update(sourceOf(runImage(3000)));
    EXPECT_EQ(updateLog(), "U0 D1024 S D1024 S D952 S U0");
    EXPECT_EQ(engine.result()->index(), kIOFailed);
    expectEventOrder();
}

TEST_F(EngineTest, UpdateAndSourceChangeAreRefusedWhileRunning)
{
    const auto image = runImage(3000);
    pyx.unit().installImage(image);
    std::optional<bool> again;
    // The action runs at the completion of request 1, the second comparing upload. The engine is
    // busy at that point, so both calls must be refused.
    fActionAtCompletion = 1;
    fAction = [&] {
        again = engine.Update();
        engine.setUpdateSource(sourceOf(runImage(5000, 2)));
    };
    update(sourceOf(image));
    EXPECT_EQ(again, false);
    // The log is unchanged and there is no second update, so the 5000-byte source set during the
    // run was not used.
    EXPECT_EQ(updateLog(), "U1024 U1024 U952 R");
    EXPECT_EQ(engine.result()->index(), kSuccess);
    expectEventOrder();
}

struct InPlaceCase
{
    const char* name;
    size_t imageSize;
    // Stored by an update cut at its last download instead of as a finished download.
    bool unfinished;
    USBUpdater::StoredImage stored;
    std::string log;
};

void PrintTo(const InPlaceCase& c, std::ostream* out)
{
    *out << c.name;
}

class ImageInPlace : public EngineTest, public testing::WithParamInterface<InPlaceCase>
{};

// The second update reuses the device opened by the first, so its state carries over.
TEST_P(ImageInPlace, IsWrittenAgainWhenItsDownloadMayBeUnfinished)
{
    const InPlaceCase& c = GetParam();
    const auto image = runImage(c.imageSize);
    if (c.unfinished) {
        // The compare's upload, then downloads and polls: the empty block that ends the download is
        // the update's sixth request.
        update(sourceOf(image), [this](Pyx::PyxUnit& unit) { unit.stallRequest(fLogStart + 5); });
        ASSERT_EQ(updateLog(), "U0 D1024 S D1024 S D0");
        ASSERT_EQ(pyx.unit().storedImage(), image);
        ASSERT_FALSE(pyx.unit().downloadComplete());
    } else {
        pyx.unit().installImage(image);
    }
    // This time the image is already in place, either left unfinished or installed, and the stored
    // state under test is passed.
    update(sourceOf(image), none, c.stored);
    EXPECT_EQ(updateLog(), c.log);
    ASSERT_TRUE(engine.result());
    EXPECT_EQ(engine.result()->index(), kSuccess);
    EXPECT_EQ(pyx.unit().storedImage(), image);
    // A reboot into an image whose download never ended would bring the device back in recovery.
    EXPECT_EQ(pyx.unit().downloadComplete(), c.stored == USBUpdater::StoredImage::Unproven || !c.unfinished);
}

// For the unfinished 2048-byte image, Unproven rewrites all of it and Booted only compares and
// reboots. A finished 3000-byte image under Unproven only compares and reboots.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageInPlace,
    testing::Values(InPlaceCase{"WholeBlocksUnproven", 2048, true, USBUpdater::StoredImage::Unproven,
                                "U1024 U1024 U0 D1024 S D1024 S D0 S U1024 U1024 U0 R"},
                    InPlaceCase{"WholeBlocksBooted", 2048, true, USBUpdater::StoredImage::Booted,
                                "U1024 U1024 U0 R"},
                    InPlaceCase{"ShortLastBlockUnproven", 3000, false, USBUpdater::StoredImage::Unproven,
                                "U1024 U1024 U952 R"}),
    [](const auto& info) { return std::string(info.param.name); });

// Selects which request's completion triggers a device removal during an update, and the result
// expected from it.
struct RemovalCase
{
    const char* name;
    bool blankDevice;
    // The update's request (0: its first) at whose completion the device is removed; none: removed
    // while the image is awaited.
    std::optional<size_t> removedAt;
    size_t result;
};

class EngineRemoval : public EngineTest, public testing::WithParamInterface<RemovalCase>
{};

TEST_P(EngineRemoval, EndsOnceWithoutFurtherRequests)
{
    const RemovalCase& c = GetParam();
    const auto image = runImage(3000);
    if (!c.blankDevice)
        pyx.unit().installImage(image);
    // Connects directly instead of through `update`, so `requestsBefore` takes the place of
    // `fLogStart`.
    engine.DeviceConnected(device = pyx.open());
    const size_t requestsBefore = pyx.unit().requestLog().size();
    fRequestStart = fScript.deviceRequestThreads(kPort).size();
    if (c.removedAt) {
        fActionAtCompletion = c.removedAt;
        fAction = [this] { engine.DeviceRemoved(); };
        engine.setUpdateSource(sourceOf(image));
        ASSERT_TRUE(engine.Update());
    } else {
        // The image arrives after the removal has ended the update.
        std::promise<void> released;
        auto gate = released.get_future().share();
        // The reader blocks on the shared future until `released` is set, which keeps the engine
        // waiting on the image while the device is removed.
        const auto source = std::make_shared<UpdateSource>(
            Pellix::FileSpecification(UString("/pyx/late.update", UString::kUTF8)),
            [image, gate](const std::string&) {
                gate.wait();
                return UpdateSource::FileRead{image.size(), image};
            });
        engine.setUpdateSource(source);
        ASSERT_TRUE(engine.Update());
        engine.DeviceRemoved();
        released.set_value();
        // The source has answered the engine once it holds the image; the engine's pump has handled
        // that answer once a later synchronous call on it returns.
        ASSERT_TRUE(runUntil([&] { return source->acquireState() == UpdateSource::Acquired; }));
        engine.setUpdateSource(source);
        EXPECT_TRUE(engine.isIdle());
    }
    ASSERT_TRUE(runUntil([&] { return finishedCount() > 0 && engine.isIdle(); }));
    EXPECT_EQ(engine.result()->index(), c.result);
    // The request whose completion triggered the removal must be the last one made. With no
    // request index, none is made at all.
    EXPECT_EQ(pyx.unit().requestLog().size() - requestsBefore, c.removedAt ? *c.removedAt + 1 : 0);
    expectEventOrder();
}

// The request indexes follow the logs above. On a blank device, 1 is the first D1024, 2 its status
// poll, and 7 the first verify upload after U0 D S D S D S. On a device that holds the image, 1 is
// the second comparing upload and 3 is the reboot, which is why only that row succeeds.
INSTANTIATE_TEST_SUITE_P(States, EngineRemoval,
                         testing::Values(RemovalCase{"Acquire", true, std::nullopt, 2},
                                         RemovalCase{"Compare", false, 1, 2},
                                         RemovalCase{"Download", true, 1, 2},
                                         RemovalCase{"Status", true, 2, 2}, RemovalCase{"Verify", true, 7, 2},
                                         RemovalCase{"Reboot", false, 3, kSuccess}),
                         [](const auto& info) { return std::string(info.param.name); });
