// Updates run through the window: "Update now" clicked with the pointer, the progress bar in the
// button's place, and the outcome in the status line.

#include "UpdaterAppFixture.h"

using namespace UpdaterAppTesting;

namespace UpdaterAppTesting {

class UpdaterWindowUpdate : public UpdaterAppTest
{
protected:
    void SetUp() override
    {
        offer();
        fUnit = plug();
        launch();
        useServer();
        ASSERT_TRUE(advanceUntil([&] { return controller().getDevice() != nullptr; }));
        ASSERT_TRUE(advanceUntil([&] { return updateButton().IsEnabled(); }));
    }

    bool inColumn(const std::shared_ptr<Pellix::Pane>& pane) const
    {
        bool found = false;
        grid().IterateAllSubPanes([&](const std::shared_ptr<Pellix::Pane>& child) { found = found || child == pane; });
        return pane && found;
    }
    bool progressShows() const { return inColumn(grid().progressCenterer()); }
    bool buttonShows() const { return inColumn(grid().updateButtonCenterer()); }
    std::string progressText() const
    {
        return text(grid().progressCenterer()->centerPane()->label()->centerPane()->getText());
    }

    std::shared_ptr<Pyx::PyxUnit> fUnit;
};

} // namespace UpdaterAppTesting

TEST_F(UpdaterWindowUpdate, UpdateNowShowsProgressThenCompleteAndTheNewVersion)
{
    click(updateButton());
    ASSERT_TRUE(advanceUntil([&] { return progressShows(); }));
    EXPECT_FALSE(buttonShows());
    EXPECT_EQ(text(status()), "");

    ASSERT_TRUE(statusReads("Update complete!"));
    EXPECT_FALSE(progressShows());
    EXPECT_TRUE(buttonShows());
    EXPECT_FALSE(grid().downloadCheckupRunning());
    ASSERT_TRUE(advanceUntil(
        [&] { return text(grid().currentFirmwareRow()->valuePane()->getText()) == Pyx::versionText(kOffered); }));
}

TEST_F(UpdaterWindowUpdate, HeldWriteShowsUpdatingWithItsPerCent)
{
    fUnit->holdRequest(4);
    click(updateButton());
    ASSERT_TRUE(advanceUntil([&] { return fUnit->requestHeld(); }));
    ASSERT_TRUE(advanceUntil([&] { return progressShows() && progressText().rfind("Updating: ", 0) == 0; }));
    EXPECT_EQ(progressText().back(), '%');
    fUnit->releaseHeldRequest();
    ASSERT_TRUE(statusReads("Update complete!"));
}

TEST_F(UpdaterWindowUpdate, RefusedWriteShowsTheInstallErrorAndTheButtonReturns)
{
    fUnit->failNext(Pyx::RequestKind::Download, 1, Pyx::PyxUnit::Failure::Stall);
    click(updateButton());
    ASSERT_TRUE(statusReads("An error occured while installing the update."));
    EXPECT_FALSE(progressShows());
    EXPECT_TRUE(buttonShows());
    EXPECT_FALSE(grid().downloadCheckupRunning());
}

TEST_F(UpdaterWindowUpdate, CompleteSurvivesAVersionAnswerWithoutADeviceAndClearsWithOne)
{
    click(updateButton());
    ASSERT_TRUE(statusReads("Update complete!"));
    ASSERT_TRUE(advanceUntil(
        [&] { return text(grid().currentFirmwareRow()->valuePane()->getText()) == Pyx::versionText(kOffered); }));
    fUnit->powerOff();
    ASSERT_TRUE(advanceUntil([&] { return controller().getDevice() == nullptr; }));
    useServer();
    ASSERT_TRUE(updateToReads(Pyx::versionText(kOffered)));
    EXPECT_EQ(text(status()), "Update complete!");
    EXPECT_FALSE(updateButton().IsEnabled());

    fUnit->powerOn();
    ASSERT_TRUE(advanceUntil([&] { return controller().getDevice() != nullptr; }));
    // The unit now runs what the server offers.
    ASSERT_TRUE(statusReads("Up to date!"));
}
