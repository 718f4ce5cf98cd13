#pragma once

// The streaming benchmarks' iterations. A driver may refuse a start when its first frame snapshot
// misses on a loaded machine; a benchmark asks for it again after a pause, as the plug-in's clients
// do (DarwinTesting::startedWithin), and a measurement whose stream never started ends its case with
// an error instead of a figure.

#include <benchmark/benchmark.h>

#include <optional>

// Times each iteration by the seconds `measure` gives, or ends the case when it gives none.
template <typename Measure>
void timeStreamingIterations(benchmark::State& state, Measure&& measure)
{
    for (auto _ : state) {
        const std::optional<double> seconds = measure();
        if (!seconds) {
            state.SkipWithError("the driver refused every start of the stream");
            return;
        }
        state.SetIterationTime(*seconds);
    }
}
