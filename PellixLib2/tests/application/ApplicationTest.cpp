// The application object: its lifetime as gApp, the native application's launch, open and terminate
// messages, the main loop, the periodic-event timer on the manual clock, and the menu bar.

#include "ApplicationFixture.h"
#include "ChildProcess.h"

#include "UI/ApplicationDelegate.h"
#include "UI/DynamicMenu.h"
#include "UI/OSMenuHandle.h"

#include "Basics/SystemTime.h"
#include "Basics/VorkError.h"

#include <AppKit/NSApplication.h>
#include <AppKitTesting/Application.h>
#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundationTesting/RunLoop.h>
#include <Darwin/Clock.h>
#include <Foundation/NSObjCRuntime.h>
#include <mach/mach_time.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using ApplicationTesting::text;
using Pellix::Application;
using Pellix::OSMenuHandle;
using Pellix::PeriodicEvent;
using Pellix::PeriodicEventList;

namespace {

// An application that counts what the native application hands it.
class RecordingApplication : public Application
{
public:
    // Tests the Application object through AppKitTesting's native application. gApp is set only
    // while the object lives, and a failed construction leaves neither gApp nor a periodic-event
    // hook. Open requests reach OpenApplication, Run launches through a delegate installed by a
    // builder registered as MainMenu, and RunApplicationLoop(0) handles one signalled source or
    // times out. RecordingApplication counts launches and open requests and quits as soon as
    // launching finishes, so Run returns. installDelegate records the delegate in gMadeDelegate,
    // and the fixture's destructor releases it.
    RecordingApplication() : Application(PlatformParameters(), text("Recorder")) {}

    void FinishedLaunching() override
    {
        ++fLaunches;
        if (fQuitWhenLaunched) {
            // Without this call, Run would not return in the Run tests.
            Quit();
        }
    }
    void OpenApplication() override { ++fOpenRequests; }

    int fLaunches = 0;
    int fOpenRequests = 0;
    bool fQuitWhenLaunched = true;
};

// The native application's delegate, made by its class name as the main interface makes it.
NS::Object* gMadeDelegate = nullptr;

void installDelegate(NS::Object* delegate)
{
    gMadeDelegate = delegate;
    // dynamic_cast gives null for an object that is not an NS::ApplicationDelegate, leaving the
    // native application without a delegate.
    NS::Application::sharedApplication().setDelegate(dynamic_cast<NS::ApplicationDelegate*>(delegate));
}

void buildMainInterfaceByClassName()
{
    installDelegate(NS::createInstanceOfClassNamed("ApplicationDelegate"));
}

// The library's delegate, also noting whether the application was marked as quitting when the
// native application told it that it terminates.
class TerminationWatchingDelegate : public Pellix::ApplicationDelegate
{
public:
    void applicationWillTerminate(NS::Object*) override
    {
        // Records true only if gApp exists and is already marked as quitting when termination is
        // announced.
        fTerminations.push_back(Application::gApp != nullptr && Application::gApp->willQuit());
    }

    std::vector<bool> fTerminations;
};

void buildMainInterfaceWatchingTermination()
{
    installDelegate(new TerminationWatchingDelegate);
}

class ApplicationTest : public ApplicationTesting::ApplicationFixture
{
protected:
    ~ApplicationTest() override
    {
        // Runs before the base destructor, so the delegate is released before the native
        // application is reset.
        if (gMadeDelegate != nullptr) {
            gMadeDelegate->release();
            gMadeDelegate = nullptr;
        }
    }
};

TEST_F(ApplicationTest, IsGAppFromTheEndOfItsConstructionToTheStartOfItsDestruction)
{
    EXPECT_EQ(Application::gApp, nullptr);
    {
        RecordingApplication application;
        EXPECT_EQ(Application::gApp, &application);
        // The main thread recorded is the thread that built the application.
        EXPECT_TRUE(pthread_equal(application.getMainThreadID(), pthread_self()));
        EXPECT_EQ(application.GetName().utf8_str(), "Recorder");
        EXPECT_FALSE(application.willQuit());
        EXPECT_FALSE(application.IsCarbon());
        EXPECT_EQ(application.getUIEnvironment(), nullptr);
    }
    EXPECT_EQ(Application::gApp, nullptr);
}

TEST(ApplicationConstruction, AFailedConstructionSetsNeitherGAppNorThePeriodicEventHook)
{
    // Runs in a child process, so the prototypes created for IDs 1 through 0x7FFE stay out of this
    // process.
    RunInChildProcess([] {
        // Every menu ID is a prototype's, so the dock menu finds none for itself.
        for (short id = 1; id < 0x7FFF; ++id) {
            OSMenuHandle::CreateNewPrototypeMenu(id);
        }
        // Construction must throw VorkError; reaching the next line fails the case.
        try {
            RecordingApplication application;
            std::fprintf(stderr, "the application was built\n");
            return false;
        } catch (const Pellix::VorkError&) {
        }
        if (Application::gApp != nullptr) {
            std::fprintf(stderr, "gApp is set\n");
            return false;
        }
        // A hook left to the half-built application would now reach freed memory.
        PeriodicEventList::Get().addEvent(std::make_shared<ApplicationTesting::CountedEvent>(60.0, true));
        // Passes only if adding a one-shot event that is due at once left no run-loop timer
        // deadline.
        return CoreFoundationTesting::nextTimerDeadline() == DarwinClock::kNever;
    });
}

TEST(ApplicationDelegateAlone, AnswersYesToAnUntitledFileWithoutAnApplication)
{
    RunInChildProcess([] {
        NS::Object* delegate = NS::createInstanceOfClassNamed("ApplicationDelegate");
        if (delegate == nullptr) {
            std::fprintf(stderr, "no class named ApplicationDelegate\n");
            return false;
        }
        NS::Application::sharedApplication().setDelegate(dynamic_cast<NS::ApplicationDelegate*>(delegate));
        AppKitTesting::openURLs({"https://example.com/a"});
        AppKitTesting::openFiles({"/tmp/a.txt"});
        // The answer is read before the application is reset and the delegate released.
        const bool answer = AppKitTesting::openUntitledFile();
        AppKitTesting::resetApplication();
        delegate->release();
        // Requires a yes answer and that no Application was created along the way.
        return answer && Application::gApp == nullptr;
    });
}

TEST_F(ApplicationTest, EveryOpenRequestReachesOpenApplication)
{
    RecordingApplication application;
    buildMainInterfaceByClassName();
    // Two URLs in one request make a single call to OpenApplication.
    AppKitTesting::openURLs({"https://example.com/a", "file:///tmp/b"});
    EXPECT_EQ(application.fOpenRequests, 1);
    AppKitTesting::openFiles({"/tmp/ü.txt"});
    EXPECT_EQ(application.fOpenRequests, 2);
    EXPECT_TRUE(AppKitTesting::openUntitledFile());
    EXPECT_EQ(application.fOpenRequests, 3);
    // Open requests are not counted as launches.
    EXPECT_EQ(application.fLaunches, 0);
}

TEST_F(ApplicationTest, RunLaunchesThroughTheDelegateMadeByNameAndReturnsOnceQuitTerminates)
{
    RecordingApplication application;
    NS::registerNib("MainMenu", buildMainInterfaceByClassName);
    // FinishedLaunching quits at once, so Run returns, here with 0.
    EXPECT_EQ(application.Run(), 0);
    EXPECT_EQ(application.fLaunches, 1);
    EXPECT_TRUE(application.willQuit());
    EXPECT_FALSE(NS::Application::sharedApplication().isRunning());
}

TEST_F(ApplicationTest, QuitMarksTheApplicationBeforeTheNativeApplicationTerminates)
{
    RecordingApplication application;
    NS::registerNib("MainMenu", buildMainInterfaceWatchingTermination);
    application.Run();
    // Exactly one termination, and gApp was already marked as quitting when it arrived.
    EXPECT_EQ(static_cast<TerminationWatchingDelegate*>(gMadeDelegate)->fTerminations,
              std::vector<bool>{true});
}

// A run-loop source counting how often it was performed.
struct CountedSource
{
    CountedSource()
    {
        CFRunLoopSourceContext context{};
        // The context points at this object's fPerformed, so the object must not be copied or
        // moved while the source is added.
        context.info = &fPerformed;
        context.perform = [](void* info) { ++*static_cast<int*>(info); };
        fSource = CFRunLoopSourceCreate(nullptr, 0, &context);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), fSource, kCFRunLoopDefaultMode);
    }
    ~CountedSource()
    {
        // Removed before release, so no source remains in the loop pointing at a destroyed
        // counter.
        CFRunLoopRemoveSource(CFRunLoopGetCurrent(), fSource, kCFRunLoopDefaultMode);
        CFRelease(fSource);
    }

    CFRunLoopSourceRef fSource;
    int fPerformed = 0;
};

TEST_F(ApplicationTest, RunApplicationLoopOfNoTimeReturnsOnceASourceWasHandledOrAtOnce)
{
    RecordingApplication application;
    // Clears work queued by construction, so the first run below finds only the signalled source.
    CoreFoundationTesting::runUntilIdle();
    CountedSource source;
    CFRunLoopSourceSignal(source.fSource);
    EXPECT_EQ(application.RunApplicationLoop(0), kCFRunLoopRunHandledSource);
    EXPECT_EQ(source.fPerformed, 1);
    // With nothing left to handle, a zero-time run returns timed out and performs nothing.
    EXPECT_EQ(application.RunApplicationLoop(0), kCFRunLoopRunTimedOut);
    EXPECT_EQ(source.fPerformed, 1);
}

} // namespace
