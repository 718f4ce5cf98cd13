// The updater program's body run whole: it launches, shows its window, and ends when the window
// closes; its exit code is 0 even when the run throws.

#include "UpdaterWindowFixture.h"

#include <UpdaterApp.h>
#include <UpdaterMain.h>
#include <UpdaterWindow.h>

#include <AppKit/NSApplication.h>
#include <AppKitTesting/Application.h>
#include <AppKitTesting/Windows.h>
#include <DarwinTesting/LogCapture.h>
#include <DriverKit/platform/Drivers.h>
#include <FoundationTesting/URLLoading.h>
#include <SimNetwork/LoopbackListener.h>
#include <SimNetwork/PyxFirmwareRoutes.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace UpdaterStartTesting {

// Each case starts from a reset application with the fonts pinned and USB started; the manual
// clock and display links live as long as the case does.
class UpdaterStart : public testing::Test
{
protected:
    UpdaterStart()
    {
        AppKitTesting::resetApplication();
        pinUpdaterFonts();
        DriverKitPlatform::startUSB();
        // The launch asks the firmware server: its name leads to a port that refuses, not to the
        // machine's resolver.
        FoundationTesting::mapHost(SimNetwork::PyxRoutes::kHost, 80, SimNetwork::closedLoopbackPort());
    }
    ~UpdaterStart() override
    {
        // Periodic events are told the app is exiting, then the main loop is drained and the
        // application reset, so the next case starts with no leftover app state.
        Pellix::PeriodicEventList::ApplicationExiting();
        CoreFoundationTesting::runUntilIdle();
        AppKitTesting::resetApplication();
    }

    int runMain()
    {
        // argv needs non-const char*, hence the array copy; argc 1 and a null-ended argv mirror
        // what main receives.
        char name[] = "pyx-firmware-updater";
        char* argv[] = {name, nullptr};
        return pyxFirmwareUpdaterMain(1, argv);
    }

    DarwinTesting::ManualClock fClock;
    CoreVideoTesting::ManualLinks fLinks;
};

} // namespace UpdaterStartTesting

using namespace UpdaterStartTesting;

TEST_F(UpdaterStart, ClosingTheWindowEndsTheRunAndMainReturnsZero)
{
    // Two runs in one process show a second launch works after the first has ended and cleared
    // gApp.
    for (int run = 0; run < 2; ++run) {
        Pellix::Window* window = nullptr;
        bool hadController = false;
        AppKitTesting::afterLaunch({[&] {
            auto* app = dynamic_cast<UpdaterApp*>(Pellix::Application::gApp);
            ASSERT_NE(app, nullptr);
            hadController = app->controller != nullptr;
            window = app->window->window();
            EXPECT_EQ(window->GetRect().width, 550);
            EXPECT_EQ(window->GetRect().height, 325);
            EXPECT_TRUE(window->IsVisible());
            // Closing the front window is what ends the run, so runMain returns after this
            // callback.
            AppKitTesting::performClose(NS::Application::sharedApplication().windows().front());
        }});
        EXPECT_EQ(runMain(), 0);
        EXPECT_TRUE(hadController);
        EXPECT_EQ(Pellix::Application::gApp, nullptr);
        // The window pointer outlives the run and is destroyed by the test once main has returned.
        Pellix::Window::DestroyWindow(window);
    }
}

TEST_F(UpdaterStart, ARunThatThrowsIsLoggedAndStillReturnsZero)
{
    DarwinTesting::LogCapture log;
    Pellix::Window* window = nullptr;
    AppKitTesting::afterLaunch({[&] {
        // The reference cast throws if gApp is not an UpdaterApp; the window is saved before the
        // deliberate throw so the test can destroy it.
        window = dynamic_cast<UpdaterApp&>(*Pellix::Application::gApp).window->window();
        throw std::runtime_error("thrown in the run");
    }});
    EXPECT_EQ(runMain(), 0);
    const std::vector<std::string> texts = log.texts(DarwinTesting::LogSource::OSLog);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Caught exception!"), texts.end());
    Pellix::Window::DestroyWindow(window);
}
