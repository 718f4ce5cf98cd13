#pragma once

// How punctually the machine itself wakes threads of the simulated bus's class: a thread on each CPU
// the run may use, held there, that asks for nothing but to wake once in every microframe of the
// bus. Where the probe on the CPU a late thread ran on woke late too, the machine held that CPU up (a
// busy host of a virtual machine takes a virtual CPU away for milliseconds at a time); where only
// the bus or an IO cycle was late, the simulation or the program was. Beside them, the kernel's
// count of the time the host took each CPU away.

#include "StolenTime.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace Demo {

// A stretch of host time over which a probe was held up: from the boundary it waited for to when it
// woke.
struct Stall
{
    uint64_t from;
    uint64_t to;
};

struct MachinePunctuality
{
    uint32_t probes = 0;
    // The microframe boundaries that passed while the probes ran, summed over them.
    uint64_t boundaries = 0;
    // Those a probe woke more than a microframe after, as the bus serves a microframe's packet late
    // when it wakes that late: a stall of the thread makes every boundary within it late.
    uint64_t lateBoundaries = 0;
    uint64_t worstLatenessNs = 0;
    // Per probe, the CPU it was held on (-1 where it could not be held there), and its stalls of over
    // a microframe, in time order (the first kStallsKept).
    std::vector<int> cpus;
    std::vector<std::vector<Stall>> stalls;
    StolenTime stolen;
};

// The longest the machine held the run up, as a probe or the stolen-time count measured it.
uint64_t LongestHold(const MachinePunctuality& machine);

// The most host time the stalls of any one probe took from [from, to).
uint64_t LongestStallWithin(const MachinePunctuality& machine, uint64_t from, uint64_t to);

// CPUs as bits: CPU n is bit n. A CPU this cannot hold (not known, or past 63) makes it kAnyCpu.
using CpuSet = uint64_t;
constexpr CpuSet kAnyCpu = ~CpuSet(0);
CpuSet CpuSetOf(int cpu);

// The most host time the stalls of one probe held on a CPU of `cpus` took from [from, to); of any
// probe where a CPU of them had no probe held on it.
uint64_t LongestStallOn(const MachinePunctuality& machine, CpuSet cpus, uint64_t from, uint64_t to);

// Whether the machine held a thread up for `heldNs` from [from, to), as the probe on a CPU the thread
// slept or ran on measured: a probe sees a hold from the first boundary within it, up to a microframe
// after its start. A thread whose wake-up was due on a CPU the machine held wakes when that CPU comes
// back, or on another one that takes it over.
bool MachineHeldCpus(const MachinePunctuality& machine, CpuSet cpus, uint64_t from, uint64_t to,
                     uint64_t heldNs);

class MachineProbe
{
public:
    // Enough for a stall every 20 ms over an hour.
    static constexpr size_t kStallsKept = 180'000;

    // Starts a probe on each CPU this process may run on, until destroyed or stopped.
    MachineProbe();
    ~MachineProbe();
    MachineProbe(const MachineProbe&) = delete;
    MachineProbe& operator=(const MachineProbe&) = delete;

    // Stops waking and tells how punctually the probes woke.
    MachinePunctuality stop();

private:
    struct Probe
    {
        uint64_t boundaries = 0;
        uint64_t lateBoundaries = 0;
        uint64_t worstLatenessNs = 0;
        int cpu = -1;
        std::vector<Stall> stalls;
        std::thread thread;
    };

    void run(Probe& probe);

    std::atomic<bool> fStopping{false};
    std::vector<std::unique_ptr<Probe>> fProbes;
    StolenTimeWatch fStolen;
};

} // namespace Demo
