#pragma once

// How punctually the machine itself wakes threads of the simulated bus's class: threads beside the
// bus that ask for nothing but to wake at every microframe boundary, in the bus's class and at its
// level, waiting as the bus's threads wait (a timed wait on a condition, to an absolute time of the
// monotonic clock). The machine holds up one CPU at a time, for milliseconds: a virtual machine's
// host takes a virtual CPU away, and a kernel built without preemption finishes another program's
// system call or page fault before it switches to a real-time thread woken on that CPU. One probe
// sees only the stalls of the CPU it happens to run on, so there is a probe for every CPU the process
// may run on, bound to it: left to the scheduler, several gathered on one CPU and left others unwatched.
// Where a probe wakes late too, the machine held the CPU it was on up; where only the bus or an IO
// cycle was late, the simulation or the program was.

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
};

// The most host time the stalls of any one probe took from [from, to).
uint64_t LongestStallWithin(const MachinePunctuality& machine, uint64_t from, uint64_t to);

class MachineProbe
{
public:
    // Enough for a stall every 20 ms over an hour.
    static constexpr size_t kStallsKept = 180'000;

    // Starts a probe bound to each CPU the process may run on, until destroyed or stopped.
    MachineProbe();
    ~MachineProbe();
    MachineProbe(const MachineProbe&) = delete;
    MachineProbe& operator=(const MachineProbe&) = delete;

    // Stops waking and tells how punctually the probes woke.
    MachinePunctuality stop();

private:
    struct Probe
    {
        int cpu = 0;
        uint64_t boundaries = 0;
        uint64_t lateBoundaries = 0;
        uint64_t worstLatenessNs = 0;
        std::vector<Stall> stalls;
        std::thread thread;
    };

    void run(Probe& probe);

    std::atomic<bool> fStopping{false};
    std::vector<std::unique_ptr<Probe>> fProbes;
};

} // namespace Demo
