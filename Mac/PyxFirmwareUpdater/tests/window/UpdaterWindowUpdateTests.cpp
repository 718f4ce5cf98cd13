// Updates run through the window: "Update now" clicked with the pointer, the progress bar in the
// button's place with the label of each stage, and the outcome in the status line, each stage and
// each failure reached by its real cause on the simulated unit and the firmware server.

#include "UpdaterAppFixture.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace UpdaterAppTesting;

namespace UpdaterAppTesting {

// The unit's requests in an update of a two-block image from run mode, by their place in its log:
// the header read at adoption and the reboot into recovery come first, then the read of block 0
// by which the controller learns the header of the unit back in recovery. That read runs on the
// main thread (holding it would hold the main loop); the engine's compare read of block 0 follows.
constexpr size_t kFirstCompareRead = 3;
constexpr size_t kSecondBlockWrite = 6;
constexpr size_t kStatusAfterClosingBlock = 9;
constexpr size_t kSecondVerifyRead = 11;

// Every text the progress bar shows at the controller's progress reports, read after the window's
// own listener has set it.
class ProgressTexts : public UpdateControllerListener
{
public:
    ProgressTexts(UpdateController& controller, InfoGrid& grid) : fController(controller), fGrid(grid)
    {
        fController.addListener(this);
    }
    ~ProgressTexts() override { fController.removeListener(this); }

    void updateStarted() override {}
    void updateProgress() override
    {
        texts.push_back(text(fGrid.progressCenterer()->centerPane()->label()->centerPane()->getText()));
    }
    void updateFailed(UpdateFailure) override {}
    void updateSucceeded() override {}
    void updateSourceChanged() override {}

    std::vector<std::string> texts;

private:
    UpdateController& fController;
    InfoGrid& fGrid;
};

class UpdaterWindowUpdate : public UpdaterAppTest
{
protected:
    void SetUp() override
    {
        offer();
        fUnit = plug();
        launch();
        ASSERT_TRUE(advanceUntil([&] { return updateButton().IsEnabled(); }));
        ASSERT_TRUE(updateToReads(Pyx::versionText(kOffered)));
    }

    bool inColumn(const std::shared_ptr<Pellix::Pane>& pane) const
    {
        bool found = false;
        grid().IterateAllSubPanes(
            [&](const std::shared_ptr<Pellix::Pane>& child) { found = found || child == pane; });
        return pane && found;
    }
    bool progressShows() const { return inColumn(grid().progressCenterer()); }
    bool buttonShows() const { return inColumn(grid().updateButtonCenterer()); }
    std::string progressText() const
    {
        return text(grid().progressCenterer()->centerPane()->label()->centerPane()->getText());
    }
    bool progressReads(const std::string& expected)
    {
        return advanceUntil([&] { return progressShows() && progressText() == expected; });
    }
    bool progressStartsWith(const std::string& label)
    {
        return advanceUntil([&] { return progressShows() && progressText().rfind(label, 0) == 0; });
    }
    // Holds the unit's request `index` and waits until the engine has sent it.
    bool holdAt(size_t index)
    {
        fUnit->holdRequest(index);
        return advanceUntil([&] { return fUnit->requestHeld(); });
    }
    // Holds request `next` instead of the one waiting, which goes on in the same step, so the engine
    // cannot pass `next` before the test looks; then waits until the engine has sent it.
    bool moveHoldTo(size_t next)
    {
        fUnit->holdRequest(next);
        return advanceUntil([&] { return fUnit->requestHeld() && fUnit->requestLog().size() == next + 1; });
    }
    void releaseHeld()
    {
        fUnit->releaseHeldRequest();
        CoreFoundationTesting::runUntilIdle();
    }
    // The image's reply stops after `bytes` bytes of its body until the gate is released; a chunked
    // one announces no length.
    std::shared_ptr<SimNetwork::ReplyGate> gateImageAfter(uint64_t bytes, bool chunked = false)
    {
        auto gate = std::make_shared<SimNetwork::ReplyGate>();
        const std::vector<uint8_t> image = Pyx::buildRunImage(kOffered);
        fServer.setRoute(SimNetwork::PyxRoutes::imagePath("pyx.update"),
                         {SimNetwork::FirmwareServer::Reply{.body = std::string(image.begin(), image.end()),
                                                            .chunked = chunked,
                                                            .gate = gate,
                                                            .gateAfterBytes = bytes}});
        return gate;
    }
    // What the controller reports of the update: the engine's stage and, while it acquires, the
    // bytes the URL loading's threads have received on real time.
    USBUpdater::EBusyState busyState(unsigned long& done) const
    {
        USBUpdater::EBusyState busy = USBUpdater::NotBusy;
        unsigned long total = 0;
        controller().getUpdateProgress(busy, done, total);
        return busy;
    }
    bool acquiredBytes(unsigned long expected)
    {
        return DarwinTesting::eventually([&] {
            unsigned long done = 0;
            return busyState(done) == USBUpdater::BusyAcquiring && done == expected;
        });
    }
    // Once a gate is released: the image delivered through the main loop and the engine past it.
    bool acquired()
    {
        return serveUntil([&] {
            unsigned long done = 0;
            return busyState(done) != USBUpdater::BusyAcquiring;
        });
    }
    // The window once an update has ended: the button back in place of the bar, no task left.
    void expectButtonBack()
    {
        EXPECT_FALSE(progressShows());
        EXPECT_TRUE(buttonShows());
        EXPECT_FALSE(grid().downloadCheckupRunning());
    }

    std::shared_ptr<Pyx::PyxUnit> fUnit;
};

} // namespace UpdaterAppTesting

// The whole update with each stage held in turn, the USB thread, the pump and the URL threads live.
TEST_F(UpdaterWindowUpdate, ShowsEachStageThenCompleteAndTheNewVersion)
{
    const auto gate = gateImageAfter(1024);
    fUnit->holdRequest(kFirstCompareRead);
    click(updateButton());
    EXPECT_EQ(text(status()), "");

    // The unit reboots into recovery first, on the clock.
    ASSERT_TRUE(advanceUntil([&] { return gate->waitUntilReached(0); }));
    ASSERT_TRUE(acquiredBytes(1024));
    ASSERT_TRUE(progressReads("Acquiring: 50%")) << progressText();
    EXPECT_TRUE(grid().downloadCheckupRunning());
    gate->release();

    ASSERT_TRUE(acquired());
    ASSERT_TRUE(serveUntil([&] { return fUnit->requestHeld(); }));
    ASSERT_TRUE(progressStartsWith("Checking device: ")) << progressText();
    EXPECT_FALSE(grid().downloadCheckupRunning());
    ASSERT_TRUE(moveHoldTo(kSecondBlockWrite));
    ASSERT_TRUE(progressStartsWith("Updating: ")) << progressText();
    EXPECT_EQ(progressText().back(), '%');
    ASSERT_TRUE(moveHoldTo(kSecondVerifyRead));
    ASSERT_TRUE(progressStartsWith("Verifying: ")) << progressText();
    releaseHeld();

    ASSERT_TRUE(statusReads("Update complete!")) << text(status());
    expectButtonBack();
    ASSERT_TRUE(advanceUntil([&] {
        return text(grid().currentFirmwareRow()->valuePane()->getText()) == Pyx::versionText(kOffered);
    }));
}

// The bar with its text is taller than the button: while it shows, the dark status area is as high as
// the grid, and the offline-file area below fills the rest of the content's height.
TEST_F(UpdaterWindowUpdate, TheStatusAreaFollowsTheGridWhileTheBarShows)
{
    const auto expectStatusAreaFollowsTheGrid = [&] {
        const Pellix::Rect status = stack().uiContainer()->GetRect();
        const Pellix::Rect files = stack().fileChooserContainer()->GetRect();
        EXPECT_EQ(status.height, grid().GetRect().height);
        EXPECT_EQ(files.origin.y, status.height);
        EXPECT_EQ(files.height, 325 - status.height);
    };
    const double resting = grid().GetRect().height;
    fUnit->holdRequest(kSecondBlockWrite);
    click(updateButton());
    ASSERT_TRUE(advanceUntil([&] { return fUnit->requestHeld(); }));
    ASSERT_TRUE(progressShows());
    EXPECT_GT(grid().GetRect().height, resting);
    expectStatusAreaFollowsTheGrid();
    releaseHeld();
    ASSERT_TRUE(statusReads("Update complete!")) << text(status());
    expectStatusAreaFollowsTheGrid();
}

struct WaitingChoice
{
    const char* name;
    // Chooses a file, or clears the chosen one, while the update runs.
    bool chooses;
    std::string notice;
    std::string sourceAfter;
};

void PrintTo(const WaitingChoice& row, std::ostream* out)
{
    *out << row.name;
}

class UpdaterWindowChoiceDuringUpdate : public UpdaterWindowUpdate,
                                        public testing::WithParamInterface<WaitingChoice>
{};

// What the window shows is what the engine writes: a source chosen or cleared during the update waits
// for its end, and the hint line says so meanwhile.
TEST_P(UpdaterWindowChoiceDuringUpdate, WaitsForTheEndOfTheUpdateAndSaysSo)
{
    const std::filesystem::path file = writeImageFile("chosen.update", kInstalled);
    if (!GetParam().chooses) {
        AppKitTesting::answerOK(file.string());
        click(*chooser().chooseButton());
        ASSERT_TRUE(updateToReads(Pyx::versionText(kInstalled)));
    }
    const std::shared_ptr<TextPane>& hint =
        stack().fileChooserContainer()->centerPane()->hintCenterer()->centerPane();
    const std::string hintAtRest = text(hint->getText());
    const std::string source = text(grid().sourceRow()->valuePane()->getText());
    const std::string updateTo = text(grid().updateToRow()->valuePane()->getText());
    const auto written = controller().getUpdateSource();
    // The server's image is held while it downloads; a file has no download to hold, so the engine
    // is held at a block write.
    std::shared_ptr<SimNetwork::ReplyGate> gate;
    if (GetParam().chooses) {
        gate = gateImageAfter(1024);
        click(updateButton());
        ASSERT_TRUE(advanceUntil([&] { return gate->waitUntilReached(0); }));
        ASSERT_TRUE(acquiredBytes(1024));
    } else {
        fUnit->holdRequest(kSecondBlockWrite);
        click(updateButton());
        ASSERT_TRUE(advanceUntil([&] { return fUnit->requestHeld(); }));
    }

    if (GetParam().chooses) {
        AppKitTesting::answerOK(file.string());
        click(*chooser().chooseButton());
    } else {
        click(*chooser().clearButton());
    }
    CoreFoundationTesting::runUntilIdle();
    EXPECT_EQ(controller().getUpdateSource(), written);
    EXPECT_EQ(text(grid().sourceRow()->valuePane()->getText()), source);
    EXPECT_EQ(text(grid().updateToRow()->valuePane()->getText()), updateTo);
    EXPECT_EQ(text(hint->getText()), GetParam().notice);

    // The update ends; the choice then becomes the source and the window shows it.
    if (gate) {
        gate->release();
        ASSERT_TRUE(acquired());
    } else {
        releaseHeld();
    }
    ASSERT_TRUE(advanceUntil([&] {
        return buttonShows() && text(grid().sourceRow()->valuePane()->getText()) == GetParam().sourceAfter;
    })) << text(grid().sourceRow()->valuePane()->getText());
    EXPECT_NE(controller().getUpdateSource(), written);
    EXPECT_EQ(text(hint->getText()), hintAtRest);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, UpdaterWindowChoiceDuringUpdate,
    testing::Values(WaitingChoice{"ChosenFile", true, "The chosen file is used once this update ends",
                                  "chosen.update"},
                    WaitingChoice{"ClearedFile", false, "The server is used once this update ends",
                                  SimNetwork::PyxRoutes::kHost}),
    [](const testing::TestParamInfo<WaitingChoice>& info) { return info.param.name; });

TEST_F(UpdaterWindowUpdate, AnImageOfWholeBlocksNeverShowsMoreThanTheWhole)
{
    const ProgressTexts seen(controller(), grid());
    click(updateButton());
    // After the closing empty block every block is written: the bar is full, not beyond.
    ASSERT_TRUE(holdAt(kStatusAfterClosingBlock));
    ASSERT_TRUE(progressReads("Updating: 100%")) << progressText();
    releaseHeld();
    ASSERT_TRUE(statusReads("Update complete!")) << text(status());

    ASSERT_FALSE(seen.texts.empty());
    for (const std::string& shown : seen.texts) {
        const std::string::size_type percent = shown.find('%');
        if (percent != std::string::npos) {
            const std::string::size_type start = shown.find_last_not_of("0123456789", percent - 1);
            EXPECT_LE(std::stoi(shown.substr(start == std::string::npos ? 0 : start + 1)), 100) << shown;
        }
    }
}

namespace UpdaterAppTesting {

struct OutcomeCase
{
    const char* name;
    // Before the click.
    std::function<void(Pyx::PyxUnit&, SimNetwork::FirmwareServer&)> before;
    std::string status;
};

class UpdaterWindowOutcomes : public UpdaterWindowUpdate, public testing::WithParamInterface<OutcomeCase>
{};

std::vector<OutcomeCase> outcomeCases()
{
    return {
        {"Complete", [](Pyx::PyxUnit&, SimNetwork::FirmwareServer&) {}, "Update complete!"},
        {"RefusedWrite",
         [](Pyx::PyxUnit& unit, SimNetwork::FirmwareServer&) {
             unit.failNext(Pyx::RequestKind::Download, 1, Pyx::PyxUnit::Failure::Stall);
         },
         "An error occured while installing the update."},
        {"BlockStoredCorrupted",
         [](Pyx::PyxUnit& unit, SimNetwork::FirmwareServer&) { unit.corruptStoredBlock(1, 10); },
         "Firmware verification failed"},
        {"ImageNotFound",
         [](Pyx::PyxUnit&, SimNetwork::FirmwareServer& server) {
             server.setRoute(SimNetwork::PyxRoutes::imagePath("pyx.update"),
                             {SimNetwork::FirmwareServer::Reply{.status = 404}});
         },
         "Could not acquire firmware update"},
        // Only the controller's time-out ends the wait: the clock runs past it.
        {"NeverComesBack",
         [](Pyx::PyxUnit& unit, SimNetwork::FirmwareServer&) { unit.setNeverComeBack(true); },
         "Timed out while waiting for device to reboot"},
    };
}

} // namespace UpdaterAppTesting

TEST_P(UpdaterWindowOutcomes, TheStatusLineNamesTheOutcomeAndTheButtonReturns)
{
    const OutcomeCase& outcome = GetParam();
    outcome.before(*fUnit, fServer);
    click(updateButton());
    ASSERT_TRUE(advanceUntil([&] { return text(status()) == outcome.status; })) << text(status());
    expectButtonBack();
}

INSTANTIATE_TEST_SUITE_P(Table, UpdaterWindowOutcomes, testing::ValuesIn(outcomeCases()),
                         [](const testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

TEST_F(UpdaterWindowUpdate, CompleteSurvivesAVersionAnswerWithoutADeviceAndClearsWithOne)
{
    click(updateButton());
    ASSERT_TRUE(statusReads("Update complete!"));
    ASSERT_TRUE(advanceUntil([&] {
        return text(grid().currentFirmwareRow()->valuePane()->getText()) == Pyx::versionText(kOffered);
    }));
    fUnit->powerOff();
    ASSERT_TRUE(advanceUntil([&] { return controller().getDevice() == nullptr; }));
    askServerAgain();
    ASSERT_TRUE(updateToReads(Pyx::versionText(kOffered)));
    EXPECT_EQ(text(status()), "Update complete!");
    EXPECT_FALSE(updateButton().IsEnabled());

    fUnit->powerOn();
    ASSERT_TRUE(advanceUntil([&] { return controller().getDevice() != nullptr; }));
    // The unit now runs what the server offers.
    ASSERT_TRUE(statusReads("Up to date!"));
}

// A download of unknown length reports no total: the label alone, refreshed by the task.
TEST_F(UpdaterWindowUpdate, AChunkedDownloadShowsTheLabelWithoutANumber)
{
    const auto gate = gateImageAfter(1024, true);
    click(updateButton());
    ASSERT_TRUE(advanceUntil([&] { return gate->waitUntilReached(0); }));
    ASSERT_TRUE(acquiredBytes(1024));
    ASSERT_TRUE(progressReads("Acquiring: ")) << progressText();
    gate->release();
    ASSERT_TRUE(acquired());
    ASSERT_TRUE(statusReads("Update complete!")) << text(status());
    expectButtonBack();
}

// The bar that showed the first update shows the second one too.
TEST_F(UpdaterWindowUpdate, ASecondUpdateShowsTheSameProgressBar)
{
    click(updateButton());
    ASSERT_TRUE(statusReads("Update complete!")) << text(status());
    const std::shared_ptr<CenteredRow<ProgressBarWithText>> first = grid().progressCenterer();
    ASSERT_TRUE(first);
    ASSERT_TRUE(advanceUntil([&] {
        return updateButton().IsEnabled() &&
               text(grid().currentFirmwareRow()->valuePane()->getText()) == Pyx::versionText(kOffered);
    }));

    // The second update starts from run mode as the first did, without the adoption's header read.
    fUnit->holdRequest(fUnit->requestLog().size() + kFirstCompareRead - 1);
    click(updateButton());
    ASSERT_TRUE(advanceUntil([&] { return fUnit->requestHeld(); }));
    ASSERT_TRUE(progressStartsWith("Checking device: ")) << progressText();
    EXPECT_EQ(grid().progressCenterer(), first);
    releaseHeld();
    ASSERT_TRUE(statusReads("Update complete!")) << text(status());
    expectButtonBack();
}

// Back in recovery mode after the update (BACK held at its reboot), the unit is adopted as a device
// found: "Update complete!" gives way to what its installed version, read again, says against the
// server's.
TEST_F(UpdaterWindowUpdate, AUnitBackInRecoveryAfterTheUpdateShowsAsADeviceFound)
{
    fUnit->holdBack(true);
    click(updateButton());
    ASSERT_TRUE(statusReads("Update complete!")) << text(status());
    ASSERT_TRUE(advanceUntil([&] {
        return text(grid().deviceSummaryPane()->getText()) ==
               "Device Connected: Pyx Recovery (Serial: PYX0000042)";
    })) << text(grid().deviceSummaryPane()->getText());
    EXPECT_EQ(fUnit->mode(), Pyx::Mode::Recovery);
    EXPECT_EQ(text(grid().currentFirmwareRow()->valuePane()->getText()), Pyx::versionText(kOffered));
    ASSERT_TRUE(statusReads("Up to date!")) << text(status());
    EXPECT_TRUE(updateButton().IsEnabled());
}

namespace UpdaterAppTesting {

const std::string kRemovedText = "Device was removed before update completed.";
const std::string kIOFailedText = "An error occured while installing the update.";

} // namespace UpdaterAppTesting

// Unplugged while the image downloads, the unit is gone before the engine sends it anything: the
// removal ends the update. The outcome stays once the server's version, asked for again when the
// device went, has answered.
TEST_F(UpdaterWindowUpdate, UnpluggedWhileTheImageDownloadsTheDeviceWasRemoved)
{
    const auto gate = gateImageAfter(1024);
    click(updateButton());
    ASSERT_TRUE(advanceUntil([&] { return gate->waitUntilReached(0); }));
    fUnit->powerOff();
    ASSERT_TRUE(statusReads(kRemovedText)) << text(status());
    expectButtonBack();
    ASSERT_TRUE(updateToReads(Pyx::versionText(kOffered)));
    EXPECT_EQ(text(status()), kRemovedText);
    EXPECT_FALSE(updateButton().IsEnabled());
    gate->release();
}

// Unplugged while a block is written: the write fails before the engine hears of the removal, and
// that failure is what the status line keeps once the version has answered again.
TEST_F(UpdaterWindowUpdate, UnpluggedDuringAWriteTheWriteFailed)
{
    fUnit->holdRequest(kSecondBlockWrite);
    click(updateButton());
    ASSERT_TRUE(advanceUntil([&] { return fUnit->requestHeld(); }));
    fUnit->powerOff();
    ASSERT_TRUE(advanceUntil([&] { return controller().getDevice() == nullptr; }));
    ASSERT_TRUE(updateToReads(Pyx::versionText(kOffered)));
    EXPECT_EQ(text(status()), kIOFailedText);
    expectButtonBack();
}
