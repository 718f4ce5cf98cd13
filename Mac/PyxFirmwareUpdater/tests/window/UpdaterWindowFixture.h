#pragma once

// A window of the updater's size on the headless AppKit model, whose root view holds the panes under
// test, with the fonts pinned and the clock and the display link manual.

#include <UpdaterFonts.h>

#include <UI/PeriodicEventList.h>
#include <UI/View.h>
#include <UI/Window.h>

#include <AppKitTesting/Application.h>
#include <CoreFoundationTesting/RunLoop.h>
#include <CoreVideoTesting/DisplayLinks.h>
#include <DarwinTesting/ManualClock.h>
#include <UString/UString.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using UpdaterPictures::pinUpdaterFonts;

class UpdaterWindowTest : public testing::Test, private Pellix::Window::WindowEventClient
{
protected:
    UpdaterWindowTest()
    {
        AppKitTesting::resetApplication();
        pinUpdaterFonts();
        fWindow = Pellix::Window::Create(*this, UString("Test", UString::kUTF8), 550, 325, 0);
        fWindow->ShowHide(true);
    }
    ~UpdaterWindowTest() override
    {
        Pellix::PeriodicEventList::ApplicationExiting();
        Pellix::Window::DestroyWindow(fWindow);
        CoreFoundationTesting::runUntilIdle();
        AppKitTesting::resetApplication();
    }

    Pellix::View& rootView() const { return *fWindow->GetRootView(); }
    // One display-link tick of the window's display, and what it leaves on the main loop.
    void tick()
    {
        CoreVideoTesting::fire(1);
        CoreFoundationTesting::runUntilIdle();
    }

    DarwinTesting::ManualClock fClock;
    CoreVideoTesting::ManualLinks fLinks;
    Pellix::Window* fWindow = nullptr;

private:
    void WindowClosedNotification(Pellix::Window*) override {}
};
