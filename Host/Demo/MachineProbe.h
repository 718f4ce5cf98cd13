#pragma once

// How punctually the machine itself wakes a thread of the simulated bus's class: a thread beside the
// bus that asks for nothing but to wake at every microframe boundary. Where it wakes late too, the
// machine held the bus up (a busy host of a virtual machine, say); where only the bus was late, the
// simulation was.

#include <atomic>
#include <cstdint>
#include <thread>

namespace Demo {

struct MachinePunctuality
{
    // The microframe boundaries that passed while the probe ran.
    uint64_t boundaries = 0;
    // Those it woke more than a microframe after, as the bus serves a microframe's packet late when
    // it wakes that late: a stall of the thread makes every boundary within it late.
    uint64_t lateBoundaries = 0;
    uint64_t worstLatenessNs = 0;
};

class MachineProbe
{
public:
    // Starts waking at once, until destroyed or stopped.
    MachineProbe();
    ~MachineProbe();
    MachineProbe(const MachineProbe&) = delete;
    MachineProbe& operator=(const MachineProbe&) = delete;

    // Stops waking and tells how punctually it woke.
    MachinePunctuality stop();

private:
    void run();

    std::atomic<bool> fStopping{false};
    MachinePunctuality fPunctuality;
    std::thread fThread;
};

} // namespace Demo
