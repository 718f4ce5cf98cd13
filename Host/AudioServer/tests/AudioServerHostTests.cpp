/*
 * Tests how plug-in bundles fail to load, how the host interface records property changes, waits
 * for them, stores values and refuses calls once the host has gone, and how configuration requests
 * stop and restart a running client. The same file tests IORunner's cycle order and timing against
 * the scripted driver. The IO tests run on a manual clock and advance it one buffer at a time.
 * Driver calls are checked through the text log that ScriptedDriver keeps.
 */
#include "AudioServerHost.h"
#include "PlugInBundle.h"
#include "ScriptedDriver.h"

#include <CoreFoundationTesting/RunLoop.h>
#include <DarwinTesting/Eventually.h>
#include <DarwinTesting/ManualClock.h>
#include <gtest/gtest.h>

#include <Darwin/Clock.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace HostTesting;
using namespace std::chrono_literals;

namespace {

// A bundle folder made for one test, with the Info.plist it is given.
class ScratchBundle
{
public:
    // The bundle is Test.driver inside a fresh temporary folder. An empty plist body writes no
    // Info.plist, and an empty executable path copies no binary.
    explicit ScratchBundle(const std::string& plistBody, const std::string& executable = {})
    {
        char pattern[] = "/tmp/HostBundleXXXXXX";
        fPath = mkdtemp(pattern);
        fPath += "/Test.driver";
        std::filesystem::create_directories(fPath + "/Contents/MacOS");
        if (!plistBody.empty()) {
            std::ofstream(fPath + "/Contents/Info.plist")
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                << plistBody << "</dict>\n</plist>\n";
        }
        if (!executable.empty()) {
            std::filesystem::copy_file(executable, fPath + "/Contents/MacOS/Test");
        }
    }
    // Removes the whole temporary folder, which is the bundle's parent.
    ~ScratchBundle() { std::filesystem::remove_all(std::filesystem::path(fPath).parent_path()); }

    const std::string& Path() const { return fPath; }

private:
    std::string fPath;
};

// The key is the plug-in type the loader looks for, listing one factory UUID; kFactories maps that
// same UUID to the factory function's name.
const std::string kTypes = "<key>CFPlugInTypes</key><dict><key>443ABAB8-E7B3-491A-B985-BEB9187030DB</key>"
                           "<array><string>11111111-2222-3333-4444-555555555555</string></array></dict>\n";
const std::string kFactories =
    "<key>CFPlugInFactories</key><dict><key>11111111-2222-3333-4444-555555555555</key>"
    "<string>VORKtideAudioServerPlugin_Create</string></dict>\n";
const std::string kExecutable = "<key>CFBundleExecutable</key><string>Test</string>\n";

TEST(PlugInBundleLoading, BrokenBundlesNameWhatIsMissing)
{
    struct BrokenCase
    {
        const char* fName;
        std::string fPlist;
        std::string fExecutable;
        std::string fError;
    };
    // Each case drops or breaks one piece of the bundle, and fError only has to appear somewhere
    // in the thrown message. In the last case the copied library lacks the named factory function,
    // as the expected message states.
    const BrokenCase cases[] = {
        {"no Info.plist", "", "", "no Info.plist"},
        {"no plug-in types", kFactories + kExecutable, TIDE_SHARED_LIBRARY, "no CFPlugInTypes"},
        {"type without factory", "<key>CFPlugInTypes</key><dict/>" + kFactories + kExecutable,
         TIDE_SHARED_LIBRARY, "names no factory for the audio-server plug-in type"},
        {"no factories", kTypes + kExecutable, TIDE_SHARED_LIBRARY, "no CFPlugInFactories"},
        {"no executable key", kTypes + kFactories, TIDE_SHARED_LIBRARY, "no CFBundleExecutable"},
        {"no executable file", kTypes + kFactories + kExecutable, "", "cannot load the executable"},
        {"no factory symbol", kTypes + kFactories + kExecutable, TIDE_SHARED_LIBRARY,
         "has no factory function VORKtideAudioServerPlugin_Create"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.fName);
        ScratchBundle bundle(c.fPlist, c.fExecutable);
        try {
            // A normal return counts as a failure; any exception other than BundleError propagates
            // and fails the test.
            PlugInBundle::Load(bundle.Path());
            ADD_FAILURE() << "loaded";
        } catch (const BundleError& error) {
            EXPECT_NE(std::string(error.what()).find(c.fError), std::string::npos) << error.what();
        }
    }
}

TEST(AudioServerHostInterface, PropertiesChangesAreRecordedInOrderWithTheirThread)
{
    ScriptedDriver driver;
    AudioServerHost host(driver.Ref());
    const AudioObjectPropertyAddress first[] = {{'abcd', kAudioObjectPropertyScopeGlobal, 0},
                                                {'efgh', kAudioObjectPropertyScopeInput, 3}};
    const AudioObjectPropertyAddress second = {'ijkl', kAudioObjectPropertyScopeOutput, 1};
    std::vector<std::thread::id> observed;
    host.SetPropertiesChangedObserver(
        [&](const HostPropertiesChange& change) { observed.push_back(change.fThread); });
    // The first change comes from the test's own thread and the second from another thread. Each
    // record keeps the id of the thread that made the call.
    host.Ref()->PropertiesChanged(host.Ref(), 40, 2, first);
    std::thread::id other;
    std::thread([&] {
        other = std::this_thread::get_id();
        host.Ref()->PropertiesChanged(host.Ref(), 41, 1, &second);
    }).join();
    const std::vector<HostPropertiesChange> changes = host.PropertiesChanges();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].fObjectID, 40u);
    ASSERT_EQ(changes[0].fAddresses.size(), 2u);
    EXPECT_EQ(changes[0].fAddresses[1].mSelector, UInt32('efgh'));
    EXPECT_EQ(changes[0].fAddresses[1].mElement, 3u);
    EXPECT_EQ(changes[0].fThread, std::this_thread::get_id());
    EXPECT_EQ(changes[1].fObjectID, 41u);
    EXPECT_EQ(changes[1].fThread, other);
    // The observer hears both changes in the same order as they were recorded.
    EXPECT_EQ(observed, (std::vector<std::thread::id>{std::this_thread::get_id(), other}));
}

// A wait for a property's change ends at the first change of that property of that object the
// plug-in tells of after the ones already seen, however they come; the count then stands past it.
TEST(AudioServerHostInterface, AWaitForAPropertyChangeEndsAtTheChangeItNames)
{
    ScriptedDriver driver;
    AudioServerHost host(driver.Ref());
    const AudioObjectPropertyAddress rate = {'nsrt', kAudioObjectPropertyScopeGlobal, 0};
    const AudioObjectPropertyAddress other = {'abcd', kAudioObjectPropertyScopeGlobal, 0};
    host.Ref()->PropertiesChanged(host.Ref(), 40, 1, &rate);
    // seen starts at 1, past the change just made.
    size_t seen = host.PropertiesChangeCount();
    EXPECT_EQ(seen, 1u);
    std::thread teller([&] {
        host.Ref()->PropertiesChanged(host.Ref(), 41, 1, &rate);
        host.Ref()->PropertiesChanged(host.Ref(), 40, 1, &other);
        const AudioObjectPropertyAddress both[] = {other, rate};
        host.Ref()->PropertiesChanged(host.Ref(), 40, 2, both);
    });
    // Trace: change 2 is on object 41 and change 3 has selector 'abcd', so neither matches. Change
    // 4 on object 40 includes 'nsrt', which ends the wait with seen at 4. This holds whether the
    // teller has run yet or not.
    EXPECT_TRUE(host.WaitForPropertyChange(40, 'nsrt', seen));
    teller.join();
    EXPECT_EQ(seen, 4u);
}

TEST(AudioServerHostInterface, StorageKeepsCopiesByKey)
{
    ScriptedDriver driver;
    AudioServerHost host(driver.Ref());
    AudioServerPlugInHostRef ref = host.Ref();
    CFPropertyListRef value = nullptr;
    // A missing key fails and leaves the out value null.
    EXPECT_NE(ref->CopyFromStorage(ref, CFSTR("missing"), &value), 0);
    EXPECT_EQ(value, nullptr);
    CFMutableDictionaryRef stored = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(stored, CFSTR("rate"), CFSTR("48000"));
    EXPECT_EQ(ref->WriteToStorage(ref, CFSTR("settings"), stored), 0);
    // Changing the dictionary after writing it must not reach the stored value.
    CFDictionarySetValue(stored, CFSTR("rate"), CFSTR("96000"));
    ASSERT_EQ(ref->CopyFromStorage(ref, CFSTR("settings"), &value), 0);
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(
        CFEqual(CFDictionaryGetValue(static_cast<CFDictionaryRef>(value), CFSTR("rate")), CFSTR("48000")))
        << "a copy was stored";
    // CopyFromStorage hands back a reference that the caller releases.
    CFRelease(value);
    CFRelease(stored);
    EXPECT_EQ(ref->DeleteFromStorage(ref, CFSTR("settings")), 0);
    EXPECT_NE(ref->CopyFromStorage(ref, CFSTR("settings"), &value), 0);
    // Deleting a key that is already gone fails.
    EXPECT_NE(ref->DeleteFromStorage(ref, CFSTR("settings")), 0);
}

// A plug-in keeps the host's reference for its whole life and may call it after the host has gone,
// as it does for a device it removes while the process exits: the call is refused.
TEST(AudioServerHostInterface, CallsAfterTheHostHasGoneAreRefused)
{
    ScriptedDriver driver;
    auto host = std::make_unique<AudioServerHost>(driver.Ref());
    const AudioServerPlugInHostRef ref = host->Ref();
    // ref stays usable after the host is destroyed because HostInterfaces keeps the table. Every
    // entry below answers not-running and touches nothing.
    host.reset();
    const AudioObjectPropertyAddress deviceList = {kAudioPlugInPropertyDeviceList,
                                                   kAudioObjectPropertyScopeGlobal, 0};
    CFPropertyListRef value = nullptr;
    EXPECT_EQ(ref->PropertiesChanged(ref, kAudioObjectPlugInObject, 1, &deviceList),
              kAudioHardwareNotRunningError);
    EXPECT_EQ(ref->CopyFromStorage(ref, CFSTR("settings"), &value), kAudioHardwareNotRunningError);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(ref->WriteToStorage(ref, CFSTR("settings"), CFSTR("48000")), kAudioHardwareNotRunningError);
    EXPECT_EQ(ref->DeleteFromStorage(ref, CFSTR("settings")), kAudioHardwareNotRunningError);
    EXPECT_EQ(ref->RequestDeviceConfigurationChange(ref, kDevice, 1, nullptr), kAudioHardwareNotRunningError);
}

// Plug-in threads report device-list changes while the host goes: each call is served whole, on a
// host that waits for it, or refused.
TEST(AudioServerHostInterface, HostGoesWhilePlugInThreadsCallIt)
{
    constexpr int kThreads = 4;
    constexpr int kCallsBeforeTheEnd = 200;
    ScriptedDriver driver;
    auto host = std::make_unique<AudioServerHost>(driver.Ref());
    const AudioServerPlugInHostRef ref = host->Ref();
    const AudioObjectPropertyAddress deviceList = {kAudioPlugInPropertyDeviceList,
                                                   kAudioObjectPropertyScopeGlobal, 0};
    // served, refused and other are atomics because all four threads add to them at once.
    std::atomic<int> served{0};
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&] {
            for (;;) {
                const OSStatus status = ref->PropertiesChanged(ref, kAudioObjectPlugInObject, 1, &deviceList);
                if (status == kAudioHardwareNotRunningError) {
                    ++refused;
                    return;
                }
                // Any status other than success or not-running counts as other, and the test
                // expects none.
                ++(status == kAudioHardwareNoError ? served : other);
            }
        });
    }
    // Waits for 800 served calls, so calls are still running when the host is destroyed.
    EXPECT_TRUE(DarwinTesting::eventually([&] { return served >= kThreads * kCallsBeforeTheEnd; }));
    host.reset();
    // Joins the jthreads. Each thread leaves its loop only on its first refusal, so refused must
    // equal the thread count exactly.
    threads.clear();
    EXPECT_EQ(refused, kThreads);
    EXPECT_EQ(other, 0);
}

// A host with one running client on the scripted device, on the manual clock.
class HostWithClient : public testing::Test
{
protected:
    void SetUp() override
    {
        // A zero host time of now makes the first cycle due at once.
        fDriver.fZeroHostTime = DarwinClock::hostNow();
        // Client 7, with 480 frames and no callback, runs for each test of this fixture.
        ASSERT_EQ(fHost.StartIO(kDevice, 7, kFrames, nullptr), 0);
    }

    void TearDown() override { fHost.StopIO(kDevice, 7); }

    static constexpr UInt32 kFrames = 480;
    DarwinTesting::ManualClock fClock;
    ScriptedDriver fDriver;
    AudioServerHost fHost{fDriver.Ref()};
};

TEST_F(HostWithClient, ConfigurationChangesStopAndRestartTheRunningClients)
{
    struct ModeCase
    {
        AudioServerHost::ConfigurationMode fMode;
        const char* fAnswer;
    };
    // In both modes the host should stop client 7, give the plug-in's answer for action 5, then
    // start client 7 again.
    const ModeCase cases[] = {{AudioServerHost::ConfigurationMode::Perform, "Perform 5"},
                              {AudioServerHost::ConfigurationMode::Abort, "Abort 5"}};
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.fAnswer);
        fHost.SetConfigurationMode(c.fMode);
        // Clearing the log for each round and filtering it below leaves only that round's stop,
        // answer and start.
        fDriver.ClearCalls();
        fHost.Ref()->RequestDeviceConfigurationChange(fHost.Ref(), kDevice, 5, nullptr);
        fHost.Drain();
        std::vector<std::string> calls;
        for (const std::string& call : fDriver.Calls()) {
            if (call.rfind("StopIO", 0) == 0 || call.rfind("StartIO", 0) == 0 || call == c.fAnswer) {
                calls.push_back(call);
            }
        }
        EXPECT_EQ(calls, (std::vector<std::string>{"StopIO 7", c.fAnswer, "StartIO 7"}));
        ASSERT_NE(fHost.Runner(kDevice, 7), nullptr);
    }
    // One request is recorded for each round.
    EXPECT_EQ(fHost.ConfigurationRequests().size(), 2u);
}

// The start observer hears of the first start and of each restart after a configuration change,
// before the plug-in's StartIO, with the configuration the cycles run in.
TEST_F(HostWithClient, StartObserverHearsEachStartBeforeThePlugIn)
{
    // Restarts the fixture's client with a start observer. The observer is heard once during this
    // StartIO and once on the restart, so two entries are expected.
    fHost.StopIO(kDevice, 7);
    std::vector<std::string> heard;
    ASSERT_EQ(fHost.StartIO(kDevice, 7, kFrames, nullptr, {},
                            [&](const IOConfiguration& configuration) {
                                // Each entry records the buffer frames and how many driver calls
                                // had been logged when the observer ran.
                                heard.push_back("start " + std::to_string(configuration.fBufferFrames) +
                                                " after " + std::to_string(fDriver.Calls().size()));
                            }),
              0);
    fDriver.ClearCalls();
    fHost.Ref()->RequestDeviceConfigurationChange(fHost.Ref(), kDevice, 5, nullptr);
    fHost.Drain();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard.back().rfind("start 480 after ", 0), 0u);
    const std::vector<std::string> calls = fDriver.Calls();
    const size_t before = std::stoul(heard.back().substr(heard.back().rfind(' ') + 1));
    const auto perform = std::find(calls.begin(), calls.end(), "Perform 5");
    const auto start = std::find(calls.begin(), calls.end(), "StartIO 7");
    ASSERT_NE(perform, calls.end());
    ASSERT_NE(start, calls.end());
    // Example: with the log "StopIO 7", "Perform 5", "StartIO 7", Perform sits at index 1 and
    // StartIO at index 2. An observer that saw 2 calls ran after Perform and before StartIO: 2 > 1
    // and 2 ≤ 2.
    EXPECT_GT(before, size_t(perform - calls.begin()));
    EXPECT_LE(before, size_t(start - calls.begin()));
}

TEST_F(HostWithClient, HeldRequestWaitsForTheTest)
{
    fHost.SetConfigurationMode(AudioServerHost::ConfigurationMode::Hold);
    fHost.Ref()->RequestDeviceConfigurationChange(fHost.Ref(), kDevice, 9, nullptr);
    fHost.Drain();
    const std::vector<std::string> held = fDriver.Calls();
    EXPECT_EQ(std::count(held.begin(), held.end(), "StopIO 7"), 1);
    EXPECT_EQ(std::count(held.begin(), held.end(), "Perform 9"), 0);
    // While held, the client's IO stays stopped, no answer goes to the plug-in, and the client has
    // no runner.
    EXPECT_EQ(fHost.Runner(kDevice, 7), nullptr) << "stopped while held";
    fHost.ReleaseHeldRequests(AudioServerHost::ConfigurationMode::Perform);
    fHost.Drain();
    const std::vector<std::string> released = fDriver.Calls();
    EXPECT_EQ(std::count(released.begin(), released.end(), "Perform 9"), 1);
    // The log was not cleared, so one StartIO comes from SetUp and one from the restart after
    // release.
    EXPECT_EQ(std::count(released.begin(), released.end(), "StartIO 7"), 2);
    EXPECT_NE(fHost.Runner(kDevice, 7), nullptr);
}

// The IO cycles of one runner against the scripted device, on the manual clock.
class IORunnerCycles : public testing::Test
{
protected:
    IOConfiguration Configuration() const
    {
        // Device kDevice, client 3, 480 frames at 48000 Hz, input safety offset 16 and output
        // safety offset 24. The streams are one input at 8 bytes per frame and one output at 16.
        return {kDevice, 3, kFrames, 48000, 16, 24, {{kInputStream, true, 8}, {kOutputStream, false, 16}}};
    }

    // Lets `count` more cycles run: each waits one buffer's time after the one before.
    void RunCycles(IORunner& runner, UInt64 count)
    {
        // Each step advances the clock by 480 / 48000 s = 10,000,000 ns. It stops at the target
        // count, at an end by the plug-in, or after 30 s of real time.
        const UInt64 target = runner.CycleCount() + count;
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (runner.CycleCount() < target && !runner.EndedByPlugIn() &&
               std::chrono::steady_clock::now() < limit) {
            fClock.advance(std::chrono::nanoseconds(kFrames * 1'000'000'000ull / 48000));
        }
    }

    static constexpr UInt32 kFrames = 480;
    DarwinTesting::ManualClock fClock;
    ScriptedDriver fDriver;
};

TEST_F(IORunnerCycles, EachCycleCallsInOrderAndAdvancesByTheBuffer)
{
    fDriver.fZeroHostTime = DarwinClock::hostNow();
    fDriver.fZeroSampleTime = 1000;
    std::vector<std::string> order;
    std::vector<size_t> sizes;
    IORunner runner(fDriver.Ref(), Configuration(),
                    [&](const AudioServerPlugInIOCycleInfo&, const std::vector<IOBuffer>& inputs,
                        std::vector<IOBuffer>& outputs) {
                        sizes = {inputs.at(0).fBytes.size(), outputs.at(0).fBytes.size()};
                        order.push_back("callback");
                    });
    ASSERT_EQ(runner.Start(), 0);
    RunCycles(runner, 3);
    runner.Stop();
    const std::vector<std::string> calls = fDriver.Calls();
    // Start must call StartIO first, then query read-input and write-mix in that order.
    const std::vector<std::string> start = {"StartIO 3", "WillDo read", "WillDo rite"};
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3), start);
    const std::vector<std::string> cycle = {"GetZeroTimeStamp", "Begin read", "Do read 11", "End read",
                                            "Begin rite",       "Do rite 12", "End rite"};
    // The first zero timestamp is read before the first cycle's own.
    for (size_t index = 0; index < cycle.size(); ++index) {
        // Index 3 is Run's seeding read of the zero timestamp, so the first cycle's own calls
        // begin at index 4.
        EXPECT_EQ(calls.at(4 + index), cycle[index]) << index;
    }
    EXPECT_EQ(calls.back(), "StopIO 3");
    EXPECT_EQ(sizes, (std::vector<size_t>{8 * kFrames, 16 * kFrames}));
    const std::vector<AudioServerPlugInIOCycleInfo> cycles = fDriver.Cycles();
    ASSERT_GE(cycles.size(), 3u);
    for (size_t index = 0; index < cycles.size(); ++index) {
        const Float64 sampleTime = 1000 + Float64(index) * kFrames;
        EXPECT_EQ(cycles[index].mIOCycleCounter, index + 1);
        EXPECT_EQ(cycles[index].mNominalIOBufferFrameSize, kFrames);
        // With zero sample 1000, cycle i is at 1000 + 480i. Its input time is that less 16 + 480,
        // and its output time is that plus 24 + 480.
        EXPECT_EQ(cycles[index].mInputTime.mSampleTime, sampleTime - 16 - kFrames);
        EXPECT_EQ(cycles[index].mOutputTime.mSampleTime, sampleTime + 24 + kFrames);
        // The zero timestamp never changes, so the nominal rate applies: 480i frames give
        // 10,000,000i ticks past the zero host time.
        EXPECT_EQ(cycles[index].mCurrentTime.mHostTime,
                  fDriver.fZeroHostTime + UInt64(index) * kFrames * 1'000'000'000ull / 48000);
    }
    // The callback runs exactly once per cycle.
    EXPECT_EQ(order.size(), cycles.size());
}

TEST_F(IORunnerCycles, OperationsThePlugInWillNotDoAreSkipped)
{
    fDriver.fZeroHostTime = DarwinClock::hostNow();
    // The plug-in agrees only to write-mix, so no read-input operation may appear.
    fDriver.fWillDo = {kAudioServerPlugInIOOperationWriteMix};
    IORunner runner(fDriver.Ref(), Configuration(), nullptr);
    ASSERT_EQ(runner.Start(), 0);
    RunCycles(runner, 2);
    runner.Stop();
    for (const std::string& call : fDriver.Calls()) {
        // "read" may appear only in the WillDo query, where it starts at offset 7, just past
        // "WillDo ".
        EXPECT_EQ(call.find("read"), call.rfind("WillDo read", 0) == 0 ? 7u : std::string::npos) << call;
    }
}

// A device whose audio stopped (the computer going to sleep) answers no timestamp: the cycles keep
// the pace of the last one instead of running at once, one after the other.
TEST_F(IORunnerCycles, CyclesKeepTheirPaceWhenTheDeviceHasNoTimestamp)
{
    fDriver.fZeroHostTime = DarwinClock::hostNow();
    fDriver.fZeroSampleTime = 1000;
    // After cycle 2 the device answers no host time. Later cycles must keep the 480-frame, 10 ms
    // spacing from the last timestamp instead of running back to back.
    fDriver.fNoTimeStampAfterCycle = 2;
    IORunner runner(fDriver.Ref(), Configuration(), nullptr);
    ASSERT_EQ(runner.Start(), 0);
    RunCycles(runner, 6);
    runner.Stop();
    const std::vector<AudioServerPlugInIOCycleInfo> cycles = fDriver.Cycles();
    ASSERT_GE(cycles.size(), 6u);
    for (size_t index = 0; index < cycles.size(); ++index) {
        EXPECT_EQ(cycles[index].mCurrentTime.mSampleTime, 1000 + Float64(index) * kFrames);
        EXPECT_EQ(cycles[index].mCurrentTime.mHostTime,
                  fDriver.fZeroHostTime + UInt64(index) * kFrames * 1'000'000'000ull / 48000)
            << index;
    }
}

// The device's audio starts again (after a wake) with a new time line: the next cycle follows it
// from its zero timestamp, instead of waiting until the new line reaches the old one's count.
TEST_F(IORunnerCycles, ANewTimeLineIsFollowedFromItsStart)
{
    fDriver.fZeroHostTime = DarwinClock::hostNow();
    fDriver.fZeroSampleTime = 100000;
    // After cycle 2 the device's line restarts at sample 0, 50 ms after the first zero host time.
    fDriver.fNewTimeLineAfterCycle = 2;
    fDriver.fNewZeroSampleTime = 0;
    fDriver.fNewZeroHostTime = fDriver.fZeroHostTime + 50'000'000;
    IORunner runner(fDriver.Ref(), Configuration(), nullptr);
    ASSERT_EQ(runner.Start(), 0);
    RunCycles(runner, 5);
    runner.Stop();
    const std::vector<AudioServerPlugInIOCycleInfo> cycles = fDriver.Cycles();
    ASSERT_GE(cycles.size(), 5u);
    // Cycle 1 still falls on the old line, at 100000 + 480.
    EXPECT_EQ(cycles[1].mCurrentTime.mSampleTime, 100000 + kFrames);
    for (size_t index = 2; index < cycles.size(); ++index) {
        const UInt64 step = index - 2;
        // From cycle 2 on, cycles count from the new line's zero: 0, 480, 960, and so on, at 10 ms
        // steps from the new zero host time.
        EXPECT_EQ(cycles[index].mCurrentTime.mSampleTime, Float64(step * kFrames)) << index;
        EXPECT_EQ(cycles[index].mCurrentTime.mHostTime,
                  fDriver.fNewZeroHostTime + step * kFrames * 1'000'000'000ull / 48000)
            << index;
    }
}

TEST_F(IORunnerCycles, GoneDeviceEndsTheCycles)
{
    fDriver.fZeroHostTime = DarwinClock::hostNow();
    // From cycle 3 on, the plug-in answers bad-object.
    fDriver.fGoneFromCycle = 3;
    IORunner runner(fDriver.Ref(), Configuration(), nullptr);
    ASSERT_EQ(runner.Start(), 0);
    RunCycles(runner, 10);
    EXPECT_TRUE(runner.EndedByPlugIn());
    // The failed cycle 3 is not counted, so the count stays at 2.
    EXPECT_EQ(runner.CycleCount(), 2u);
    const size_t calls = fDriver.Calls().size();
    fClock.advance(1s);
    // The thread has returned, so a further second on the clock produces no new calls. Stop still
    // sends the plug-in StopIO.
    EXPECT_EQ(fDriver.Calls().size(), calls) << "no cycle after the end";
    runner.Stop();
}

} // namespace
