#include "MachineProbe.h"

#include <Darwin/Clock.h>
#include <Darwin/RealTimeClass.h>
#include <Darwin/Trace.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Demo {

namespace {

constexpr std::chrono::nanoseconds kMicroframe{125'000};

// In a trace, beside the bus thread's late wakes: each stall of a probe, from the boundary it waited
// for to its wake, with the CPU it woke on.
constexpr DarwinTrace::Kind kStalled{"machine held a probe up", "cpu", nullptr};

// The CPUs the process may run on.
std::vector<int> AllowedCpus()
{
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return {sched_getcpu()};
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

} // namespace

uint64_t LongestStallWithin(const MachinePunctuality& machine, uint64_t from, uint64_t to)
{
    uint64_t longest = 0;
    for (const std::vector<Stall>& stalls : machine.stalls) {
        uint64_t taken = 0;
        auto stall = std::lower_bound(stalls.begin(), stalls.end(), from,
                                      [](const Stall& one, uint64_t time) { return one.to <= time; });
        for (; stall != stalls.end() && stall->from < to; ++stall) {
            taken += std::min(to, stall->to) - std::max(from, stall->from);
        }
        longest = std::max(longest, taken);
    }
    return longest;
}

MachineProbe::MachineProbe()
{
    for (const int cpu : AllowedCpus()) {
        auto probe = std::make_unique<Probe>();
        probe->cpu = cpu;
        // Reserved before the probe runs: it never allocates on its real-time thread.
        probe->stalls.reserve(kStallsKept);
        fProbes.push_back(std::move(probe));
    }
    for (const std::unique_ptr<Probe>& probe : fProbes) {
        probe->thread = std::thread([this, &probe = *probe] { run(probe); });
    }
}

MachineProbe::~MachineProbe()
{
    stop();
}

MachinePunctuality MachineProbe::stop()
{
    fStopping.store(true, std::memory_order_relaxed);
    MachinePunctuality machine;
    for (const std::unique_ptr<Probe>& probe : fProbes) {
        if (probe->thread.joinable()) {
            probe->thread.join();
        }
        ++machine.probes;
        machine.boundaries += probe->boundaries;
        machine.lateBoundaries += probe->lateBoundaries;
        machine.worstLatenessNs = std::max(machine.worstLatenessNs, probe->worstLatenessNs);
        machine.stalls.push_back(probe->stalls);
    }
    return machine;
}

void MachineProbe::run(Probe& probe)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(probe.cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
    if (DarwinRealTime::forDriverThreads()) {
        DarwinRealTime::enter(DarwinRealTime::kHardwareLevel);
    }
    using Clock = std::chrono::steady_clock;
    // Nobody tells the condition: each wait ends at its time, as the bus's waits do when no transfer
    // comes meanwhile.
    std::mutex lock;
    std::condition_variable untold;
    std::unique_lock held(lock);
    Clock::time_point boundary = Clock::now() + kMicroframe;
    while (!fStopping.load(std::memory_order_relaxed)) {
        untold.wait_until(held, boundary, [] { return false; });
        const Clock::duration lateness = Clock::now() - boundary;
        const auto latenessNs =
            uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(lateness).count());
        // The boundaries passed since the one it waited for, that one included; those more than a
        // microframe before now were late.
        const auto passed = uint64_t(1 + lateness / kMicroframe);
        probe.boundaries += passed;
        probe.lateBoundaries += passed - 1;
        probe.worstLatenessNs = std::max(probe.worstLatenessNs, latenessNs);
        if (passed > 1) {
            const uint64_t woke = DarwinClock::hostNow();
            const Stall stall{woke - std::min(woke, latenessNs), woke};
            if (probe.stalls.size() < kStallsKept) {
                probe.stalls.push_back(stall);
            }
            if (DarwinTrace::recording()) {
                DarwinTrace::record(kStalled, stall.from, stall.to, sched_getcpu());
            }
        }
        boundary += kMicroframe * passed;
    }
}

} // namespace Demo
