#pragma once

// How punctually the machine itself wakes threads of the simulated bus's class: threads beside the
// bus that ask for nothing but to wake at every microframe boundary, spread over the CPUs by the
// scheduler as the bus's own threads are. Where a probe wakes late too, the machine held the CPU it
// was on up (a busy host of a virtual machine takes a virtual CPU away for milliseconds at a time);
// where only the bus or an IO cycle was late, the simulation or the program was. Beside them, the
// kernel's count of the time the host took each CPU away tells a hold of a CPU no probe was on.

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
    // Per probe, its stalls of over a microframe, in time order (the first kStallsKept).
    std::vector<std::vector<Stall>> stalls;
    StolenTime stolen;
};

// The longest the machine held the run up, as a probe or the stolen-time count measured it.
uint64_t LongestHold(const MachinePunctuality& machine);

// The most host time the stalls of any one probe took from [from, to).
uint64_t LongestStallWithin(const MachinePunctuality& machine, uint64_t from, uint64_t to);

class MachineProbe
{
public:
    // Enough for a stall every 20 ms over an hour.
    static constexpr size_t kStallsKept = 180'000;

    // Starts `threads` probes waking at once, until destroyed or stopped.
    explicit MachineProbe(uint32_t threads);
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
        std::vector<Stall> stalls;
        std::thread thread;
    };

    void run(Probe& probe);

    std::atomic<bool> fStopping{false};
    std::vector<std::unique_ptr<Probe>> fProbes;
    StolenTimeWatch fStolen;
};

} // namespace Demo
