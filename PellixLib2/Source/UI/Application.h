#pragma once

// The one application object of a program built on the library. It connects to the native
// application, records the main thread, runs the library's periodic events from a one-shot timer
// on the main run loop, and holds the menu bar and the dock menu. A program derives from it,
// overrides the operations it needs, constructs one instance on the main thread and calls Run().

#include "OSMenuHandle.h"

#include "UString/UString.h"

#include <pthread.h>

#include <memory>

namespace Pellix {

class DynamicMenu;
class UIEnvironment;

class Application
{
public:
    // What the platform could be told at start-up; nothing is read from it.
    struct PlatformParameters
    {};
    struct AppData;

    // Set from the end of the constructor to the start of the destructor.
    static Application* gApp;

    // On the main thread. An exception while building leaves gApp unset and propagates.
    Application(const PlatformParameters& parameters, const UString& name);
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    virtual UString GetName() const;
    // Runs the native application's main loop with the process's command line; answers its result.
    virtual int Run();
    // Marks the application as quitting, then asks the native application to terminate.
    virtual void Quit();
    virtual bool willQuit();
    // Called once the native application has finished launching.
    virtual void FinishedLaunching();
    virtual bool IsCarbon();
    // Takes the menus it placed in the menu bar out of it and places the current ones.
    virtual void RebuildMenuBar();
    virtual unsigned GetNumMenuBarMenus() { return 0; }
    virtual OSMenuHandle GetNthMenuBarMenu(unsigned) { return OSMenuHandle(); }
    virtual bool MainMenuExists();
    virtual void ActivationChanged(bool) {}
    // Runs the main run loop's default mode for `ms` milliseconds, or until one source was handled.
    virtual int RunApplicationLoop(unsigned ms);
    // Called for every open request of the native application.
    virtual void OpenApplication() {}
    virtual void DockClicked() {}

    // Re-arms the periodic-event timer for the list's earliest next run, or disarms it when the list
    // is empty. From another thread it hands the arming to the main thread.
    void periodicEventCountChanged();
    pthread_t getMainThreadID() const;
    DynamicMenu& GetDockMenu();
    UIEnvironment* getUIEnvironment() { return nullptr; }

private:
    // The timer's function: runs the due events and re-arms for the next one.
    void runPeriodicEvents();
    void armPeriodicTimer();
    void disarmPeriodicTimer();

    std::unique_ptr<AppData> fData;
};

} // namespace Pellix
