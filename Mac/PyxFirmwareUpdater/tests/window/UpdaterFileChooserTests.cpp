// "Choose File" and "Clear File" clicked with the pointer, the open panel answered by the test.

#include "UpdaterAppFixture.h"

#include <gmock/gmock.h>

#include <filesystem>

using namespace UpdaterAppTesting;

namespace UpdaterAppTesting {

// Each case starts with the server offering kOffered, the unit plugged in, the app launched with
// its device found, and a file on disk holding the same offered image.
class UpdaterFileChooser : public UpdaterAppTest
{
protected:
    void SetUp() override
    {
        // The offer and the unit are set before launch() so the launch's server request and device
        // scan find them; a failed ASSERT here ends the case before its body runs.
        offer();
        plug();
        launch();
        ASSERT_TRUE(advanceUntil([&] { return controller().getDevice() != nullptr; }));
        ASSERT_TRUE(updateToReads(Pyx::versionText(kOffered)));
        // The file holds kOffered, the same version the server offers, so choosing it alone does
        // not change the "Update to" text; the source row's name is what tells the file was read.
        fFile = writeImageFile("chosen.update", kOffered);
    }
    // True only when a source exists and its variant holds a file specification rather than the
    // server's source.
    bool fileIsTheSource() const
    {
        const auto source = controller().getUpdateSource();
        return source && std::holds_alternative<Pellix::FileSpecification>(source->source());
    }

    std::filesystem::path fFile;
};

} // namespace UpdaterAppTesting

TEST_F(UpdaterFileChooser, ClearIsDisabledAtStartAndChoosingAFileEnablesIt)
{
    EXPECT_TRUE(chooser().chooseButton()->IsEnabled());
    EXPECT_FALSE(chooser().clearButton()->IsEnabled());

    const auto before = controller().getUpdateSource();
    AppKitTesting::answerOK(fFile.string());
    click(*chooser().chooseButton());
    // Choosing a file replaces the source, so it no longer equals the one taken before the click.
    EXPECT_NE(controller().getUpdateSource(), before);
    EXPECT_TRUE(fileIsTheSource());
    EXPECT_TRUE(chooser().clearButton()->IsEnabled());
    ASSERT_TRUE(
        advanceUntil([&] { return text(grid().sourceRow()->valuePane()->getText()) == "chosen.update"; }));
    ASSERT_TRUE(updateToReads(Pyx::versionText(kOffered)));

    // The click ran exactly one panel: an open panel for a single file, not a folder, filtered to
    // the update extension.
    const std::vector<AppKitTesting::Panel> panels = AppKitTesting::panelsRun();
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].fKind, "NSOpenPanel");
    EXPECT_FALSE(panels[0].fCanChooseDirectories);
    EXPECT_FALSE(panels[0].fAllowsMultipleSelection);
    EXPECT_THAT(panels[0].fAllowedFileTypes, testing::Contains("update"));
}

TEST_F(UpdaterFileChooser, CancellingChangesNothing)
{
    // On cancel the source stays the same one and Clear stays disabled, though the panel still ran
    // once.
    const auto before = controller().getUpdateSource();
    AppKitTesting::answerCancel();
    click(*chooser().chooseButton());
    EXPECT_EQ(controller().getUpdateSource(), before);
    EXPECT_FALSE(chooser().clearButton()->IsEnabled());
    EXPECT_EQ(AppKitTesting::panelsRun().size(), 1u);
}

TEST_F(UpdaterFileChooser, ClearMakesANewServerSourceEachTimeWithoutANewRequest)
{
    AppKitTesting::answerOK(fFile.string());
    click(*chooser().chooseButton());
    ASSERT_TRUE(fileIsTheSource());
    // The request count is taken after the file is chosen; the clears below must add none, yet the
    // offered version shows again.
    const size_t requests = fServer.log().size();

    click(*chooser().clearButton());
    const auto first = controller().getUpdateSource();
    EXPECT_FALSE(fileIsTheSource());
    EXPECT_FALSE(chooser().clearButton()->IsEnabled());
    ASSERT_TRUE(updateToReads(Pyx::versionText(kOffered)));

    // Disabled now: a click makes nothing; the clear action itself still makes a new source.
    click(*chooser().clearButton());
    EXPECT_EQ(controller().getUpdateSource(), first);
    // action() runs the button's handler directly, past the disabled state that the click
    // respects, and still yields a fresh source.
    chooser().clearButton()->action();
    EXPECT_NE(controller().getUpdateSource(), first);
    ASSERT_TRUE(updateToReads(Pyx::versionText(kOffered)));
    EXPECT_EQ(fServer.log().size(), requests);
}

TEST_F(UpdaterFileChooser, TheSameFileChosenTwiceIsReadTwice)
{
    AppKitTesting::answerOK(fFile.string());
    click(*chooser().chooseButton());
    ASSERT_TRUE(updateToReads(Pyx::versionText(kOffered)));
    const auto first = controller().getUpdateSource();

    // The file now holds what the unit runs: only a second read can tell.
    writeImageFile("chosen.update", kInstalled);
    AppKitTesting::answerOK(fFile.string());
    click(*chooser().chooseButton());
    // Choosing the same path again gives a new source that reads the file again; it now holds
    // kInstalled, which matches the unit, hence "Up to date!".
    EXPECT_NE(controller().getUpdateSource(), first);
    ASSERT_TRUE(updateToReads(Pyx::versionText(kInstalled)));
    ASSERT_TRUE(statusReads("Up to date!"));
}

TEST_F(UpdaterFileChooser, ChoosingAFileWhileTheServerAnswerIsHeldShowsLoadingUntilTheFilesAnswer)
{
    // The gate holds the server's reply, which would answer kInstalled; askServerAgain starts a
    // new request whose cache is the last one in fCaches.
    const auto gate = holdVersionReply(kInstalled);
    askServerAgain();
    const DownloadCache& held = *fCaches.back();
    ASSERT_TRUE(gate->waitUntilReached(10000));
    CoreFoundationTesting::runUntilIdle();
    ASSERT_EQ(text(grid().updateToRow()->valuePane()->getText()), "Loading...");

    AppKitTesting::answerOK(fFile.string());
    click(*chooser().chooseButton());
    ASSERT_TRUE(updateToReads(Pyx::versionText(kOffered)));
    // The old answer comes late and is ignored.
    gate->release();
    // Waits until the held cache has its JSON, so the late reply has arrived; the row still shows
    // the file's version and the status is empty.
    ASSERT_TRUE(serveUntil([&] { return held.getJsonData().has_value(); }));
    EXPECT_EQ(text(grid().updateToRow()->valuePane()->getText()), Pyx::versionText(kOffered));
    EXPECT_EQ(text(status()), "");
}
