#pragma once

// The updater application launched in the test's process, headless on the AppKit model and the
// manual clock, with the real controller, simulated Pyx units on the shared bus and the firmware
// server on loopback. The application is built and launched without its run loop; the test serves
// the main loop itself. Each case has its own download caches, so no answer of the firmware server
// outlives the case that asked for it.

#include "UpdaterWindowFixture.h"

#include "../ArrivalWatch.h"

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
// Longer than the wake delay of a dispatcher that another thread posts to (100 us), far shorter than
// any periodic task or time-out of the window.
constexpr std::chrono::nanoseconds kWakeWindow = std::chrono::milliseconds(1);
// A display's refresh at 60 Hz.
constexpr std::chrono::nanoseconds kFramePeriod{16'666'667};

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
            // Then the folders above it, up to the process's own, each once no other case uses it.
            std::error_code stillInUse;
            for (std::filesystem::path above = fFolder.parent_path();
                 above != ProcessFolder().parent_path() && std::filesystem::remove(above, stillInUse);
                 above = above.parent_path()) {
            }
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

    // The folder of this process's cases.
    static std::filesystem::path ProcessFolder()
    {
        return std::filesystem::path(testing::TempDir()) / ("PyxWindowTests-" + std::to_string(getpid()));
    }

    // A file of the run image of `spec` in this case's own folder.
    std::filesystem::path writeImageFile(const std::string& name, const Pyx::RunImageSpec& spec)
    {
        if (fFolder.empty()) {
            const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
            // A folder of this process's own: the whole binary and a case of it may run at once.
            fFolder = ProcessFolder() / (std::string(test->test_suite_name()) + "." + test->name());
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
        fArrivalWatch.watch(kPort);
        unit->powerOn();
        fUnits.push_back(unit);
        return unit;
    }

    // Serves the main loop until `condition` holds, moving the manual clock from one pending deadline
    // to the next. The engine's and the URL loading's threads work in real time: while the engine
    // updates, the clock moves only to the main loop's timers (the window's periodic tasks, the
    // wake-ups for what those threads post), so that nothing of the other threads' (a unit's reboot,
    // the bus's announcement) lands at the update by the machine's speed, and by a frame period at
    // most: the engine may ask for the reboot before the controller has read that it did, and the
    // unit's return then reaches the controller's USB thread in real time, which one long move would
    // leave behind. Once the controller knows of the reboot, only to the wake-ups, so that its reboot
    // time-out does not overtake the engine's end. Nor does the clock pass the arrival of a unit that
    // the controller's USB thread has yet to take in. While nothing is pending it stands, and the
    // wait is for the threads. With `frames`, where `condition` fires the display's frames, the next
    // frame is due a frame period on, as a periodic task of the main loop.
    template <typename Condition>
    bool advanceUntil(Condition condition, bool frames = false)
    {
        return DarwinTesting::eventually([&] {
            CoreFoundationTesting::runUntilIdle();
            if (condition()) {
                return true;
            }
            // The engine's state before the deadlines: what it did before it reported itself done (the
            // reboot it asked of the unit) is then among them.
            const bool busy = engineBusy();
            uint64_t wakeUp = CoreFoundationTesting::nextTimerDeadline();
            if (frames) {
                wakeUp = std::min(wakeUp, DarwinClock::hostNow() + uint64_t(kFramePeriod.count()));
            }
            uint64_t target = std::min(fClock.nextDeadline(), wakeUp);
            if (busy) {
                target = controller().isRebooting() ? nearWakeUp(wakeUp) : withinAFrame(wakeUp);
            }
            if (target != DarwinClock::kNever && fArrivalWatch.mayMoveTo(target)) {
                moveClockTo(target);
            }
            return false;
        });
    }
    // Serves the main loop until `condition` holds, moving the clock only to its wake-ups: what the
    // URL loading's and the engine's threads do on real time moves no time-out and no periodic task
    // closer. For the server's replies.
    template <typename Condition>
    bool serveUntil(Condition condition)
    {
        return DarwinTesting::eventually([&] {
            CoreFoundationTesting::runUntilIdle();
            if (condition()) {
                return true;
            }
            if (const uint64_t target = nearWakeUp(CoreFoundationTesting::nextTimerDeadline());
                target != DarwinClock::kNever) {
                moveClockTo(target);
            }
            return false;
        });
    }
    bool statusReads(const std::string& expected)
    {
        return advanceUntil([&] { return text(status()) == expected; });
    }
    bool updateToReads(const std::string& expected)
    {
        return serveUntil([&] { return text(grid().updateToRow()->valuePane()->getText()) == expected; });
    }

    // The main loop's timer `deadline`, or a frame period on if it is later.
    static uint64_t withinAFrame(uint64_t deadline)
    {
        return deadline == DarwinClock::kNever
                   ? deadline
                   : std::min(deadline, DarwinClock::hostNow() + uint64_t(kFramePeriod.count()));
    }
    // The main loop's timer `deadline` when it is a wake-up due now.
    static uint64_t nearWakeUp(uint64_t deadline)
    {
        return deadline <= DarwinClock::hostNow() + uint64_t(kWakeWindow.count()) ? deadline
                                                                                  : DarwinClock::kNever;
    }
    void moveClockTo(uint64_t deadline)
    {
        const uint64_t now = DarwinClock::hostNow();
        CoreFoundationTesting::advanceAndRun(fClock,
                                             std::chrono::nanoseconds(deadline > now ? deadline - now : 0));
    }
    bool engineBusy() const
    {
        USBUpdater::EBusyState busy = USBUpdater::NotBusy;
        unsigned long done = 0;
        unsigned long total = 0;
        if (fApp && fApp->controller) {
            fApp->controller->getUpdateProgress(busy, done, total);
        }
        return busy != USBUpdater::NotBusy;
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
    PyxUpdaterTests::ArrivalWatch fArrivalWatch;
    CoreVideoTesting::ManualLinks fLinks;
    SimNetwork::FirmwareServer fServer;
    // Every cache of the case, kept until its sources are gone.
    std::vector<std::unique_ptr<DownloadCache>> fCaches;
    std::filesystem::path fFolder;
    std::vector<std::shared_ptr<Pyx::PyxUnit>> fUnits;
    std::unique_ptr<UpdaterApp> fApp;
};

} // namespace UpdaterAppTesting
