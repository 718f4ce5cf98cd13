#include "Application.h"

#include "CppWorkLoopTimer.h"
#include "DynamicMenu.h"
#include "MenuBar.h"
#include "PeriodicEventList.h"

#include "Basics/SystemTime.h"
#include "Util/WorkLoop/WorkLoop.h"

#include <AppKit/NSApplication.h>
#include <CoreFoundation/CFRunLoop.h>
#include <crt_externs.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>

namespace Pellix {

namespace {

constexpr unsigned long long kNoEvents = std::numeric_limits<unsigned long long>::max();

// The application the periodic-event list's hook reaches. The hook may run on any thread, so it
// reads this instead of gApp, which only the main thread may touch.
std::atomic<Application*> sPeriodicEventsTarget{nullptr};

void periodicEventCountChangedHook()
{
    if (Application* application = sPeriodicEventsTarget.load()) {
        application->periodicEventCountChanged();
    }
}

} // namespace

struct Application::AppData
{
    AppData(Application* owner, const UString& name) : fOwner(owner), fName(name) {}

    DynamicMenu fDockMenu;
    Application* fOwner;
    UString fName;
    MenuBar fMenuBar;
    std::unique_ptr<WorkLoop> fWorkLoop;
    std::unique_ptr<CppWorkLoopTimer> fPeriodicTimer;
    // The system time the timer is armed for.
    unsigned long long fArmedTime = 0;
    std::optional<pthread_t> fMainThread;
    bool fTimerArmed = false;
    bool fQuitRequested = false;
    // Set while an arming handed to the main thread by another thread is still to run, so that a
    // burst of changes posts one.
    std::atomic<bool> fArmingPosted{false};
};

Application* Application::gApp = nullptr;

Application::Application(const PlatformParameters&, const UString& name)
{
    auto data = std::make_unique<AppData>(this, name);
    NS::Application::sharedApplication();
    data->fMainThread = pthread_self();
    data->fWorkLoop = std::make_unique<WorkLoop>(CFRunLoopGetCurrent());
    data->fPeriodicTimer = std::make_unique<CppWorkLoopTimer>([this] { runPeriodicEvents(); });
    data->fWorkLoop->Run();
    fData = std::move(data);
    gApp = this;
    sPeriodicEventsTarget.store(this);
    PeriodicEventList::SetCountChangedHook(periodicEventCountChangedHook);
}

Application::~Application()
{
    gApp = nullptr;
    PeriodicEventList::SetCountChangedHook(nullptr);
    sPeriodicEventsTarget.store(nullptr);
    // The list calls its hook inside its lock: once the lock was free, no other thread is still
    // telling this application of a change.
    PeriodicEventList::Get().getNextRunTime();
    // The data then goes member by member: the timer, the work loop, the menu bar's menus, the name
    // and last the dock menu.
    fData->fWorkLoop->RemoveItem(fData->fPeriodicTimer.get());
}

UString Application::GetName() const
{
    return fData->fName;
}

int Application::Run()
{
    return NSApplicationMain(*_NSGetArgc(), const_cast<const char**>(*_NSGetArgv()));
}

void Application::Quit()
{
    fData->fQuitRequested = true;
    NS::Application::sharedApplication().terminate(nullptr);
}

bool Application::willQuit()
{
    return fData && fData->fQuitRequested;
}

void Application::FinishedLaunching() {}

bool Application::IsCarbon()
{
    return false;
}

void Application::RebuildMenuBar()
{
    if (!MainMenuExists()) {
        return;
    }
    fData->fMenuBar.RemoveAll();
    const unsigned count = GetNumMenuBarMenus();
    for (unsigned i = 0; i < count; ++i) {
        fData->fMenuBar.AddMenu(GetNthMenuBarMenu(i));
    }
}

bool Application::MainMenuExists()
{
    return NS::Application::sharedApplication().mainMenu() != nullptr;
}

int Application::RunApplicationLoop(unsigned ms)
{
    return CFRunLoopRunInMode(kCFRunLoopDefaultMode, ms * 0.001, true);
}

pthread_t Application::getMainThreadID() const
{
    return *fData->fMainThread;
}

DynamicMenu& Application::GetDockMenu()
{
    return fData->fDockMenu;
}

void Application::periodicEventCountChanged()
{
    if (!fData) {
        return;
    }
    if (!pthread_equal(pthread_self(), *fData->fMainThread)) {
        // The timer state belongs to the main thread: hand it the arming, once per burst.
        if (!fData->fArmingPosted.exchange(true)) {
            fData->fWorkLoop->runTaskAsync([this] {
                fData->fArmingPosted.store(false);
                periodicEventCountChanged();
            });
        }
        return;
    }
    PeriodicEventList& list = PeriodicEventList::Get();
    if (list.getNextRunTime() == kNoEvents) {
        disarmPeriodicTimer();
        return;
    }
    const unsigned long long now = GetSystemTime();
    if (fData->fTimerArmed && now <= fData->fArmedTime && list.getNextRunTime() >= fData->fArmedTime) {
        return;
    }
    armPeriodicTimer();
}

void Application::runPeriodicEvents()
{
    if (PeriodicEventList::Get().runEvents() == kNoEvents) {
        disarmPeriodicTimer();
        return;
    }
    armPeriodicTimer();
}

void Application::armPeriodicTimer()
{
    const unsigned long long now = GetSystemTime();
    const unsigned long long armedTime = std::max(PeriodicEventList::Get().getNextRunTime(), now);
    fData->fArmedTime = armedTime;
    // A delay beyond the timer's range fires at its end, which re-arms for the rest.
    const unsigned long long ms = std::min<unsigned long long>(
        SystemTimeToNanoseconds(armedTime - now) / 1000000, std::numeric_limits<unsigned>::max());
    fData->fWorkLoop->AddTimer(fData->fPeriodicTimer.get(), unsigned(ms), false);
    fData->fTimerArmed = true;
}

void Application::disarmPeriodicTimer()
{
    if (fData->fTimerArmed) {
        fData->fWorkLoop->RemoveItem(fData->fPeriodicTimer.get());
        fData->fTimerArmed = false;
    }
}

} // namespace Pellix
