// scroll_viewport: scrolling a buffer's pixels in place and copying between buffers, against the
// physical limit, memmove and memcpy of the same bytes, on 1920 x 1080 and 3840 x 2160 pixel buffers
// with rows aligned to 256 bytes: a full-width vertical scroll by -64 and +64 rows, a horizontal
// scroll by 64 pixels, a diagonal (64, 64) and a half-width vertical scroll, and a whole-buffer copy.

#include "BenchmarkReport.h"

#include "UI/Metal/ScrollableBuffer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Distance of every scroll in kScrolls, in pixels, since the buffers are made at scale 1.
constexpr long kShift = 64;

// One scroll case: its offset in pixels, and whether the viewport covers only the left half of the
// buffer's width.
struct Scroll
{
    const char* name;
    double dx;
    double dy;
    bool halfWidth;
};

const Scroll kScrolls[] = {
    {"up", 0, -kShift, false},           {"down", 0, kShift, false},      {"horizontal", kShift, 0, false},
    {"diagonal", kShift, kShift, false}, {"half_width", 0, kShift, true},
};

// Makes a buffer at scale 1 with 256 as its third argument, and writes every byte before timing,
// so the loops work on memory already written.
std::unique_ptr<ScrollableBuffer> makeBuffer(double width, double height)
{
    auto buffer = std::make_unique<ScrollableBuffer>(CGSize{width, height}, 1.0, 256);
    std::memset(buffer->getPixels(), 0x5A, buffer->getSizeInBytes());
    return buffer;
}

// The bytes one iteration moves, times the iteration count.
void reportBytes(benchmark::State& state, std::size_t bytes)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void scrollOurs(benchmark::State& state, Scroll scroll, double width, double height)
{
    auto buffer = makeBuffer(width, height);
    const CGRect viewport{{0, 0}, {scroll.halfWidth ? width / 2 : width, height}};
    for (auto _ : state) {
        buffer->scroll_viewport(viewport, CGSize{scroll.dx, scroll.dy});
        benchmark::ClobberMemory();
    }
    // Counts only the pixels that survive the scroll: for "up" at 1920 x 1080 that is 1920 × 4 ×
    // (1080 − 64) = 7,802,880 bytes per iteration, and half that for half_width.
    reportBytes(state, std::size_t(viewport.size.width - std::abs(scroll.dx)) * 4 *
                           std::size_t(height - std::abs(scroll.dy)));
}

// The same bytes moved as directly as possible: one memmove of the rows that stay for a
// full-width vertical scroll, else one move or copy per row.
void scrollPeer(benchmark::State& state, Scroll scroll, double width, double height)
{
    auto buffer = makeBuffer(width, height);
    unsigned char* pixels = buffer->getPixels();
    const std::size_t stride = buffer->getBytesPerRow();
    const long rows = long(height) - long(std::abs(scroll.dy));
    const std::size_t rowBytes =
        std::size_t((scroll.halfWidth ? width / 2 : width) - std::abs(scroll.dx)) * 4;
    const std::size_t dx = std::size_t(std::abs(scroll.dx)) * 4;
    const long dy = long(scroll.dy);
    for (auto _ : state) {
        if (dx == 0 && !scroll.halfWidth) {
            // The span runs from the first kept row's start to the end of the last kept row's
            // pixels, so it leaves out the padding after that last row: (rows − 1) strides plus
            // one row's bytes.
            const std::size_t bytes = std::size_t(rows - 1) * stride + rowBytes;
            // Negative dy pulls rows up from |dy| rows below, while positive dy pushes them down;
            // memmove handles the overlap either way.
            if (dy < 0) {
                std::memmove(pixels, pixels + std::size_t(-dy) * stride, bytes);
            } else {
                std::memmove(pixels + std::size_t(dy) * stride, pixels, bytes);
            }
        } else if (dy == 0) {
            // A horizontal-only scroll slides each row right by dx bytes within itself: at 1920
            // wide, 7,424 bytes move by 256.
            for (long y = 0; y < rows; ++y) {
                unsigned char* row = pixels + std::size_t(y) * stride;
                std::memmove(row + dx, row, rowBytes);
            }
        } else {
            // Source and destination rows differ, so memcpy is enough. With positive dy the walk
            // goes bottom up, so no source row is overwritten before it is read; with negative dy
            // it goes top down.
            for (long i = 0; i < rows; ++i) {
                const long y = dy > 0 ? long(height) - 1 - i : i;
                unsigned char* row = pixels + std::size_t(y) * stride;
                std::memcpy(row + dx, row - dy * long(stride), rowBytes);
            }
        }
        benchmark::ClobberMemory();
    }
    // Reports the same byte count as the ours side, so the two rates compare directly.
    reportBytes(state, rowBytes * std::size_t(rows));
}

void copyOurs(benchmark::State& state, double width, double height)
{
    auto source = makeBuffer(width, height);
    auto destination = makeBuffer(width, height);
    const CGRect all{{0, 0}, {width, height}};
    for (auto _ : state) {
        destination->copy_viewport_from(*source, all);
        benchmark::ClobberMemory();
    }
    reportBytes(state, std::size_t(width * height * 4));
}

void copyPeer(benchmark::State& state, double width, double height)
{
    auto source = makeBuffer(width, height);
    auto destination = makeBuffer(width, height);
    // The source's stride serves both buffers, which were made with the same arguments. Each row
    // copies only width × 4 bytes and skips the padding.
    const std::size_t stride = source->getBytesPerRow();
    for (auto _ : state) {
        for (long y = 0; y < long(height); ++y) {
            std::memcpy(destination->getPixels() + std::size_t(y) * stride,
                        source->getPixels() + std::size_t(y) * stride, std::size_t(width) * 4);
        }
        benchmark::ClobberMemory();
    }
    reportBytes(state, std::size_t(width * height * 4));
}

} // namespace

int main(int argc, char** argv)
{
    BenchmarkReport report(argc, argv);
    // Each size gets all five scrolls on both sides plus the copy pair, with names such as
    // scroll_viewport/ours/up_1920x1080.
    const std::pair<double, double> sizes[] = {{1920, 1080}, {3840, 2160}};
    for (const auto& [width, height] : sizes) {
        const std::string size = "_" + std::to_string(int(width)) + "x" + std::to_string(int(height));
        for (const Scroll& scroll : kScrolls) {
            benchmark::RegisterBenchmark(("scroll_viewport/ours/" + std::string(scroll.name) + size).c_str(),
                                         scrollOurs, scroll, width, height);
            benchmark::RegisterBenchmark(("scroll_viewport/peer/" + std::string(scroll.name) + size).c_str(),
                                         scrollPeer, scroll, width, height);
        }
        benchmark::RegisterBenchmark(("scroll_viewport/ours/copy" + size).c_str(), copyOurs, width, height);
        benchmark::RegisterBenchmark(("scroll_viewport/peer/copy" + size).c_str(), copyPeer, width, height);
    }
    return report.run();
}
