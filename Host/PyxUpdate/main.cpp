// tide-pyx-update: a whole Pyx update on real time, as a user makes it in the updater's window. A
// simulated Pyx holding 1.0.0 sits on the simulated bus in run mode; the firmware server model on
// loopback offers 1.1.0 (200 KiB). The updater application runs in this process, its window headless,
// and the user plays through it with the mouse and the open panel: the unit is found and the server's
// version offered; "Update now" is clicked and one block of the write is refused; "Choose File" is
// answered with a copy of the offered image (or --file PATH); "Update now" is clicked again, the
// write held part-way and then let go, until the update is complete. Every event is printed with the
// time since the start, with a line per phase of the engine, and the bus's traffic goes to
// pyx-update.pcap in the output folder. At each of the five stages a picture of the window,
// pyx-window-N-STAGE.png, is written there too, once the window shows the stage and nothing on it
// moves. "PASS" once the unit is back in run mode holding the image byte for byte.
//
//   --recovery          the unit starts in recovery mode (BACK held while it powers on)
//   --file PATH         the file chosen instead of the copy of the offered image
//   --interrupt-at N    the unit loses power at its request N (0 = its first) and is back 500 ms
//                       later; the user then retries, holding BACK if it does not show up
//   --out FOLDER        where pyx-update.pcap and the pictures go

#include "DemoPictures.h"
#include "WindowUser.h"

#include <InfoGrid.h>
#include <TextButton.h>
#include <UIContainers.h>
#include <UpdateController.h>
#include <UpdateFileUI.h>
#include <UpdateSource.h>
#include <UpdaterApp.h>
#include <UpdaterFonts.h>
#include <UpdaterMain.h>
#include <UpdaterWindow.h>

#include <AppKit/NSApplication.h>
#include <AppKitTesting/Application.h>
#include <AppKitTesting/Panels.h>
#include <AppKitTesting/Windows.h>

#include <CoreFoundation/CFRunLoop.h>
#include <DriverKit/platform/Drivers.h>
#include <FoundationTesting/URLLoading.h>
#include <KorvanDeviceIdentities.h>
#include <Pyx/PyxUnit.h>
#include <Pyx/RunImage.h>
#include <SimNetwork/FirmwareServer.h>
#include <SimNetwork/PyxFirmwareRoutes.h>
#include <SimUSB/Bus.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;
namespace Routes = SimNetwork::PyxRoutes;

namespace {

constexpr uint8_t kPort = 5;
// The image's name on the server, and of its copy in the output folder.
const std::string kImageName = "pyx.update";
// The first attempt meets a refused block; three more as a user would make.
constexpr int kAttempts = 4;
const Pyx::RunImageSpec kInstalled{.major = 1, .minor = 0, .patch = 0, .build = "demo-factory"};
const Pyx::RunImageSpec kOffered{.major = 1, .minor = 1, .patch = 0, .build = "demo-release"};

struct Options
{
    bool recovery = false;
    std::string file;
    std::optional<size_t> interruptAt;
    std::string outputFolder = TIDE_DEMO_DEFAULT_OUTPUT;
    bool help = false;
};

const char* kUsage = "usage: tide-pyx-update [--recovery] [--file PATH] [--interrupt-at N] [--out FOLDER]\n";

std::optional<Options> parse(int argc, char** argv)
{
    Options options;
    for (int index = 1; index < argc; ++index) {
        const std::string name = argv[index];
        const bool hasValue = index + 1 < argc;
        if (name == "--help" || name == "-h") {
            options.help = true;
        } else if (name == "--recovery") {
            options.recovery = true;
        } else if (name == "--file" && hasValue) {
            options.file = argv[++index];
        } else if (name == "--interrupt-at" && hasValue) {
            char* end = nullptr;
            const unsigned long value = std::strtoul(argv[++index], &end, 10);
            if (*end != '\0' || argv[index][0] == '\0')
                return std::nullopt;
            options.interruptAt = value;
        } else if (name == "--out" && hasValue) {
            options.outputFolder = argv[++index];
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// The unit's requests from `from` on, one line per phase: consecutive requests of one kind, a
// download with its status polls counting as one.
std::vector<std::string> phases(const std::vector<Pyx::RequestRecord>& log, size_t from)
{
    std::vector<std::string> lines;
    bool downloaded = false;
    for (size_t index = from; index < log.size();) {
        const Pyx::RequestKind kind = log[index].kind;
        const auto sameRun = [&](Pyx::RequestKind next) {
            return next == kind ||
                   (kind == Pyx::RequestKind::Download && next == Pyx::RequestKind::GetStatus);
        };
        size_t count = 0;
        size_t bytes = 0;
        size_t polls = 0;
        for (; index < log.size() && sameRun(log[index].kind); ++index) {
            polls += log[index].kind == Pyx::RequestKind::GetStatus;
            count += log[index].kind == kind;
            bytes += log[index].kind == kind ? log[index].bytes : 0;
        }
        switch (kind) {
        case Pyx::RequestKind::Upload:
            // Before the write: the installed header and the compare; after it: the verify.
            lines.push_back(std::string(downloaded ? "verify" : "header and compare") + ": " +
                            std::to_string(count) + " blocks read back, " + std::to_string(bytes) + " bytes");
            break;
        case Pyx::RequestKind::Download:
            downloaded = true;
            lines.push_back("write: " + std::to_string(count) + " blocks, " + std::to_string(bytes) +
                            " bytes, " + std::to_string(polls) + " status polls");
            break;
        case Pyx::RequestKind::RebootIntoRecovery:
            lines.push_back("reboot into recovery mode");
            break;
        case Pyx::RequestKind::RebootToApplication:
            lines.push_back("reboot into the run image");
            break;
        case Pyx::RequestKind::ReadHeader:
            lines.push_back("installed version read");
            break;
        default:
            lines.push_back(std::to_string(count) + " other requests");
            break;
        }
    }
    return lines;
}

const char* failureName(const UpdateFailure& failure)
{
    constexpr const char* names[] = {"I/O failed", "device removed", "verify failed", "no run image",
                                     "reboot time-out"};
    return names[failure.index()];
}

// tshark decodes DFU requests only for the devices named to it: the unit in recovery mode, by bus 1
// and its address.
std::string dfuDecodeHint(const std::set<uint8_t>& addresses)
{
    if (addresses.empty())
        return "";
    std::string hint = "; the update's DFU requests decode with";
    for (const uint8_t address : addresses)
        hint += " -d usb.device==" + std::to_string(0x10000 | address) + ",usbdfu";
    return hint;
}

// Prints the controller's events as they reach the main thread.
class Narrator : public UpdateControllerListener
{
public:
    void updateStarted() override
    {
        ++fStarted;
        // The unit is in recovery mode now: its address is the one whose traffic decodes as DFU.
        if (const auto device = SimUSB::Bus::shared().device(kPort))
            fRecoveryAddresses.insert(device->address());
        say("update started");
    }
    void updateProgress() override { ++fProgressMessages; }
    void updateFailed(UpdateFailure failure) override
    {
        ++fFailed;
        say(std::string("update failed: ") + failureName(failure));
    }
    void updateSucceeded() override
    {
        ++fSucceeded;
        say("update succeeded");
    }
    void updateSourceChanged() override { say("update source changed"); }
    void updateDeviceArrived() override
    {
        ++fArrivals;
        say("device arrived");
    }
    void updateDeviceRemoved() override
    {
        ++fRemovals;
        say("device removed");
    }
    void updateDeviceCameBackOnline() override
    {
        ++fOnline;
        say("device came back online");
    }

    void say(const std::string& text) const
    {
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - fStart).count();
        std::printf("%8.3f s  %s\n", elapsed, text.c_str());
        std::fflush(stdout);
    }

    int fStarted = 0;
    int fFailed = 0;
    int fSucceeded = 0;
    int fOnline = 0;
    int fProgressMessages = 0;
    int fArrivals = 0;
    int fRemovals = 0;
    std::set<uint8_t> fRecoveryAddresses;

private:
    const std::chrono::steady_clock::time_point fStart = std::chrono::steady_clock::now();
};

// Serves the main loop until `condition` holds or `limit` of real time has passed.
template <typename Condition>
bool runUntil(Condition condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
    return true;
}

// A version text as it reads: the build bytes' zero padding left out.
std::string printable(std::string text)
{
    std::erase(text, '\0');
    return text;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The stages, in the order of their pictures.
enum Stage
{
    UnitFound,
    Failed,
    FileChosen,
    Progress,
    Complete,
};
// The request of the second attempt held: about half-way through the write, whichever mode the unit
// starts it in.
constexpr size_t kHeldRequest = 200;

std::string text(const UString& string)
{
    return string.string(UString::k8Bit, '?', false);
}

class Demo
{
public:
    explicit Demo(const Options& options) : fOptions(options) {}

    int run()
    {
        const std::filesystem::path folder(fOptions.outputFolder);
        std::filesystem::create_directories(folder);
        for (const char* picture : kDemoPictures)
            std::filesystem::remove(folder / (std::string(picture) + ".png"));
        fChosenFile = fOptions.file.empty() ? (folder / kImageName).string() : fOptions.file;
        if (fOptions.file.empty())
            std::ofstream(fChosenFile, std::ios::binary)
                .write(reinterpret_cast<const char*>(fOffered.data()), std::streamsize(fOffered.size()));
        fExpected = readFile(fChosenFile);

        const std::string capture = (folder / "pyx-update.pcap").string();
        DriverKitPlatform::startUSB();
        if (!SimUSB::Bus::shared().startCapture(capture)) {
            std::printf("FAIL: cannot write %s\n", capture.c_str());
            return 1;
        }
        fUnit = Pyx::PyxUnit::create(SimUSB::Bus::shared(), kPort,
                                     {.vendorID = KorvanDeviceIdentities::kVendorID});
        fUnit->installImage(Pyx::buildRunImage(kInstalled));
        fUnit->holdBack(fOptions.recovery);
        if (fOptions.interruptAt)
            fUnit->powerLossAtRequest(*fOptions.interruptAt, 500'000'000);
        fUnit->powerOn();

        // The updater application, as its program runs it, headless; the user acts once it has
        // launched, and closes its window at the end.
        UpdaterPictures::pinUpdaterFonts();
        AppKitTesting::afterLaunch({[this] { fStatus = inWindow(); }});
        char program[] = "Vork Pyx Firmware Updater";
        char* arguments[] = {program, nullptr};
        pyxFirmwareUpdaterMain(1, arguments);

        SimUSB::Bus::shared().stopCapture();
        fUnit->powerOff();
        std::printf("capture: %s (read it with tshark -r pyx-update.pcap%s)\n", capture.c_str(),
                    dfuDecodeHint(fNarrator.fRecoveryAddresses).c_str());
        std::printf("%s\n", fStatus == 0 ? "PASS" : "FAIL");
        return fStatus;
    }

private:
    int inWindow()
    {
        auto* app = dynamic_cast<UpdaterApp*>(Pellix::Application::gApp);
        if (app == nullptr || app->controller == nullptr || app->window == nullptr)
            return fail("the updater did not open its window");
        fController = app->controller;
        fWindow = app->window;
        WindowUser user(*fWindow);
        fUser = &user;
        fController->addListener(&fNarrator);
        const int status = update();
        fController->removeListener(&fNarrator);
        AppKitTesting::performClose(NS::Application::sharedApplication().windows().front());
        return status;
    }

    int update()
    {
        fNarrator.say("the server offers " + Routes::imageAddress(kImageName) + ", the unit holds " +
                      Pyx::versionText(kInstalled) +
                      (fOptions.recovery ? " (started in recovery mode)" : ""));
        // The window asks the server for its version as it opens.
        if (!runUntil([&] { return versionAnswered(); }, 30s)) {
            fNarrator.say("no version to install: no answer");
            return 1;
        }
        const std::string offered = fController->getUpdateSource()->getVersionInfo();
        if (offered.empty()) {
            fNarrator.say("no version to install: " + text(grid().updateToRow()->valuePane()->getText()));
            return 1;
        }
        fNarrator.say("version to install: " + printable(offered));
        if (fOptions.recovery) {
            if (!runUntil([&] { return deviceReady(); }, 30s))
                return fail("the unit did not show up");
            fUnit->holdBack(false);
        }
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            if (!runUntil([&] { return deviceReady(); }, 10s) && !powerCycleHoldingBack())
                return fail("the unit did not show up");
            if (!runUntil([&] { return updateButton().IsEnabled(); }, 10s))
                return fail("Update now stayed disabled");
            if (!fPictured[UnitFound] && !picture(UnitFound))
                return fail("no picture of the unit found");
            const auto description = fController->getDevice()->getDescription();
            fNarrator.say("unit " + description.serial + " runs " +
                          printable(description.version.toString()) + "; Update now (attempt " +
                          std::to_string(attempt) + ")");
            const int succeeded = fNarrator.fSucceeded;
            const int failed = fNarrator.fFailed;
            const int arrivals = fNarrator.fArrivals;
            const int removals = fNarrator.fRemovals;
            const size_t firstRequest = fUnit->requestLog().size();
            const bool holding = attempt > 1 && !fPictured[Progress];
            if (attempt == 1)
                fUnit->failNext(Pyx::RequestKind::Download, 1, Pyx::PyxUnit::Failure::Stall);
            else if (holding)
                fUnit->holdRequest(firstRequest + kHeldRequest);
            fUser->click(updateButton());
            fUser->moveAway();
            const auto ended = [&] { return fNarrator.fSucceeded > succeeded || fNarrator.fFailed > failed; };
            if (!runUntil([&] { return ended() || (holding && fUnit->requestHeld() && progressShown()); },
                          60s))
                return fail("the update did not end");
            if (!ended()) {
                if (!picture(Progress))
                    return fail("no picture of the update's progress");
                fUnit->releaseHeldRequest();
                if (!runUntil(ended, 60s))
                    return fail("the update did not end");
            }
            for (const std::string& line : phases(fUnit->requestLog(), firstRequest))
                fNarrator.say("  " + line);
            fNarrator.say("  " + std::to_string(fNarrator.fProgressMessages) + " progress messages so far");
            if (fNarrator.fSucceeded > succeeded) {
                if (!runUntil([&] { return fNarrator.fOnline > 0 && deviceReady() && completeShown(); }, 30s))
                    return fail("the unit did not come back online");
                if (!picture(Complete))
                    return fail("no picture of the update complete");
                return check();
            }
            if (!fPictured[Failed] &&
                !(runUntil([&] { return !status().empty() && !engineBusy(); }, 10s) && picture(Failed)))
                return fail("no picture of the failed update");
            // The user waits for the unit to show up again, as it does after a power loss (it may
            // have come back already: a reboot into recovery mode that did not take); a unit that
            // stayed through a refused block is there already.
            fNarrator.say("the user waits for the unit and tries again");
            if (!runUntil(
                    [&] {
                        return (fNarrator.fArrivals > arrivals || fNarrator.fRemovals == removals) &&
                               deviceReady() && !engineBusy();
                    },
                    10s) &&
                !powerCycleHoldingBack())
                return fail("the unit did not show up");
            if (!fPictured[FileChosen] && !chooseFile())
                return fail("the file was not taken as the source");
        }
        return fail("no attempt succeeded");
    }

    // "Choose File", answered with the file.
    bool chooseFile()
    {
        fNarrator.say("Choose File: " + fChosenFile);
        const std::shared_ptr<UpdateSource> before = fController->getUpdateSource();
        AppKitTesting::answerOK(fChosenFile);
        fUser->click(*chooser().chooseButton());
        fUser->moveAway();
        if (!runUntil(
                [&] {
                    return fController->getUpdateSource() != before && versionAnswered() &&
                           chooser().clearButton()->IsEnabled();
                },
                30s))
            return false;
        fNarrator.say("version to install: " + printable(fController->getUpdateSource()->getVersionInfo()));
        return picture(FileChosen);
    }

    bool picture(Stage stage)
    {
        const std::filesystem::path file =
            std::filesystem::path(fOptions.outputFolder) / (std::string(kDemoPictures[stage]) + ".png");
        fPictured[stage] = fUser->picture(file, 10s);
        if (fPictured[stage])
            fNarrator.say("  picture: " + file.string());
        return fPictured[stage];
    }

    InfoGrid& grid() const { return *fWindow->stack()->uiContainer()->infoGrid(); }
    UpdateFileChooser& chooser() const
    {
        return *fWindow->stack()->fileChooserContainer()->centerPane()->chooserCenterer()->centerPane();
    }
    TextButton& updateButton() const { return *grid().updateButtonCenterer()->centerPane(); }
    const UString& status() const { return grid().statusCenterer()->centerPane()->getText(); }

    // The "Update to:" row shows the source's answer.
    bool versionAnswered() const
    {
        const UString& shown = grid().updateToRow()->valuePane()->getText();
        return !shown.empty() && !(shown == UString(L"Loading..."));
    }
    // The progress bar's text is what the engine reports.
    bool progressShown() const
    {
        const auto& progress = grid().progressCenterer();
        if (!progress)
            return false;
        USBUpdater::EBusyState busy = USBUpdater::NotBusy;
        unsigned long done = 0;
        unsigned long total = 0;
        fController->getUpdateProgress(busy, done, total);
        return progress->centerPane()->label()->centerPane()->getText() ==
               InfoGrid::progressText(busy, done, total);
    }
    // "Update complete!" and the version the unit now runs.
    bool completeShown() const
    {
        const std::shared_ptr<UpdateDevice> device = fController->getDevice();
        return text(status()) == "Update complete!" && device &&
               grid().currentFirmwareRow()->valuePane()->getText() ==
                   InfoGrid::getInstalledFirmwareString(device);
    }

    bool deviceReady() const
    {
        const auto device = fController->getDevice();
        return device && device->isValid() && !fController->isRebooting();
    }

    bool engineBusy() const
    {
        USBUpdater::EBusyState busy = USBUpdater::NotBusy;
        unsigned long done = 0;
        unsigned long total = 0;
        fController->getUpdateProgress(busy, done, total);
        return busy != USBUpdater::NotBusy;
    }

    // As a user does with a unit that stays away: unplug it, hold BACK, plug it in again.
    bool powerCycleHoldingBack()
    {
        fNarrator.say("the unit is not there: power cycled with BACK held");
        fUnit->holdBack(true);
        fUnit->powerOff();
        fUnit->powerOn();
        const bool back = runUntil([&] { return deviceReady(); }, 30s);
        fUnit->holdBack(false);
        return back;
    }

    int check() const
    {
        const bool runMode = fUnit->mode() == Pyx::Mode::Run;
        const bool same = fUnit->storedImage() == fExpected;
        fNarrator.say(std::string("unit in ") + (runMode ? "run" : "recovery") + " mode, stored image " +
                      (same ? "equals" : "differs from") + " the " + std::to_string(fExpected.size()) +
                      "-byte image, " + std::to_string(fUnit->requestLog().size()) + " requests");
        return runMode && same ? 0 : 1;
    }

    int fail(const std::string& why) const
    {
        fNarrator.say("FAIL: " + why);
        return 1;
    }

    // The server answers before the updater starts: its download cache asks at once, and once.
    static std::vector<uint8_t> offerOn(SimNetwork::FirmwareServer& server)
    {
        std::vector<uint8_t> offered = Pyx::buildRunImage(kOffered);
        Routes::offer(server, Pyx::versionText(kOffered), offered);
        FoundationTesting::mapHost(Routes::kHost, 80, server.port());
        return offered;
    }

    Options fOptions;
    SimNetwork::FirmwareServer fServer;
    const std::vector<uint8_t> fOffered = offerOn(fServer);
    std::shared_ptr<Pyx::PyxUnit> fUnit;
    std::string fChosenFile;
    std::vector<uint8_t> fExpected;
    Narrator fNarrator;
    UpdateController* fController = nullptr;
    UpdaterWindow* fWindow = nullptr;
    WindowUser* fUser = nullptr;
    std::array<bool, kDemoPictures.size()> fPictured = {};
    int fStatus = 1;
};

} // namespace

int main(int argc, char** argv)
{
    const std::optional<Options> options = parse(argc, argv);
    if (!options || options->help) {
        std::fputs(kUsage, options ? stdout : stderr);
        return options ? 0 : 2;
    }
    return Demo(*options).run();
}
