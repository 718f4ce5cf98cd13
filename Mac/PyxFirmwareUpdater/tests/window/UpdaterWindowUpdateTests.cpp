// Updates run through the window: "Update now" clicked with the pointer, the progress bar in the
// button's place with the label of each stage, and the outcome in the status line, each stage and
// each failure reached by its real cause on the simulated unit and the firmware server.

#include "UpdaterAppFixture.h"

#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

using namespace UpdaterAppTesting;

namespace UpdaterAppTesting {

// The unit's requests in an update of a two-block image from run mode, by their place in its log:
// the header read at adoption and the reboot into recovery come first.
constexpr size_t kStatusAfterClosingBlock = 9;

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
    void releaseHeld()
    {
        fUnit->releaseHeldRequest();
        CoreFoundationTesting::runUntilIdle();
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
    std::chrono::milliseconds clockBudget = kClockBudget;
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
         "Timed out while waiting for device to reboot",
         UpdateController::kRebootTimeout + std::chrono::seconds(2)},
    };
}

} // namespace UpdaterAppTesting

TEST_P(UpdaterWindowOutcomes, TheStatusLineNamesTheOutcomeAndTheButtonReturns)
{
    const OutcomeCase& outcome = GetParam();
    outcome.before(*fUnit, fServer);
    click(updateButton());
    ASSERT_TRUE(advanceUntil([&] { return text(status()) == outcome.status; }, outcome.clockBudget))
        << text(status());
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
