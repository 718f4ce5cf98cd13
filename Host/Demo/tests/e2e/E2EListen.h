#pragma once

// A row's run with its recording heard as a listener hears it (see ListenerCheck.h) before the
// recording of a pass is removed.

#include "E2ERun.h"

#include <Judge.h>
#include <ListenerCheck.h>

#include <sndfile.h>

#include <cstdio>
#include <string>
#include <vector>

namespace E2E {

// Channel 0 of a WAV file, or nothing where it cannot be read.
inline std::vector<float> SineChannel(const std::string& path)
{
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        std::printf("listener: %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return {};
    }
    std::vector<float> frames(size_t(4096) * size_t(info.channels));
    std::vector<float> sine;
    sf_count_t got = 0;
    while ((got = sf_readf_float(file, frames.data(), 4096)) > 0) {
        for (sf_count_t frame = 0; frame < got; ++frame) {
            sine.push_back(frames[size_t(frame) * size_t(info.channels)]);
        }
    }
    sf_close(file);
    return sine;
}

struct HeardRun
{
    Demo::RunResult result;
    DemoTesting::Heard heard;
};

enum class Listening
{
    // Where the verdict expects every played frame back once (see EveryFrameShouldComeBack).
    WhereEveryFrameShouldComeBack,
    Always,
};

// Streams a row and hears its recording: a click or a jump of phase fails the run where `listening`
// says it is to be clean. The recording stays where the run failed.
inline HeardRun StreamRowAndListen(const std::string& name, const Demo::DemoOptions& options,
                                   const Demo::Scenario& scenario, Listening listening)
{
    HeardRun run;
    run.result = StreamRowKeepingRecording(name, options, scenario, [&](Demo::RunResult& result) {
        run.heard = DemoTesting::Listen(SineChannel(result.wavPath), options.rate);
        const bool judged = listening == Listening::Always || Demo::EveryFrameShouldComeBack(result);
        if (judged && result.pass && (run.heard.clicks != 0 || run.heard.phaseJumps != 0)) {
            result.pass = false;
            result.reason = "a listener hears " + std::to_string(run.heard.clicks) + " clicks and " +
                            std::to_string(run.heard.phaseJumps) + " jumps of phase in channel 0's sine";
        }
        std::printf("listener: %llu clicks, %llu phase jumps in %llu blocks of 10 ms\n",
                    (unsigned long long)run.heard.clicks, (unsigned long long)run.heard.phaseJumps,
                    (unsigned long long)run.heard.blocks);
    });
    RemoveRecordingOfAPass(run.result);
    return run;
}

} // namespace E2E
