// The updater window as the user sees it: its layout, what the information grid shows for each
// device and source, the progress texts, and the outcomes of real updates.

#include "UpdaterAppFixture.h"

#include <MiddleElision.h>
#include <UpdaterColors.h>

#include <UI/Geometry.h>

#include <filesystem>
#include <functional>

using namespace UpdaterAppTesting;

namespace UpdaterAppTesting {

bool sameColor(const Pellix::RGBAColor& a, const Pellix::RGBAColor& b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

// Device summary expected when no unit is plugged; the NoDevice row compares the summary pane
// against it.
const std::string kNoDevice = "No Pyx in update mode. Hold BACK while powering on device.";
// Device summary once the plugged unit is adopted; the serial in it has to match the one the
// simulated unit reports.
const std::string kDevice = "Device Connected: Pyx (Serial: PYX0000042)";

// Adds nothing to the shared fixture; it only gives the layout tests their own suite.
class UpdaterWindowLayout : public UpdaterAppTest
{};

} // namespace UpdaterAppTesting

TEST_F(UpdaterWindowLayout, StatusAreaOverTheFileAreaWithTheGridCentred)
{
    // The version is offered and the unit plugged before launch, and the test waits for the device
    // and the offered version, so the layout is measured with the grid's final texts in place.
    offer();
    plug();
    launch();
    ASSERT_TRUE(advanceUntil([&] { return controller().getDevice() != nullptr; }));
    ASSERT_TRUE(updateToReads(Pyx::versionText(kOffered)));

    const Pellix::Rect content = fApp->window->window()->GetRect();
    EXPECT_EQ(content.width, 550);
    EXPECT_EQ(content.height, 325);
    EXPECT_EQ(fApp->window->GetLocalRect(), (Pellix::Rect{0, 0, 550, 325}));

    const Pellix::Rect status = stack().uiContainer()->GetRect();
    const Pellix::Rect gridRect = grid().GetRect();
    EXPECT_EQ(status.width, 550);
    EXPECT_EQ(status.height, gridRect.height);
    // The grid is centred in the 550-wide content: (550 - 390) / 2 = 80.
    EXPECT_EQ(gridRect.origin.x, 80);
    EXPECT_EQ(gridRect.width, 390);
    const Pellix::Rect files = stack().fileChooserContainer()->GetRect();
    // The file area starts right under the status area and takes the rest of the 325 height, so
    // any change in the grid's height moves it.
    EXPECT_EQ(files.origin.y, status.height);
    EXPECT_EQ(files.height, 325 - status.height);
    EXPECT_EQ(files.width, 550);

    // In each row the label sits flush left, the value ends at the grid's right edge (390), and
    // the label's width stays short of where the value begins.
    for (const auto& row : {grid().currentFirmwareRow(), grid().updateToRow(), grid().sourceRow()}) {
        EXPECT_EQ(row->labelPane()->GetRect().origin.x, 0);
        const Pellix::Rect value = row->valuePane()->GetRect();
        EXPECT_DOUBLE_EQ(value.origin.x + value.width, 390);
        EXPECT_LE(row->labelPane()->GetRect().width, value.origin.x);
    }

    const Pellix::Rect button = updateButton().GetRect();
    EXPECT_EQ(button.width, 210);
    EXPECT_EQ(button.height, 35);
    // The update button is centred within the grid's own width: (390 - 210) / 2 = 90.
    EXPECT_DOUBLE_EQ(button.origin.x, (390 - 210) / 2.0);

    const Pellix::Rect choose = chooser().chooseButton()->GetRect();
    const Pellix::Rect clear = chooser().clearButton()->GetRect();
    EXPECT_EQ(choose.width, 100);
    EXPECT_EQ(choose.height, 25);
    EXPECT_EQ(clear.width, 100);
    EXPECT_EQ(clear.origin.x - (choose.origin.x + choose.width), 10);
    const Pellix::Point chooseInView = chooser().chooseButton()->pointToRootView({0, 0});
    // In root-view coordinates the choose button starts at (550 - 210) / 2 = 170, where 210 is the
    // two 100-wide buttons plus their 10 gap, so the pair is centred across the whole window.
    EXPECT_DOUBLE_EQ(chooseInView.x, (550 - 210) / 2.0);

    // The installed version's zero bytes take no width.
    const std::shared_ptr<TextPane>& installed = grid().currentFirmwareRow()->valuePane();
    EXPECT_EQ(text(installed->getText()), Pyx::versionText(kInstalled));
    // The width is recorded before a different text is set and refitted, and the refitted pane
    // must keep that width.
    const double width = installed->GetRect().width;
    installed->setText(UString(L"1.0.0+rc1"));
    installed->sizeToFit();
    EXPECT_EQ(installed->GetRect().width, width);
}

// A file name longer than the room "Source:" leaves: the value keeps to that room, clear of the label
// and ending at the grid's edge, and shows the name's end (its date and extension).
TEST_F(UpdaterWindowLayout, ALongValueKeepsClearOfItsLabelAndShowsItsEnd)
{
    const std::string name = "pyx-firmware-studio-unit-release-candidate-build-2026-12-14.update";
    offer();
    plug();
    launch();
    ASSERT_TRUE(advanceUntil([&] { return controller().getDevice() != nullptr; }));
    // The file carries the installed version's header, so waiting for "Update to" to show that
    // version proves the file was read before anything is measured.
    const std::filesystem::path path = writeImageFile(name, kInstalled);
    controller().setUpdateSource(
        std::make_shared<UpdateSource>(Pellix::FileSpecification(UString(path.string(), UString::kUTF8))));
    ASSERT_TRUE(updateToReads(Pyx::versionText(kInstalled)));

    const std::shared_ptr<InfoRow>& row = grid().sourceRow();
    const std::shared_ptr<TextPane>& value = row->valuePane();
    EXPECT_EQ(text(value->getText()), name);
    const Pellix::Rect label = row->labelPane()->GetRect();
    const Pellix::Rect shown = value->GetRect();
    EXPECT_DOUBLE_EQ(shown.origin.x + shown.width, 390);
    EXPECT_GT(shown.origin.x, label.origin.x + label.width);
    const double fullWidth = value->getStringRenderSize(value->getText()).width;
    // The full rendering is wider than the room, so the text has to be shortened.
    EXPECT_LT(shown.width, fullWidth);
    // The drawn text is rebuilt with the pane's own measuring as the callback, so the check sees
    // the same cut the pane makes for that width.
    const UString drawn = elideInTheMiddle(value->getText(), shown.width, [&](const UString& part) {
        return value->getStringRenderSize(part).width;
    });
    EXPECT_TRUE(text(drawn).ends_with("-2026-12-14.update")) << text(drawn);
}

namespace UpdaterAppTesting {

// Declared ahead because StateCase's hooks take the fixture by reference before its definition.
class UpdaterWindowStates;

// One row of the state table; its fields are listed in the order that the positional initialisers
// in stateCases fill them.
struct StateCase
{
    const char* name;
    // Before the launch (the server's routes, the unit), and once the window shows.
    std::function<void(UpdaterWindowStates&)> before;
    // Runs after the server's answer has arrived, so a file chosen here answers last and its
    // result is what the row checks.
    std::function<void(UpdaterWindowStates&)> after;
    std::string device;
    std::string installed;
    std::string updateTo;
    // Selects WarningTextColor rather than TextColor for the "Update to" value.
    bool warning;
    std::string source;
    std::string status;
    bool updateEnabled;
    bool clearEnabled;
};

// Public wrappers over the fixture's protected steps, so the table's lambdas can call them through
// a reference.
class UpdaterWindowStates : public UpdaterAppTest, public testing::WithParamInterface<StateCase>
{
public:
    // The fixture's steps, for the table's rows.
    void offerVersion(const Pyx::RunImageSpec& spec) { offer(spec); }
    // Records that a unit exists; the test waits for adoption only then, since with no unit
    // plugged that wait would never succeed.
    void plugUnit()
    {
        plug();
        fExpectDevice = true;
    }
    // The version route answers with status 404 and no body; the row expects "HTTP server status
    // 404" in the warning colour.
    void serve404()
    {
        fServer.setRoute(SimNetwork::PyxRoutes::kVersionPath,
                         {SimNetwork::FirmwareServer::Reply{.status = 404}});
    }
    // The server's host is pointed at a closed loopback port so every connection is refused, which
    // the NoServer row expects to read as "No internet connection".
    void noServer()
    {
        FoundationTesting::resetURLLoading();
        FoundationTesting::mapHost(SimNetwork::PyxRoutes::kHost, 80, SimNetwork::closedLoopbackPort());
    }
    // With removeFirst the file is deleted before it becomes the source, so reading it fails and
    // "Update to" shows "Error reading file".
    void chooseFile(const std::string& name, bool removeFirst)
    {
        const std::filesystem::path path = writeImageFile(name, kInstalled);
        if (removeFirst) {
            std::filesystem::remove(path);
        }
        controller().setUpdateSource(std::make_shared<UpdateSource>(
            Pellix::FileSpecification(UString(path.string(), UString::kUTF8))));
    }

    bool fExpectDevice = false;
};

std::vector<StateCase> stateCases()
{
    const std::string installed = Pyx::versionText(kInstalled);
    const std::string offered = Pyx::versionText(kOffered);
    const std::string host = SimNetwork::PyxRoutes::kHost;
    // No-op hook for rows that need no step after launch.
    const auto nothing = [](UpdaterWindowStates&) {};
    // Row fields, in order: name, before, after, device summary, installed, update-to, warning,
    // source, status, update enabled, clear enabled.
    return {
        {"NoDevice", [](UpdaterWindowStates& t) { t.offerVersion(kOffered); }, nothing, kNoDevice,
         "No Device Connected", offered, false, host, "", false, false},
        {"NewerOnServer",
         [](UpdaterWindowStates& t) {
             t.offerVersion(kOffered);
             t.plugUnit();
         },
         nothing, kDevice, installed, offered, false, host, "", true, false},
        {"EqualVersion",
         [](UpdaterWindowStates& t) {
             // Offering the installed version makes both sides equal, hence "Up to date!".
             t.offerVersion(kInstalled);
             t.plugUnit();
         },
         nothing, kDevice, installed, installed, false, host, "Up to date!", true, false},
        {"ServerAnswers404",
         [](UpdaterWindowStates& t) {
             t.serve404();
             t.plugUnit();
         },
         nothing, kDevice, installed, "HTTP server status 404", true, host, "", true, false},
        {"NoServer",
         [](UpdaterWindowStates& t) {
             t.noServer();
             t.plugUnit();
         },
         nothing, kDevice, installed, "No internet connection", true, host, "", true, false},
        {"FileWithTheDevicesHeader",
         [](UpdaterWindowStates& t) {
             t.offerVersion(kOffered);
             t.plugUnit();
         },
         [](UpdaterWindowStates& t) { t.chooseFile("installed.update", false); }, kDevice, installed,
         installed, false, "installed.update", "Up to date!", true, true},
        {"FileGoneBeforeItWasRead",
         [](UpdaterWindowStates& t) {
             t.offerVersion(kOffered);
             t.plugUnit();
         },
         [](UpdaterWindowStates& t) { t.chooseFile("gone.update", true); }, kDevice, installed,
         "Error reading file", true, "gone.update", "", true, true},
    };
}

} // namespace UpdaterAppTesting

TEST_P(UpdaterWindowStates, ShowsTheDeviceTheVersionsAndTheStatus)
{
    const StateCase& state = GetParam();
    state.before(*this);
    launch();
    // Only rows that plugged a unit wait for the controller to adopt it.
    if (fExpectDevice) {
        ASSERT_TRUE(advanceUntil([&] { return controller().getDevice() != nullptr; }));
    }
    // The server's answer first, so that a file's answer is the last.
    ASSERT_TRUE(
        advanceUntil([&] { return text(grid().updateToRow()->valuePane()->getText()) != "Loading..."; }));
    // The after hook runs only once "Update to" has left "Loading...", so a file's answer replaces
    // the server's and is never overwritten by it.
    state.after(*this);
    ASSERT_TRUE(updateToReads(state.updateTo)) << text(grid().updateToRow()->valuePane()->getText());
    ASSERT_TRUE(statusReads(state.status)) << text(status());

    EXPECT_EQ(text(grid().deviceSummaryPane()->getText()), state.device);
    EXPECT_EQ(text(grid().currentFirmwareRow()->valuePane()->getText()), state.installed);
    // Colours are compared channel by channel through sameColor.
    EXPECT_TRUE(sameColor(grid().updateToRow()->valuePane()->getTextColor(),
                          state.warning ? WarningTextColor : TextColor));
    EXPECT_EQ(text(grid().sourceRow()->valuePane()->getText()), state.source);
    EXPECT_EQ(updateButton().IsEnabled(), state.updateEnabled);
    EXPECT_EQ(chooser().clearButton()->IsEnabled(), state.clearEnabled);
}

// Each instantiated test is named after its row's name.
INSTANTIATE_TEST_SUITE_P(Table, UpdaterWindowStates, testing::ValuesIn(stateCases()),
                         [](const testing::TestParamInfo<StateCase>& info) { return info.param.name; });

TEST_F(UpdaterWindowStates, LoadingWithTheButtonDisabledUntilTheHeldVersionReplyIsReleased)
{
    // The offered version's reply is held at a gate until the test releases it.
    const auto gate = holdVersionReply(kOffered);
    plug();
    launch();
    ASSERT_TRUE(advanceUntil([&] { return controller().getDevice() != nullptr; }));
    ASSERT_TRUE(gate->waitUntilReached(10000));
    // Drains the main loop so the window has shown the adopted device before the loading state is
    // checked.
    CoreFoundationTesting::runUntilIdle();
    EXPECT_EQ(text(grid().updateToRow()->valuePane()->getText()), "Loading...");
    EXPECT_EQ(text(grid().deviceSummaryPane()->getText()), kDevice);
    EXPECT_FALSE(updateButton().IsEnabled());
    gate->release();
    // serveUntil lets the released reply reach the window through the main loop.
    ASSERT_TRUE(serveUntil(
        [&] { return text(grid().updateToRow()->valuePane()->getText()) == Pyx::versionText(kOffered); }));
    EXPECT_TRUE(updateButton().IsEnabled());
}

// Worked cases: 1024 of 2048 gives 50%; 1 of 8 is 12.5 per cent, shown as 13%; NotBusy has no
// label, so only the number is shown.
TEST(UpdaterProgressText, LabelsAndPerCentsFromTheBusyStateAndTheNumbers)
{
    struct Case
    {
        USBUpdater::EBusyState busy;
        unsigned long done;
        unsigned long total;
        std::string expected;
    };
    const Case cases[] = {
        {USBUpdater::BusyAcquiring, 1024, 2048, "Acquiring: 50%"},
        {USBUpdater::BusyChecking, 0, 1, "Checking device: 0%"},
        {USBUpdater::BusyUpdating, 1, 1, "Updating: 100%"},
        {USBUpdater::BusyVerifying, 1, 8, "Verifying: 13%"},
        {USBUpdater::NotBusy, 1, 2, "50%"},
        // A download of unknown length reports a zero total: the label alone.
        {USBUpdater::BusyAcquiring, 4096, 0, "Acquiring: "},
        // Never more than the whole.
        {USBUpdater::BusyUpdating, 3, 2, "Updating: 100%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(InfoGrid::progressText(c.busy, c.done, c.total)), c.expected);
    }
}

// One expected text for each failure type, each compared exactly as it is written.
TEST(UpdaterFailureText, EachFailureHasItsText)
{
    EXPECT_EQ(text(InfoGrid::failureText(USBUpdater::ErrIOFailed{})),
              "An error occured while installing the update.");
    EXPECT_EQ(text(InfoGrid::failureText(USBUpdater::ErrDeviceRemoved{})),
              "Device was removed before update completed.");
    EXPECT_EQ(text(InfoGrid::failureText(USBUpdater::ErrVerifyFailed{})), "Firmware verification failed");
    EXPECT_EQ(text(InfoGrid::failureText(USBUpdater::ErrNoRunImage{})), "Could not acquire firmware update");
    EXPECT_EQ(text(InfoGrid::failureText(USBUpdater::ErrRebootTimeout{})),
              "Timed out while waiting for device to reboot");
}
