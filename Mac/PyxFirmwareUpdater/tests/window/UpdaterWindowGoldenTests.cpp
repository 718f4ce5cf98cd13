// Golden pictures of the updater window: each state the user can see, reached by its real cause on
// the simulated unit and the firmware server, drawn to a PNG and dumped as its pane tree, and both
// compared with the reviewed goldens in golden/ (TIDE_UPDATE_GOLDENS=1 rewrites them, never in CI);
// in each state the layout is also checked against the window's own numbers, apart from the goldens.
// Every run leaves what it drew in the build folder. Each state is one the window rests in: the clock
// manual, the unit or the server held, no fade running and the pointer off the window, except where
// the state is the pointer's.

#include "UpdaterAppFixture.h"

#include <PaneTreeText.h>
#include <ProgressBarWithText.h>
#include <UpdaterColors.h>
#include <WindowPicture.h>

#include <CoreGraphics/CGDirectDisplay.h>
#include <CoreGraphicsTesting/Displays.h>
#include <CoreVideoTesting/DisplayLinks.h>
#include <GoldenImages/Golden.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace UpdaterAppTesting;

namespace PyxWindowGoldens {

const std::filesystem::path kGoldenFolder = GOLDEN_FOLDER;
const std::filesystem::path kPictureFolder = PICTURE_FOLDER;

// The unit's requests in an update of a two-block image from run mode, by their place in its log:
// the header read and the reboot into recovery, the test status read on its return, the compare
// read of block 0, the two blocks and the closing empty one each with its status, then the verify
// reads.
constexpr size_t kCompareRead = 3;
constexpr size_t kStatusAfterFirstBlock = 5;
constexpr size_t kSecondVerifyRead = 11;

std::string fileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Written whole under a name of its own, then renamed: a run beside this one never reads half a file.
void writeFile(const std::filesystem::path& file, const std::string& contents)
{
    const std::filesystem::path partial = file.string() + "." + std::to_string(getpid());
    std::ofstream(partial, std::ios::binary | std::ios::trunc) << contents;
    std::filesystem::rename(partial, file);
}

void writePicture(const std::filesystem::path& file, const GoldenImages::Pixels& picture)
{
    const std::filesystem::path partial = file.string() + "." + std::to_string(getpid());
    ASSERT_TRUE(GoldenImages::writePng(partial, picture.view())) << partial;
    std::filesystem::rename(partial, file);
}

// The first line where the two texts part.
std::string firstDifference(const std::string& expected, const std::string& actual)
{
    std::istringstream a(expected);
    std::istringstream b(actual);
    std::string lineA;
    std::string lineB;
    for (int line = 1;; ++line) {
        const bool moreA = bool(std::getline(a, lineA));
        const bool moreB = bool(std::getline(b, lineB));
        if (!moreA && !moreB) {
            return "the same lines, other line ends";
        }
        if (!moreA || !moreB || lineA != lineB) {
            return "line " + std::to_string(line) + ": golden \"" + (moreA ? lineA : "(end)") + "\", now \"" +
                   (moreB ? lineB : "(end)") + "\"";
        }
    }
}

// The pane tree against <name>.txt in the golden folder, exactly; a mismatch leaves
// <name>.actual.txt beside it. The name carries the screen's scale as the pictures' do: texts size to
// whole pixels of the screen.
testing::AssertionResult matchesGoldenText(const std::string& name, const std::string& text)
{
    const std::filesystem::path golden = kGoldenFolder / (name + ".txt");
    const std::filesystem::path actual = kGoldenFolder / (name + ".actual.txt");
    if (GoldenImages::rewritingGoldens()) {
        writeFile(golden, text);
        return testing::AssertionSuccess();
    }
    if (!std::filesystem::exists(golden)) {
        writeFile(actual, text);
        return testing::AssertionFailure()
               << "no golden " << golden << " (TIDE_UPDATE_GOLDENS=1 writes it); wrote " << actual;
    }
    const std::string expected = fileText(golden);
    if (expected == text) {
        std::error_code ignored;
        std::filesystem::remove(actual, ignored);
        return testing::AssertionSuccess();
    }
    writeFile(actual, text);
    return testing::AssertionFailure()
           << name << "'s pane tree differs, " << firstDifference(expected, text) << "; wrote " << actual;
}

class PyxWindowGolden;

struct GoldenState
{
    // The golden's name.
    const char* name;
    // From a fresh case to the state the window rests in; false when it is not reached.
    std::function<bool(PyxWindowGolden&)> reach;
    // Pixels per point of the screen.
    int scale = 1;
    // Whatever the state holds, let go once the picture is taken.
    std::function<void(PyxWindowGolden&)> letGo = [](PyxWindowGolden&) {};
};

class PyxWindowGolden : public UpdaterAppTest, public testing::WithParamInterface<GoldenState>
{
public:
    // The main screen at `scale` pixels a point, before the window opens on it.
    void useScale(int scale)
    {
        std::vector<CGPlatform::Display> displays = CoreGraphicsTesting::defaultDisplays();
        displays.front().scale = scale;
        CoreGraphicsTesting::setDisplays(displays);
    }

    // The window's states before an update.
    bool noDevice()
    {
        offer();
        launch();
        return restsWith([&] { return updateTo() == Pyx::versionText(kOffered); });
    }
    bool loading()
    {
        fVersionGate = holdVersionReply(kOffered);
        plug();
        launch();
        return advanceUntil([&] { return controller().getDevice() != nullptr; }) && reached(*fVersionGate) &&
               restsWith([&] { return updateTo() == "Loading..."; });
    }
    bool deviceAndVersion(const Pyx::RunImageSpec& offered, const std::string& updateToText)
    {
        offer(offered);
        fUnit = plug();
        launch();
        return restsWith([&] {
            return controller().getDevice() != nullptr && updateTo() == updateToText &&
                   installed() == Pyx::versionText(kInstalled);
        });
    }
    bool updateAvailable() { return deviceAndVersion(kOffered, Pyx::versionText(kOffered)); }
    bool versionError()
    {
        fServer.setRoute(SimNetwork::PyxRoutes::kVersionPath,
                         {SimNetwork::FirmwareServer::Reply{.status = 404}});
        plug();
        launch();
        return restsWith([&] {
            return controller().getDevice() != nullptr && updateTo() == "HTTP server status 404" &&
                   installed() == Pyx::versionText(kInstalled);
        });
    }
    bool fileSource(const std::string& name)
    {
        if (!updateAvailable()) {
            return false;
        }
        const std::filesystem::path file = writeImageFile(name, kInstalled);
        AppKitTesting::answerOK(file.string());
        clickAndLeave(*chooser().chooseButton());
        return restsWith(
            [&] { return updateTo() == Pyx::versionText(kInstalled) && statusText() == "Up to date!"; });
    }

    // The pointer over "Update now", its highlight fully faded in; pressed as well when `press`.
    bool pointerOnButton(bool press)
    {
        if (!updateAvailable()) {
            return false;
        }
        const NS::Point point = centreOf(updateButton());
        AppKitTesting::mouseMoved(nsWindow(), point);
        if (press) {
            AppKitTesting::mouseDown(nsWindow(), point);
        }
        return framedUntil([&] { return updateButton().highlight()->GetAlpha() == 1; });
    }

    // Mid-update: the update started with the click, held at the unit's request `index`, the progress
    // bar reading `progress`.
    bool heldAt(size_t index, const std::string& progress)
    {
        if (!updateAvailable()) {
            return false;
        }
        fUnit->holdRequest(index);
        clickAndLeave(updateButton());
        return advanceUntil([&] { return fUnit->requestHeld(); }) &&
               restsWith([&] { return progressShows() && progressText() == progress; });
    }
    // Mid-download: the image's reply held after half its bytes.
    bool acquiringHalf()
    {
        if (!updateAvailable()) {
            return false;
        }
        holdImage(Pyx::buildRunImage(kOffered).size() / 2);
        clickAndLeave(updateButton());
        return reached(*fImageGate) &&
               restsWith([&] { return progressShows() && progressText() == "Acquiring: 50%"; });
    }

    // An update to its end, `before` arranging how it ends.
    bool updateEnding(const std::function<void(PyxWindowGolden&)>& before, const std::string& outcome)
    {
        if (!updateAvailable()) {
            return false;
        }
        before(*this);
        clickAndLeave(updateButton());
        return endsWith(outcome);
    }
    // "Update complete!", and the unit back with the new version installed.
    bool completes()
    {
        return updateEnding([](PyxWindowGolden&) {}, "Update complete!") &&
               restsWith([&] { return installed() == Pyx::versionText(kOffered); });
    }
    // The unit unplugged while the image downloads, its reply held before its status line.
    bool unplugWhileAcquiring()
    {
        if (!updateAvailable()) {
            return false;
        }
        holdImage(std::nullopt);
        clickAndLeave(updateButton());
        if (!reached(*fImageGate)) {
            return false;
        }
        fUnit->powerOff();
        return endsWith("Device was removed before update completed.");
    }

    void serveImage(const SimNetwork::FirmwareServer::Reply& reply)
    {
        fServer.setRoute(SimNetwork::PyxRoutes::imagePath("pyx.update"), {reply});
    }
    // The offered image's reply held at a gate: before its status line, or after `afterBytes` of its body.
    void holdImage(std::optional<uint64_t> afterBytes)
    {
        fImageGate = std::make_shared<SimNetwork::ReplyGate>();
        const std::vector<uint8_t> image = Pyx::buildRunImage(kOffered);
        serveImage({.body = std::string(image.begin(), image.end()),
                    .gate = fImageGate,
                    .gateAfterBytes = afterBytes});
    }
    void releaseGates()
    {
        for (const auto& gate : {fVersionGate, fImageGate}) {
            if (gate) {
                gate->release();
            }
        }
    }
    void releaseUnit() { fUnit->releaseHeldRequest(); }

    std::shared_ptr<Pyx::PyxUnit> fUnit;
    std::shared_ptr<SimNetwork::ReplyGate> fVersionGate;
    std::shared_ptr<SimNetwork::ReplyGate> fImageGate;

private:
    std::string updateTo() const { return text(grid().updateToRow()->valuePane()->getText()); }
    std::string installed() const { return text(grid().currentFirmwareRow()->valuePane()->getText()); }
    std::string statusText() const { return text(status()); }
    bool progressShows() const
    {
        bool found = false;
        grid().IterateAllSubPanes([&](const std::shared_ptr<Pellix::Pane>& child) {
            found = found || child == grid().progressCenterer();
        });
        return found;
    }
    std::string progressText() const
    {
        return text(grid().progressCenterer()->centerPane()->label()->centerPane()->getText());
    }

    NS::Point centreOf(Pellix::Pane& pane) const
    {
        const Pellix::Rect local = pane.GetLocalRect();
        const Pellix::Point inView = pane.pointToRootView({local.width / 2, local.height / 2});
        return {inView.x, UpdaterWindow::WindowSize.height - inView.y};
    }
    // A click in the middle of `pane`, then the pointer leaves the window.
    void clickAndLeave(Pellix::Pane& pane)
    {
        const NS::Point point = centreOf(pane);
        AppKitTesting::mouseMoved(nsWindow(), point);
        AppKitTesting::mouseDown(nsWindow(), point);
        AppKitTesting::mouseUp(nsWindow(), point);
        AppKitTesting::mouseMoved(nsWindow(), {-20, -20});
        CoreFoundationTesting::runUntilIdle();
    }
    // The outcome in the status line and the button back, then the window at rest.
    bool endsWith(const std::string& outcome)
    {
        return advanceUntil([&] { return statusText() == outcome && !progressShows(); }) &&
               restsWith([] { return true; });
    }
    // Serves the main loop, the clock and the display's frames, which run the fades, until
    // `condition` holds.
    template <typename Condition>
    bool framedUntil(Condition condition)
    {
        return advanceUntil(
            [&] {
                CoreVideoTesting::fire(CGMainDisplayID());
                CoreFoundationTesting::runUntilIdle();
                return condition();
            },
            true);
    }
    // Once the server's side holds the reply at `gate`.
    bool reached(const SimNetwork::ReplyGate& gate)
    {
        return advanceUntil([&] { return gate.waitUntilReached(0); });
    }
    // Once `shown` holds, the window at rest: no highlight lit or fading, nothing left on the loop.
    template <typename Condition>
    bool restsWith(Condition shown)
    {
        const bool reached = framedUntil([&] {
            const TextButton* buttons[] = {&updateButton(), chooser().chooseButton().get(),
                                           chooser().clearButton().get()};
            for (const TextButton* button : buttons) {
                if (button->highlight()->GetAlpha() != 0) {
                    return false;
                }
            }
            return shown();
        });
        CoreFoundationTesting::runUntilIdle();
        return reached;
    }
};

std::vector<GoldenState> goldenStates()
{
    const auto failWrite = [](PyxWindowGolden& t) {
        t.fUnit->failNext(Pyx::RequestKind::Download, 1, Pyx::PyxUnit::Failure::Stall);
    };
    const auto corruptBlock = [](PyxWindowGolden& t) { t.fUnit->corruptStoredBlock(1, 10); };
    const auto imageNotFound = [](PyxWindowGolden& t) { t.serveImage({.status = 404}); };
    const auto neverBack = [](PyxWindowGolden& t) { t.fUnit->setNeverComeBack(true); };
    const auto releaseGates = [](PyxWindowGolden& t) { t.releaseGates(); };
    const auto releaseUnit = [](PyxWindowGolden& t) { t.releaseUnit(); };
    return {
        {"no-device", [](PyxWindowGolden& t) { return t.noDevice(); }},
        {"loading", [](PyxWindowGolden& t) { return t.loading(); }, 1, releaseGates},
        {"update-available", [](PyxWindowGolden& t) { return t.updateAvailable(); }},
        {"update-available", [](PyxWindowGolden& t) { return t.updateAvailable(); }, 2},
        {"up-to-date",
         [](PyxWindowGolden& t) { return t.deviceAndVersion(kInstalled, Pyx::versionText(kInstalled)); }},
        {"version-error", [](PyxWindowGolden& t) { return t.versionError(); }},
        {"acquiring", [](PyxWindowGolden& t) { return t.acquiringHalf(); }, 1, releaseGates},
        {"checking", [](PyxWindowGolden& t) { return t.heldAt(kCompareRead, "Checking device: 0%"); }, 1,
         releaseUnit},
        {"updating", [](PyxWindowGolden& t) { return t.heldAt(kStatusAfterFirstBlock, "Updating: 50%"); }, 1,
         releaseUnit},
        {"verifying", [](PyxWindowGolden& t) { return t.heldAt(kSecondVerifyRead, "Verifying: 50%"); }, 1,
         releaseUnit},
        {"complete", [](PyxWindowGolden& t) { return t.completes(); }},
        {"failed-write",
         [=](PyxWindowGolden& t) {
             return t.updateEnding(failWrite, "An error occured while installing the update.");
         }},
        {"failed-unplugged", [](PyxWindowGolden& t) { return t.unplugWhileAcquiring(); }, 1, releaseGates},
        {"failed-verification",
         [=](PyxWindowGolden& t) { return t.updateEnding(corruptBlock, "Firmware verification failed"); }},
        {"failed-no-image",
         [=](PyxWindowGolden& t) {
             return t.updateEnding(imageNotFound, "Could not acquire firmware update");
         }},
        // Only the controller's time-out ends the wait: the clock runs past it.
        {"failed-reboot-timeout",
         [=](PyxWindowGolden& t) {
             return t.updateEnding(neverBack, "Timed out while waiting for device to reboot");
         }},
        {"file-source", [](PyxWindowGolden& t) { return t.fileSource("installed.update"); }},
        // 66 characters, more than the room beside "Source:": the start and the end show.
        {"long-file-name",
         [](PyxWindowGolden& t) {
             return t.fileSource("pyx-firmware-studio-unit-release-candidate-build-2026-12-14.update");
         }},
        {"hover", [](PyxWindowGolden& t) { return t.pointerOnButton(false); }},
        {"pressed", [](PyxWindowGolden& t) { return t.pointerOnButton(true); }},
    };
}

void PrintTo(const GoldenState& state, std::ostream* out)
{
    *out << state.name << " at " << state.scale << "x";
}

std::string caseName(const testing::TestParamInfo<GoldenState>& info)
{
    std::string name;
    bool upper = true;
    for (const char c : std::string(info.param.name)) {
        if (c == '-') {
            upper = true;
            continue;
        }
        name += upper ? char(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return name + "At" + std::to_string(info.param.scale) + "x";
}

} // namespace PyxWindowGoldens

using namespace PyxWindowGoldens;

TEST_P(PyxWindowGolden, PictureAndPaneTreeMatchTheGoldens)
{
    const GoldenState& state = GetParam();
    useScale(state.scale);
    ASSERT_TRUE(state.reach(*this)) << state.name << " not reached";

    const GoldenImages::Pixels picture = UpdaterPictures::pictureOnManualClock(*fApp->window, nsWindow());
    const std::string tree = UpdaterPictures::paneTreeText(*fApp->window->getRootPane());
    state.letGo(*this);

    std::filesystem::create_directories(kPictureFolder);
    const std::string drawn = std::string(state.name) + "-" + std::to_string(state.scale) + "x";
    writePicture(kPictureFolder / (drawn + ".png"), picture);
    writeFile(kPictureFolder / (drawn + ".txt"), tree);

    EXPECT_EQ(picture.width, size_t(UpdaterWindow::WindowSize.width * state.scale));
    EXPECT_EQ(picture.height, size_t(UpdaterWindow::WindowSize.height * state.scale));
    EXPECT_TRUE(GoldenImages::matchesGolden(kGoldenFolder, state.name, state.scale, picture.view()));
    EXPECT_TRUE(matchesGoldenText(drawn, tree));
}

namespace PyxWindowGoldens {

// The pane's rect in the window's view.
Pellix::Rect inView(const Pellix::Pane& pane)
{
    const Pellix::Rect local = pane.GetLocalRect();
    return {pane.pointToRootView({0, 0}), local.width, local.height};
}

std::vector<std::shared_ptr<Pellix::Pane>> childrenOf(const Pellix::Pane& pane)
{
    std::vector<std::shared_ptr<Pellix::Pane>> children;
    pane.IterateAllSubPanes([&](const std::shared_ptr<Pellix::Pane>& child) { children.push_back(child); });
    return children;
}

// A column's children from its top: each starts where the one above ends, spans the column's width,
// and is the pane `panes` names at its index, or, where that is null, a spacer `spacers` as high; the
// column is as high as they are together.
void expectColumn(const Pellix::Pane& column, const std::vector<std::shared_ptr<Pellix::Pane>>& panes,
                  const std::vector<double>& spacers)
{
    const std::vector<std::shared_ptr<Pellix::Pane>> children = childrenOf(column);
    ASSERT_EQ(children.size(), panes.size());
    double top = 0;
    for (size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE("child " + std::to_string(i));
        const Pellix::Rect rect = children[i]->GetRect();
        EXPECT_EQ(rect.origin.x, 0);
        EXPECT_DOUBLE_EQ(rect.origin.y, top);
        EXPECT_EQ(rect.width, column.GetRect().width);
        if (panes[i]) {
            EXPECT_EQ(children[i], panes[i]);
        } else {
            EXPECT_EQ(rect.height, spacers[i]);
        }
        top = rect.origin.y + rect.height;
    }
    EXPECT_DOUBLE_EQ(column.GetRect().height, top);
}

// Centred in a row `width` wide.
void expectCentred(const Pellix::Pane& pane, double width)
{
    const Pellix::Rect rect = pane.GetRect();
    EXPECT_DOUBLE_EQ(rect.origin.x, (width - rect.width) / 2);
}

// The picture's pixel at the point, against the colour's bytes.
void expectColourAt(const GoldenImages::Pixels& picture, int scale, const Pellix::Point& point,
                    const Pellix::RGBAColor& colour)
{
    const size_t x = size_t(point.x) * size_t(scale);
    const size_t y = size_t(point.y) * size_t(scale);
    ASSERT_LT(x, picture.width);
    ASSERT_LT(y, picture.height);
    const uint8_t* bgra = picture.bytes.data() + (y * picture.width + x) * 4;
    const auto byte = [](double component) { return int(std::lround(component * 255)); };
    EXPECT_EQ((std::array<int, 3>{bgra[2], bgra[1], bgra[0]}),
              (std::array<int, 3>{byte(colour.red), byte(colour.green), byte(colour.blue)}))
        << "at " << point.x << ", " << point.y;
}

} // namespace PyxWindowGoldens

INSTANTIATE_TEST_SUITE_P(States, PyxWindowGolden, testing::ValuesIn(goldenStates()), caseName);

// The layout by its own numbers, in every state the goldens show: the 550 x 325 window, the status
// area as high as the 390-point information grid centred in it, the grid's column of spacers (15, 30,
// then 15 between and after its rows), its rows with the label at the left edge and the value at the
// right edge clear of it, the 210 x 35 button or the progress bar of its width centred in the action
// slot, the status line centred; below, the file area filling the rest, its hint and its two 100 x 25
// buttons 10 apart centred in the window. The picture shows each area in its colour.
TEST_P(PyxWindowGolden, LaysTheWindowOutByItsNumbers)
{
    const GoldenState& state = GetParam();
    useScale(state.scale);
    ASSERT_TRUE(state.reach(*this)) << state.name << " not reached";
    const GoldenImages::Pixels picture = UpdaterPictures::pictureOnManualClock(*fApp->window, nsWindow());

    EXPECT_EQ(fApp->window->GetLocalRect(), (Pellix::Rect{0, 0, 550, 325}));
    const Pellix::Rect status = stack().uiContainer()->GetRect();
    const Pellix::Rect gridRect = grid().GetRect();
    EXPECT_EQ(status, (Pellix::Rect{0, 0, 550, gridRect.height}));
    EXPECT_EQ(gridRect, (Pellix::Rect{80, 0, 390, gridRect.height}));
    EXPECT_EQ(stack().fileChooserContainer()->GetRect(),
              (Pellix::Rect{0, status.height, 550, 325 - status.height}));

    const bool updating = childrenOf(grid()).size() > 9 && childrenOf(grid())[9] == grid().progressCenterer();
    const std::shared_ptr<Pellix::Pane> action =
        updating ? std::shared_ptr<Pellix::Pane>(grid().progressCenterer()) : grid().updateButtonCenterer();
    {
        SCOPED_TRACE("the information grid");
        expectColumn(grid(),
                     {nullptr, grid().deviceSummaryPane(), nullptr, grid().currentFirmwareRow(), nullptr,
                      grid().updateToRow(), nullptr, grid().sourceRow(), nullptr, action, nullptr,
                      grid().statusCenterer(), nullptr},
                     {15, 0, 30, 0, 15, 0, 15, 0, 15, 0, 15, 0, 15});
    }
    for (const auto& row : {grid().currentFirmwareRow(), grid().updateToRow(), grid().sourceRow()}) {
        const Pellix::Rect label = row->labelPane()->GetRect();
        const Pellix::Rect value = row->valuePane()->GetRect();
        EXPECT_EQ(label.origin.x, 0);
        EXPECT_DOUBLE_EQ(value.origin.x + value.width, 390);
        EXPECT_GT(value.origin.x, label.origin.x + label.width);
    }
    if (updating) {
        const ProgressBarWithText& progress = *grid().progressCenterer()->centerPane();
        EXPECT_EQ(progress.bar()->GetRect(), (Pellix::Rect{0, 0, 210, 35}));
        EXPECT_EQ(progress.label()->GetRect().origin.y, 35 + 10);
        expectCentred(progress, 390);
    } else {
        EXPECT_EQ(updateButton().GetRect().width, 210);
        EXPECT_EQ(updateButton().GetRect().height, 35);
        expectCentred(updateButton(), 390);
    }
    expectCentred(*grid().statusCenterer()->centerPane(), 390);

    const UpdateFileUIGrid& files = *stack().fileChooserContainer()->centerPane();
    {
        SCOPED_TRACE("the file area");
        expectColumn(files, {nullptr, files.hintCenterer(), nullptr, files.chooserCenterer()},
                     {15, 0, 15, 0});
    }
    const Pellix::Rect hint = inView(*files.hintCenterer()->centerPane());
    EXPECT_DOUBLE_EQ(hint.origin.x, (550 - hint.width) / 2);
    const Pellix::Rect choose = inView(*chooser().chooseButton());
    const Pellix::Rect clear = inView(*chooser().clearButton());
    EXPECT_EQ(choose, (Pellix::Rect{(550 - 210) / 2.0, choose.origin.y, 100, 25}));
    EXPECT_EQ(clear, (Pellix::Rect{choose.origin.x + 100 + 10, choose.origin.y, 100, 25}));

    expectColourAt(picture, state.scale, {5, 5}, WindowColor);
    expectColourAt(picture, state.scale, {5, status.height + 5}, LightWindowColor);
    state.letGo(*this);
}

// An independent PNG reader opens a picture the test wrote: the window's size in pixels, the status
// area in WindowColor and the file area in LightWindowColor.
TEST_F(PyxWindowGolden, AnIndependentReaderOpensThePicture)
{
    ASSERT_TRUE(updateAvailable());
    const GoldenImages::Pixels picture = UpdaterPictures::pictureOnManualClock(*fApp->window, nsWindow());
    const std::filesystem::path file =
        kPictureFolder / ("independent-reader-" + std::to_string(getpid()) + ".png");
    std::filesystem::create_directories(kPictureFolder);
    ASSERT_TRUE(GoldenImages::writePng(file, picture.view()));

    const Pellix::Rect statusArea = stack().uiContainer()->GetRect();
    const Pellix::Rect fileArea = stack().fileChooserContainer()->GetRect();
    const auto place = [](const Pellix::Rect& area) {
        return std::to_string(int(area.origin.x) + 5) + "," + std::to_string(int(area.origin.y) + 5);
    };
    const std::string command = std::string(PYTHON3) + " " + CHECK_PICTURE + " " + file.string() +
                                " 550 325 " + place(statusArea) + "=17,21,24 " + place(fileArea) +
                                "=50,50,50";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::filesystem::remove(file);
}
