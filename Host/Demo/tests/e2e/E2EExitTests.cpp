// A run that gives up on the device, which the plug-in did not list in time while its driver was
// still starting, leaves the simulated system in order: no driver or plug-in thread is still at
// work on the device when the run returns, and the process then exits cleanly.

#include <DemoRun.h>

#include <KernelIOKitTesting/KernelExtensionLoading.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using KorvanInterface::Model;

constexpr int kRuns = 30;

// In a process of its own, whose exit runs the destructors of everything the runs made.
void RunsThatGiveUpOnTheDeviceThenExit()
{
    Demo::DemoOptions options;
    options.model = Model::Wrenlet;
    options.driver = Demo::DriverChoice::Kext;
    options.durationSeconds = 1;
    options.outputFolder = testing::TempDir() + "e2e/gives-up";
    Demo::Scenario scenario;
    // The wait ends at once: the driver starts on the device while the run gives up on it.
    scenario.deviceWaitSeconds = 0;
    for (int run = 0; run < kRuns; ++run) {
        const Demo::RunResult result = Demo::RunDemo(options, scenario);
        if (result.deviceAppeared || result.reason != "No driver claimed the simulated Wrenlet.") {
            std::exit(2);
        }
        if (KernelIOKitTesting::liveObjects("IOService") != 0) {
            std::exit(3);
        }
    }
    std::exit(0);
}

TEST(E2EExit, ARunThatGivesUpOnTheDeviceLeavesNothingAtWorkOnItAndTheProcessExitsCleanly)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunsThatGiveUpOnTheDeviceThenExit(), testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace
