// A run that gives up on the device, which the plug-in did not list in time while its driver was
// still starting, leaves the simulated system in order: no driver or plug-in thread is still at
// work on the device when the run returns, and the process then exits cleanly.

#include <DemoRun.h>

#include <KernelIOKitTesting/KernelExtensionLoading.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using KorvanInterface::Model;

// Processes, each with one run: a run that gave up on the device may leave it to the plug-in's
// list a while, where a later run of the same process would find it.
constexpr int kProcesses = 20;

// A child's exit codes: the run gave up on the device as asked, or found it all the same, which
// happens only where the machine held the run between plugging in and its one look for the device.
constexpr int kGaveUp = 0;
constexpr int kFoundTheDevice = 4;

// In a process of its own, whose exit runs the destructors of everything the run made.
void RunThatGivesUpOnTheDeviceThenExit()
{
    Demo::DemoOptions options;
    options.model = Model::Wrenlet;
    options.driver = Demo::DriverChoice::Kext;
    options.durationSeconds = 1;
    options.outputFolder = testing::TempDir() + "e2e/gives-up";
    Demo::Scenario scenario;
    // The wait ends at once: the driver starts on the device while the run gives up on it.
    scenario.deviceWaitSeconds = 0;
    const Demo::RunResult result = Demo::RunDemo(options, scenario);
    if (result.deviceAppeared) {
        std::exit(kFoundTheDevice);
    }
    // The driver may have claimed the device before that look, or not yet.
    if (result.reason != "No driver claimed the simulated Wrenlet." &&
        result.reason !=
            "The plug-in did not list the simulated Wrenlet in time; its kernel extension had claimed it.") {
        std::fprintf(stderr, "%s\n", result.reason.c_str());
        std::exit(2);
    }
    std::exit(KernelIOKitTesting::liveObjects("IOService") == 0 ? kGaveUp : 3);
}

TEST(E2EExit, ARunThatGivesUpOnTheDeviceLeavesNothingAtWorkOnItAndTheProcessExitsCleanly)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int gaveUp = 0;
    const auto exitedCleanly = [&](int status) {
        gaveUp += testing::ExitedWithCode(kGaveUp)(status) ? 1 : 0;
        return testing::ExitedWithCode(kGaveUp)(status) || testing::ExitedWithCode(kFoundTheDevice)(status);
    };
    for (int process = 0; process < kProcesses; ++process) {
        EXPECT_EXIT(RunThatGivesUpOnTheDeviceThenExit(), exitedCleanly, "") << "process " << process;
    }
    GTEST_FLAG_SET(death_test_style, style);
    EXPECT_GT(gaveUp, 0) << "no run gave up on the device";
}

} // namespace
