#pragma once

// The updater application launched in the test's process, headless on the AppKit model and the
// manual clock, with the real controller, simulated Pyx units on the shared bus and the firmware
// server on loopback. The application is built and launched without its run loop; the test serves
// the main loop itself.

#include "UpdaterWindowFixture.h"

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
#include <DarwinTesting/Eventually.h>
#include <DarwinTesting/ManualClock.h>
#include <DriverKit/platform/Drivers.h>
#include <FoundationTesting/URLLoading.h>
#include <KorvanDeviceIdentities.h>
#include <Pyx/PyxUnit.h>
#include <Pyx/RunImage.h>
#include <SimNetwork/FirmwareServer.h>
#include <SimNetwork/PyxFirmwareRoutes.h>
#include <SimUSB/Bus.h>
#include <UI/PeriodicEventList.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace UpdaterAppTesting {

// The unit the window tests plug: "Pyx", serial "PYX0000042", running 1.0.0 built "rc1".
inline const Pyx::RunImageSpec kInstalled{.major = 1, .minor = 0, .patch = 0, .build = "rc1", .size = 2048};
// What the server offers: 1.1.0 built "release-0042".
inline const Pyx::RunImageSpec kOffered{
    .major = 1, .minor = 1, .patch = 0, .build = "release-0042", .size = 2048};
constexpr uint8_t kPort = 13;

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
        AppKitTesting::resetApplication();
    }

    // Builds the application and runs its launch: the controller, then the window.
    void launch()
    {
        fApp = std::make_unique<UpdaterApp>(Pellix::Application::PlatformParameters(),
                                            UString(L"Vork Pyx Firmware Updater"));
        fApp->FinishedLaunching();
    }
    // Makes the server (with its own cache of answers) the source, as "Clear File" does.
    void useServer()
    {
        fCache.emplace(DownloadCache::kVersionAddress);
        controller().setUpdateSource(std::make_shared<UpdateSource>(VorkDownload{}, &*fCache));
    }
    void offer(const Pyx::RunImageSpec& spec = kOffered)
    {
        SimNetwork::PyxRoutes::offer(fServer, Pyx::versionText(spec), Pyx::buildRunImage(spec));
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

    // Moves the manual clock in small steps, serving the main loop, until `condition` holds.
    template <typename Condition>
    bool advanceUntil(Condition condition)
    {
        return DarwinTesting::eventually([&] {
            if (condition()) {
                return true;
            }
            CoreFoundationTesting::advanceAndRun(fClock, std::chrono::milliseconds(10));
            return false;
        });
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

    DarwinTesting::ManualClock fClock;
    CoreVideoTesting::ManualLinks fLinks;
    SimNetwork::FirmwareServer fServer;
    std::optional<DownloadCache> fCache;
    std::vector<std::shared_ptr<Pyx::PyxUnit>> fUnits;
    std::unique_ptr<UpdaterApp> fApp;
};

} // namespace UpdaterAppTesting
