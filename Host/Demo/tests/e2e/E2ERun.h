#pragma once

// One demo run as a row streams it: in the row's own output folder, with its report printed and kept
// there, and its recording kept only when the run failed. A run that failed while the machine held a
// thread of the bus's class up, or took a CPU away, for longer than an IO cycle streams again, up to
// twice: the probe or the kernel's stolen-time count measured that the machine, not the chain,
// stopped the threads on it for that long.

#include <DemoRun.h>
#include <Judge.h>
#include <Report.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace E2E {

// Whether a failed run is to stream again: the machine's probe woke later, or the host took a CPU
// away for longer, than an IO cycle lasts.
inline bool StreamAgain(const Demo::RunResult& result)
{
    if (!Demo::MachineHeldUpTheRun(result)) {
        return false;
    }
    const uint64_t cycleNs = uint64_t(result.options.bufferFrames) * 1000000000u / result.options.rate;
    std::printf("The machine held a thread of the bus's class up for %.1f ms and took a CPU away for "
                "%.1f ms at once, over an IO cycle (%.1f ms): the run streams again\n",
                double(result.machine.worstLatenessNs) / 1e6, double(result.machine.stolen.longestNs) / 1e6,
                double(cycleNs) / 1e6);
    return true;
}

// What a row judges of a run beyond its verdict, before the report is written: it fails the run
// (`pass` and `reason`) where it finds a fault.
using RowJudgement = std::function<void(Demo::RunResult&)>;

// Streams `options` into its output folder and leaves the report there; again where the machine held
// up a run that failed.
inline Demo::RunResult Stream(const Demo::DemoOptions& options, const Demo::Scenario& scenario = {},
                              const RowJudgement& judge = {})
{
    constexpr int kMostRuns = 3;
    Demo::RunResult result;
    for (int run = 0; run < kMostRuns; ++run) {
        std::filesystem::remove_all(options.outputFolder);
        result = Demo::RunDemo(options, scenario);
        if (judge) {
            judge(result);
        }
        const std::string report = Demo::FormatReport(result);
        std::ofstream(options.outputFolder + "/report.txt") << report;
        std::printf("%s", report.c_str());
        if (run + 1 == kMostRuns || !StreamAgain(result)) {
            break;
        }
    }
    return result;
}

// Streams a row in its own output folder, its recording kept.
inline Demo::RunResult StreamRowKeepingRecording(const std::string& name, Demo::DemoOptions options,
                                                 const Demo::Scenario& scenario = {},
                                                 const RowJudgement& judge = {})
{
    options.outputFolder = testing::TempDir() + "e2e/" + name;
    return Stream(options, scenario, judge);
}

// The recording stays where the run failed, for a look at it.
inline void RemoveRecordingOfAPass(const Demo::RunResult& result)
{
    if (result.pass) {
        std::filesystem::remove(result.wavPath);
    }
}

inline Demo::RunResult StreamRow(const std::string& name, const Demo::DemoOptions& options,
                                 const Demo::Scenario& scenario = {})
{
    Demo::RunResult result = StreamRowKeepingRecording(name, options, scenario);
    RemoveRecordingOfAPass(result);
    return result;
}

} // namespace E2E
