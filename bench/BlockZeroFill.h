#pragma once

// The drivers' completion peer: the zero fill every completion does of its output block's whole data
// area. The blocks are taken in the output ring's order, as the driver takes them, so each fill finds
// its block as long untouched as a completion does. The mean of a thousand fills is reported as one
// iteration, so that the row pairs with the streaming case beside it (registered with UseManualTime
// and one iteration).

#include <KorvanDeviceIO.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

inline void blockZeroFill(benchmark::State& state)
{
    using namespace KorvanDeviceIO;
    constexpr size_t kFills = 1000;
    constexpr size_t kDataOffset = offsetof(USBRequestBlock, fBuffer);
    std::vector<uint8_t> ring(kRequestRingSizeBytes, 1);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t fill = 0; fill < kFills; ++fill) {
            uint8_t* data = ring.data() + RequestBlockOffset(fill % kRequestBlockCount) + kDataOffset;
            std::memset(data, 0, kRequestDataSizeBytes);
            benchmark::ClobberMemory();
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count() / kFills);
    }
}
