// compositor_memory: the memory one view of 800 × 600 points takes once its first frame has been
// drawn and completed, at scales 1 and 2, on a software device with and without unified memory, in
// MiB shown as seconds. Ours is measured in a fresh process: the growth of its data mappings (heap
// and anonymous mappings, every allocation above 64 KiB mapped on its own) from before the view is
// made to after its frame, less the copy of the shown frame that the platform's layer keeps in the
// place of a window server. A view of 8 × 8 points drawn first makes what a process makes once.
// The peer is the sizing of a view's stores and targets: the store of the viewport's size, twice as
// wide and twice as high on unified memory, within the largest texture, as CPU memory, the device's
// GPU copy of managed storage and the private store of the same length; the depth-stencil target (4
// bytes of depth and 1 of stencil a pixel) and the effect target (4 bytes a pixel) at the store's
// size. Goal: 1.0.

#include "BenchmarkReport.h"
#include "ViewOnScreen.h"

#include <MetalTesting/SystemDevice.h>
#include <QuartzCoreTesting/Layers.h>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr double kWidth = 800;
constexpr double kHeight = 600;
// The default device's families give textures of up to 16384 pixels a side.
constexpr unsigned long kLargestSide = 16384;
constexpr unsigned long kRowAlignment = 256;
constexpr unsigned long kDepthStencilBytes = 5;
constexpr unsigned long kColourBytes = 4;
constexpr double kMiB = 1 << 20;
// A view drawn first makes what a process makes once per device: threads, states, the shader
// library. Its few pixels are not all given back before the next view is drawn.
constexpr double kFirstSide = 8;
constexpr const char* kMeasureFlag = "--view-memory";

std::string gSelf;

struct Case
{
    const char* name;
    int scale;
    bool unifiedMemory;
};

const Case kCases[] = {{"1x", 1, false}, {"1x_unified", 1, true}, {"2x", 2, false}, {"2x_unified", 2, true}};

unsigned long roundUp(unsigned long value, unsigned long multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

// The process's data mappings, in bytes.
double dataBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmData:", 0) == 0) {
            return std::stod(line.substr(7)) * 1024;
        }
    }
    return 0;
}

// In this process: the bytes a view takes with its first frame drawn and completed.
double measureView(int scale, bool unifiedMemory)
{
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    mallopt(M_TRIM_THRESHOLD, 0);
    mallopt(M_TOP_PAD, 0);
    MetalTesting::DeviceConfiguration configuration;
    configuration.unifiedMemory = unifiedMemory;
    const MetalTesting::DefaultDevice device(configuration);
    const MetalTesting::ExecutorThreads oneThread(1);
    {
        NS::AutoreleasePool pool;
        ViewOnScreen first(kFirstSide, kFirstSide, scale);
        first.view().Inval();
        first.drawFrame();
    }
    NS::AutoreleasePool pool;
    const double before = dataBytes();
    ViewOnScreen screen(kWidth, kHeight, scale);
    screen.view().Inval();
    screen.drawFrame();
    const double growth = dataBytes() - before;
    const auto shown = QuartzCoreTesting::lastPresentedFrame(screen.layer());
    return growth - (shown ? static_cast<double>(shown->pixels.size()) : 0);
}

// The same in a fresh process; negative when it failed.
double viewBytes(const Case& test)
{
    const std::string command = gSelf + " " + kMeasureFlag + " " + std::to_string(test.scale) + " " +
                                (test.unifiedMemory ? "1" : "0");
    FILE* child = popen(command.c_str(), "r");
    double bytes = -1;
    if (child && std::fscanf(child, "%lf", &bytes) != 1) {
        bytes = -1;
    }
    if (child && pclose(child) != 0) {
        bytes = -1;
    }
    return bytes;
}

void memoryOurs(benchmark::State& state, const Case& test)
{
    const double bytes = viewBytes(test);
    if (bytes < 0) {
        state.SkipWithError("the measuring process failed");
    }
    for (auto _ : state) {
        state.SetIterationTime(bytes / kMiB);
    }
}

void memoryPeer(benchmark::State& state, const Case& test)
{
    const unsigned long doubling = test.unifiedMemory ? 2 : 1;
    const unsigned long width =
        std::min(static_cast<unsigned long>(kWidth) * test.scale * doubling, kLargestSide);
    const unsigned long height =
        std::min(static_cast<unsigned long>(kHeight) * test.scale * doubling, kLargestSide);
    const unsigned long store = roundUp(roundUp(width * 4, kRowAlignment) * height,
                                        static_cast<unsigned long>(sysconf(_SC_PAGESIZE)));
    const double bytes =
        static_cast<double>(3 * store + width * height * (kDepthStencilBytes + kColourBytes));
    for (auto _ : state) {
        state.SetIterationTime(bytes / kMiB);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == kMeasureFlag) {
        std::printf("%f\n", measureView(std::stoi(argv[2]), std::string(argv[3]) == "1"));
        return 0;
    }
    BenchmarkReport report(argc, argv);
    gSelf = argv[0];
    for (const Case& test : kCases) {
        benchmark::RegisterBenchmark((std::string("compositor_memory/ours/") + test.name).c_str(), memoryOurs,
                                     test)
            ->UseManualTime()
            ->Iterations(1);
        benchmark::RegisterBenchmark((std::string("compositor_memory/peer/") + test.name).c_str(), memoryPeer,
                                     test)
            ->UseManualTime()
            ->Iterations(1);
    }
    return report.run();
}
