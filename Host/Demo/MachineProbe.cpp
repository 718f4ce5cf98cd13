#include "MachineProbe.h"

#include "AllowedCpus.h"

#include <Darwin/Clock.h>
#include <Darwin/RealTimeClass.h>
#include <SimUSB/Bus.h>

#include <algorithm>
#include <chrono>

#include <pthread.h>
#include <sched.h>

namespace Demo {

namespace {

constexpr std::chrono::nanoseconds kMicroframe{125'000};
// A probe wakes this long after each of the bus's microframe boundaries: clear of the boundaries,
// where a driver that looks at the frame clock reads the counter in a window of microseconds that a
// probe's wake-up on its CPU would break on every try, and of the bus's own service, halfway
// through the microframe.
constexpr uint64_t kWakeAfterBoundaryNs = 31'000;

} // namespace

namespace {

uint64_t StalledWithin(const std::vector<Stall>& stalls, uint64_t from, uint64_t to)
{
    uint64_t taken = 0;
    auto stall = std::lower_bound(stalls.begin(), stalls.end(), from,
                                  [](const Stall& one, uint64_t time) { return one.to <= time; });
    for (; stall != stalls.end() && stall->from < to; ++stall) {
        taken += std::min(to, stall->to) - std::max(from, stall->from);
    }
    return taken;
}

} // namespace

uint64_t LongestStallWithin(const MachinePunctuality& machine, uint64_t from, uint64_t to)
{
    uint64_t longest = 0;
    for (const std::vector<Stall>& stalls : machine.stalls) {
        longest = std::max(longest, StalledWithin(stalls, from, to));
    }
    return longest;
}

CpuSet CpuSetOf(int cpu)
{
    return cpu >= 0 && cpu < 64 ? CpuSet(1) << cpu : kAnyCpu;
}

uint64_t LongestStallOn(const MachinePunctuality& machine, CpuSet cpus, uint64_t from, uint64_t to)
{
    CpuSet probed = 0;
    uint64_t longest = 0;
    for (size_t index = 0; index < machine.cpus.size() && index < machine.stalls.size(); ++index) {
        const CpuSet probe = CpuSetOf(machine.cpus[index]);
        if (probe != kAnyCpu && (probe & cpus) != 0) {
            probed |= probe;
            longest = std::max(longest, StalledWithin(machine.stalls[index], from, to));
        }
    }
    return (cpus & ~probed) != 0 ? LongestStallWithin(machine, from, to) : longest;
}

bool MachineHeldCpus(const MachinePunctuality& machine, CpuSet cpus, uint64_t from, uint64_t to,
                     uint64_t heldNs)
{
    return LongestStallOn(machine, cpus, from, to) + uint64_t(kMicroframe.count()) >= heldNs;
}

uint64_t LongestHold(const MachinePunctuality& machine)
{
    return std::max(machine.worstLatenessNs, machine.stolen.longestNs);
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
        machine.cpus.push_back(probe->cpu);
        machine.stalls.push_back(probe->stalls);
    }
    machine.stolen = fStolen.stop();
    return machine;
}

void MachineProbe::run(Probe& probe)
{
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(probe.cpu, &only);
    if (pthread_setaffinity_np(pthread_self(), sizeof(only), &only) != 0) {
        probe.cpu = -1;
    }
    if (DarwinRealTime::forDriverThreads()) {
        DarwinRealTime::enter(DarwinRealTime::kHardwareLevel);
    }
    const SimUSB::FrameClock& bus = SimUSB::Bus::shared().frameClock();
    uint64_t microframe = bus.microframeAt(DarwinClock::hostNow()) + 1;
    while (!fStopping.load(std::memory_order_relaxed)) {
        const uint64_t due = bus.microframeStart(microframe) + kWakeAfterBoundaryNs;
        DarwinClock::sleepUntil(due, "machine probe");
        const uint64_t woke = DarwinClock::hostNow();
        const uint64_t latenessNs = woke - std::min(woke, due);
        // The boundaries passed since the one it waited for, that one included; those more than a
        // microframe before now were late.
        const uint64_t passed = 1 + latenessNs / uint64_t(kMicroframe.count());
        probe.boundaries += passed;
        probe.lateBoundaries += passed - 1;
        probe.worstLatenessNs = std::max(probe.worstLatenessNs, latenessNs);
        if (passed > 1 && probe.stalls.size() < kStallsKept) {
            probe.stalls.push_back({due, woke});
        }
        microframe += passed;
    }
}

} // namespace Demo
