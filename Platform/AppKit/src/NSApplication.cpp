/*
 * Keeps the shared Application, which runs the registered MainMenu builder and then the main
 * CFRunLoop until terminate stops it. After launch, one main-queue block tells the delegate that
 * launching finished, then runs the launch steps one per queue turn. An exception from a step
 * terminates the run, and run rethrows it. The application also tracks its windows, holding those
 * marked kept, the on-screen front-to-back order and a stack of modal sessions, where stopModal
 * marks the innermost.
 */
#include <AppKit/NSApplication.h>

#include "AppKitRecords.h"
#include "ApplicationState.h"
#include "ModalSessionState.h"

#include <CoreFoundation/CFRunLoop.h>
#include <Foundation/NSException.h>
#include <dispatch/dispatch.h>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace NS {

namespace {

// Guards gNibs; registerNib and run may be called from different threads.
std::mutex gNibLock;
std::map<std::string, NibBuilder> gNibs;

// What a launch step threw, for the run to throw once it has ended.
std::exception_ptr gStepFailure;

// Runs `steps[index]` in a main-queue turn of its own, then queues the next one, while the run that
// queued them goes on.
void runSteps(std::shared_ptr<std::vector<std::function<void()>>> steps, size_t index, unsigned run)
{
    if (index >= steps->size()) {
        return;
    }
    dispatch_async(dispatch_get_main_queue(), [steps, index, run] {
        // Each turn first checks isRunning with the number of the run that queued it, which run()
        // raises on each call, so leftover steps are tied to their own run.
        if (!Application::sharedApplication().isRunning(run)) {
            return;
        }
        try {
            (*steps)[index]();
        } catch (...) {
            // The run ends, and NSApplicationMain throws what the step threw.
            gStepFailure = std::current_exception();
            Application::sharedApplication().terminate(nullptr);
            return;
        }
        // The next step is queued only after this one returns, so other main-queue work can run
        // between steps.
        runSteps(steps, index + 1, run);
    });
}

} // namespace

void registerNib(const char* name, NibBuilder builder)
{
    std::lock_guard lock(gNibLock);
    // Registering a name again replaces the earlier builder.
    gNibs[name] = builder;
}

Application& Application::sharedApplication()
{
    static Application* application = new Application;
    return *application;
}

void Application::setMainMenu(Menu* menu)
{
    if (menu != nullptr) {
        // Retained before the old menu is released, so setting the current menu again does not
        // free it.
        menu->retain();
    }
    if (fMainMenu != nullptr) {
        fMainMenu->release();
    }
    fMainMenu = menu;
}

Window* Application::keyWindow() const
{
    return AppKit::keyWindow();
}

void Application::orderFront(Window* window)
{
    // Erasing first keeps each window in the list at most once; index 0 is the front.
    std::erase(fOnScreen, window);
    fOnScreen.insert(fOnScreen.begin(), window);
}

void Application::orderOut(Window* window)
{
    std::erase(fOnScreen, window);
}

Window* Application::frontVisibleWindow() const
{
    return fOnScreen.empty() ? nullptr : fOnScreen.front();
}

// Sessions form a stack; stopModal marks only the last one begun.
ModalSession Application::beginModalSessionForWindow(Window* window)
{
    window->makeKeyAndOrderFront(nullptr);
    fModalSessions.push_back(new ModalSessionState{window});
    return fModalSessions.back();
}

long Application::runModalSession(ModalSession session)
{
    // Runs one pass of the run loop with no wait. Callers loop until ModalResponseStop, then call
    // endModalSession.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    return session->fStopped ? ModalResponseStop : ModalResponseContinue;
}

void Application::stopModal()
{
    if (!fModalSessions.empty()) {
        fModalSessions.back()->fStopped = true;
    }
}

void Application::endModalSession(ModalSession session)
{
    std::erase(fModalSessions, session);
    // The state is deleted, so the session must not be used afterwards.
    delete session;
}

void Application::addWindow(Window* window)
{
    // Only windows marked kept are retained, matching the release in windowClosed.
    if (window->fKeptByApplication) {
        window->retain();
    }
    fWindows.push_back(window);
}

void Application::forgetWindow(Window* window)
{
    std::erase(fWindows, window);
}

void Application::windowClosed(Window* window)
{
    auto found = std::find(fWindows.begin(), fWindows.end(), window);
    // An unknown window, or one closed twice, is ignored, so it is never released twice.
    if (found == fWindows.end()) {
        return;
    }
    fWindows.erase(found);
    const bool last = fWindows.empty();
    if (window->fKeptByApplication) {
        window->release();
    }
    if (last && fDelegate != nullptr && fDelegate->applicationShouldTerminateAfterLastWindowClosed(this)) {
        terminate(nullptr);
    }
}

void Application::terminate(Object*)
{
    // Does nothing when not running, so the delegate hears applicationWillTerminate once per run.
    if (!fRunning) {
        return;
    }
    if (fDelegate != nullptr) {
        fDelegate->applicationWillTerminate(nullptr);
    }
    fRunning = false;
    CFRunLoopStop(CFRunLoopGetMain());
}

int Application::run()
{
    NibBuilder builder = nullptr;
    {
        std::lock_guard lock(gNibLock);
        auto found = gNibs.find("MainMenu");
        builder = found != gNibs.end() ? found->second : nullptr;
    }
    if (builder == nullptr) {
        // Thrown before fRunning is set, so a failed run leaves the application not running.
        throw Exception("NSInternalInconsistencyException", "No nib named MainMenu");
    }
    fRunning = true;
    const unsigned run = ++fRun;
    builder();
    // Launch steps are taken after the builder has run.
    auto steps = std::make_shared<std::vector<std::function<void()>>>(AppKit::takeLaunchSteps());
    dispatch_async(dispatch_get_main_queue(), [this, steps, run] {
        if (!isRunning(run)) {
            return;
        }
        if (fDelegate != nullptr) {
            fDelegate->applicationDidFinishLaunching(nullptr);
        }
        runSteps(steps, 0, run);
    });
    // Loops because CFRunLoopRun can return while the application is still running.
    while (fRunning) {
        CFRunLoopRun();
    }
    if (gStepFailure) {
        // Cleared while rethrowing, so a later run does not throw the same failure.
        std::rethrow_exception(std::exchange(gStepFailure, nullptr));
    }
    return 0;
}

} // namespace NS

int NSApplicationMain(int, const char**)
{
    return NS::Application::sharedApplication().run();
}
