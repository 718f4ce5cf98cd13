#include "MachineProbe.h"

#include <Darwin/RealTimeClass.h>

#include <algorithm>
#include <chrono>

namespace Demo {

namespace {

constexpr std::chrono::nanoseconds kMicroframe{125'000};

} // namespace

MachineProbe::MachineProbe() : fThread([this] { run(); }) {}

MachineProbe::~MachineProbe()
{
    stop();
}

MachinePunctuality MachineProbe::stop()
{
    fStopping.store(true, std::memory_order_relaxed);
    if (fThread.joinable()) {
        fThread.join();
    }
    return fPunctuality;
}

void MachineProbe::run()
{
    if (DarwinRealTime::forDriverThreads()) {
        DarwinRealTime::enter(DarwinRealTime::kHardwareLevel);
    }
    using Clock = std::chrono::steady_clock;
    Clock::time_point boundary = Clock::now() + kMicroframe;
    while (!fStopping.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_until(boundary);
        const Clock::duration lateness = Clock::now() - boundary;
        const auto latenessNs =
            uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(lateness).count());
        // The boundaries passed since the one it waited for, that one included; those more than a
        // microframe before now were late.
        const auto passed = uint64_t(1 + lateness / kMicroframe);
        fPunctuality.boundaries += passed;
        fPunctuality.lateBoundaries += passed - 1;
        fPunctuality.worstLatenessNs = std::max(fPunctuality.worstLatenessNs, latenessNs);
        boundary += kMicroframe * passed;
    }
}

} // namespace Demo
