#pragma once

// The updater application launched in the test's process, headless on the AppKit model and the
// manual clock, with the real controller, simulated Pyx units on the shared bus and the firmware
// server on loopback. The application is built and launched without its run loop; the test serves
// the main loop itself. Each case has its own download caches, so no answer of the firmware server
// outlives the case that asked for it.

#include "UpdaterWindowFixture.h"

#include <DownloadCache.h>
#include <InfoGrid.h>
#include <UIContainers.h>
#include <UpdateController.h>
#include <UpdateFileUI.h>
#include <UpdaterApp.h>
#include <UpdaterWindow.h>

#include <AppKit/NSApplication.h>
#include <AppKitTesting/Application.h>
#include <AppKitTesting/Events.h>
#include <AppKitTesting/Panels.h>
#include <CoreFoundationTesting/RunLoop.h>
#include <Darwin/Clock.h>
#include <DarwinTesting/Eventually.h>
#include <DarwinTesting/ManualClock.h>
#include <DriverKit/platform/Drivers.h>
#include <FoundationTesting/URLLoading.h>
#include <KorvanDeviceIdentities.h>
#include <Pyx/PyxUnit.h>
#include <Pyx/RunImage.h>
#include <SimNetwork/FirmwareServer.h>
#include <SimNetwork/LoopbackListener.h>
#include <SimNetwork/PyxFirmwareRoutes.h>
#include <SimUSB/Bus.h>
#include <UI/PeriodicEventList.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace UpdaterAppTesting {

// The unit the window tests plug: "Pyx", serial "PYX0000042", running 1.0.0 built "rc1".
inline const Pyx::RunImageSpec kInstalled{.major = 1, .minor = 0, .patch = 0, .build = "rc1", .size = 2048};
// What the server offers: 1.1.0 built "release-0042".
inline const Pyx::RunImageSpec kOffered{
    .major = 1, .minor = 1, .patch = 0, .build = "release-0042", .size = 2048};
constexpr uint8_t kPort = 13;
constexpr std::chrono::milliseconds kClockStep{10};
constexpr std::chrono::milliseconds kRealTimePerStep{1};
// Longer than the wake delay of a dispatcher that another thread posts to (100 us), far shorter than
// any periodic task or time-out of the window.
constexpr std::chrono::nanoseconds kWakeWindow = std::chrono::milliseconds(1);
// Enough for the bus to announce a unit (a second after it appears) and for the window's timers, and
// far below the controller's reboot time-out.
constexpr std::chrono::milliseconds kClockBudget{4000};

inline std::string text(const UString& string)
{
    return string.string(UString::k8Bit, '?', false);
}

class UpdaterAppTest : public testing::Test
{
protected:
    UpdaterAppTest()
    {
        AppKitTesting::resetApplication();
        AppKitTesting::resetPanels();
        pinUpdaterFonts();
        DriverKitPlatform::startUSB();
        FoundationTesting::mapHost(SimNetwork::PyxRoutes::kHost, 80, fServer.port());
    }
    ~UpdaterAppTest() override
    {
        Pellix::Window* window = fApp && fApp->window ? fApp->window->window() : nullptr;
        fApp.reset();
        Pellix::PeriodicEventList::ApplicationExiting();
        Pellix::Window::DestroyWindow(window);
        for (const auto& unit : fUnits) {
            unit->powerOff();
        }
        SimUSB::Bus::shared().reset();
        SimUSB::Bus::shared().settle();
        CoreFoundationTesting::runUntilIdle();
        FoundationTesting::resetURLLoading();
        AppKitTesting::resetPanels();
        AppKitTesting::resetApplication();
        if (!fFolder.empty()) {
            std::filesystem::remove_all(fFolder);
            std::error_code stillInUse;
            std::filesystem::remove(fFolder.parent_path(), stillInUse);
        }
    }

    // Builds the application over a cache of this case and runs its launch: the controller, whose
    // source is the server, then the window. The cache asks the server at once, so the routes are
    // set before.
    void launch()
    {
        fApp = std::make_unique<UpdaterApp>(Pellix::Application::PlatformParameters(),
                                            UString(L"Vork Pyx Firmware Updater"), &newCache());
        fApp->FinishedLaunching();
    }
    // Makes the server the source again through a new cache, which asks the server again.
    void askServerAgain()
    {
        controller().setUpdateSource(std::make_shared<UpdateSource>(VorkDownload{}, &newCache()));
    }
    void offer(const Pyx::RunImageSpec& spec = kOffered)
    {
        SimNetwork::PyxRoutes::offer(fServer, Pyx::versionText(spec), Pyx::buildRunImage(spec));
    }

    // A file of the run image of `spec` in this case's own folder.
    std::filesystem::path writeImageFile(const std::string& name, const Pyx::RunImageSpec& spec)
    {
        if (fFolder.empty()) {
            const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
            // A folder of this process's own: the whole binary and a case of it may run at once.
            fFolder = std::filesystem::path(testing::TempDir()) /
                      ("PyxWindowTests-" + std::to_string(getpid())) /
                      (std::string(test->test_suite_name()) + "." + test->name());
            std::filesystem::remove_all(fFolder);
            std::filesystem::create_directories(fFolder);
        }
        const std::filesystem::path path = fFolder / name;
        const std::vector<uint8_t> image = Pyx::buildRunImage(spec);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        return path;
    }

    // The version reply offering `spec`, held before its status line until the test releases it.
    std::shared_ptr<SimNetwork::ReplyGate> holdVersionReply(const Pyx::RunImageSpec& spec)
    {
        auto gate = std::make_shared<SimNetwork::ReplyGate>();
        fServer.setRoute(SimNetwork::PyxRoutes::kVersionPath,
                         {SimNetwork::FirmwareServer::Reply{
                             .body = SimNetwork::PyxRoutes::versionReply(
                                 Pyx::versionText(spec), SimNetwork::PyxRoutes::imageAddress("pyx.update")),
                             .gate = gate}});
        return gate;
    }

    std::shared_ptr<Pyx::PyxUnit> plug(const Pyx::RunImageSpec& installed = kInstalled)
    {
        Pyx::PyxUnit::Options options;
        options.vendorID = KorvanDeviceIdentities::kVendorID;
        options.rebootDelay = 1'000'000;
        options.reEnumerationDelay = 5'000'000;
        options.runSerial = "PYX0000042";
        options.recoverySerial = "PYX0000042";
        auto unit = Pyx::PyxUnit::create(SimUSB::Bus::shared(), kPort, options);
        unit->installImage(Pyx::buildRunImage(installed));
        unit->powerOn();
        fUnits.push_back(unit);
        return unit;
    }

    // Serves the main loop until `condition` holds, moving the manual clock in small steps by at
    // most `budget` in all, and at most one step per millisecond of real time. The engine's threads
    // run on real time: a clock let run freely would pass the controller's reboot time-out, or the
    // bus's last look for a unit, while those threads are merely slow. Beyond the budget the clock
    // still moves to the main loop's timers due within a millisecond: the wake-ups of the
    // dispatchers that those threads and the URL loading's post to, which no budget may starve.
    template <typename Condition>
    bool advanceUntil(Condition condition, std::chrono::nanoseconds budget = kClockBudget)
    {
        const uint64_t end = DarwinClock::hostNow() + uint64_t(budget.count());
        auto lastStep = std::chrono::steady_clock::now() - kRealTimePerStep;
        return DarwinTesting::eventually([&] {
            CoreFoundationTesting::runUntilIdle();
            if (condition()) {
                return true;
            }
            const uint64_t now = DarwinClock::hostNow();
            const auto realNow = std::chrono::steady_clock::now();
            const uint64_t next = CoreFoundationTesting::nextTimerDeadline();
            if (next != DarwinClock::kNever && next <= now + uint64_t(kWakeWindow.count())) {
                CoreFoundationTesting::advanceAndRun(fClock,
                                                     std::chrono::nanoseconds(next > now ? next - now : 0));
            } else if (now < end && realNow - lastStep >= kRealTimePerStep) {
                lastStep = realNow;
                CoreFoundationTesting::advanceAndRun(
                    fClock,
                    std::min<std::chrono::nanoseconds>(kClockStep, std::chrono::nanoseconds(end - now)));
            }
            return false;
        });
    }
    // Serves the main loop until `condition` holds, moving the clock only to those wake-ups: what the
    // URL loading's and the engine's threads do on real time moves no time-out and no periodic task
    // closer.
    template <typename Condition>
    bool serveUntil(Condition condition)
    {
        return advanceUntil(condition, std::chrono::nanoseconds(0));
    }
    bool statusReads(const std::string& expected)
    {
        return advanceUntil([&] { return text(status()) == expected; });
    }
    bool updateToReads(const std::string& expected)
    {
        return advanceUntil([&] { return text(grid().updateToRow()->valuePane()->getText()) == expected; });
    }

    UpdateController& controller() const { return *fApp->controller; }
    UIStack& stack() const { return *fApp->window->stack(); }
    InfoGrid& grid() const { return *stack().uiContainer()->infoGrid(); }
    UpdateFileChooser& chooser() const
    {
        return *stack().fileChooserContainer()->centerPane()->chooserCenterer()->centerPane();
    }
    TextButton& updateButton() const { return *grid().updateButtonCenterer()->centerPane(); }
    const UString& status() const { return grid().statusCenterer()->centerPane()->getText(); }
    NS::Window* nsWindow() const { return NS::Application::sharedApplication().windows().front(); }

    // A click in the middle of `pane`, by the window's mouse events.
    void click(Pellix::Pane& pane)
    {
        const Pellix::Rect local = pane.GetLocalRect();
        const Pellix::Point inView = pane.pointToRootView({local.width / 2, local.height / 2});
        const NS::Point point{inView.x, UpdaterWindow::WindowSize.height - inView.y};
        AppKitTesting::mouseMoved(nsWindow(), point);
        AppKitTesting::mouseDown(nsWindow(), point);
        AppKitTesting::mouseUp(nsWindow(), point);
        CoreFoundationTesting::runUntilIdle();
    }

    DownloadCache& newCache()
    {
        return *fCaches.emplace_back(std::make_unique<DownloadCache>(DownloadCache::kVersionAddress));
    }

    DarwinTesting::ManualClock fClock;
    CoreVideoTesting::ManualLinks fLinks;
    SimNetwork::FirmwareServer fServer;
    // Every cache of the case, kept until its sources are gone.
    std::vector<std::unique_ptr<DownloadCache>> fCaches;
    std::filesystem::path fFolder;
    std::vector<std::shared_ptr<Pyx::PyxUnit>> fUnits;
    std::unique_ptr<UpdaterApp> fApp;
};

} // namespace UpdaterAppTesting
