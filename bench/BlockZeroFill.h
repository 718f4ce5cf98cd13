#pragma once

// The drivers' completion peer: the zero fill of one block's whole data area, the most a completion
// zeroes (it zeroes the bytes its output request carries). The mean of a thousand fills is reported
// as one iteration, so that the row pairs with the streaming case beside it (registered with
// UseManualTime and one iteration).

#include <KorvanDeviceIO.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

inline void blockZeroFill(benchmark::State& state)
{
    constexpr int kFills = 1000;
    std::vector<uint8_t> block(KorvanDeviceIO::kRequestDataSizeBytes, 1);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int fill = 0; fill < kFills; ++fill) {
            std::memset(block.data(), 0, block.size());
            benchmark::ClobberMemory();
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count() / kFills);
    }
}
