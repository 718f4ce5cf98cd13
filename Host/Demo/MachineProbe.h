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
    uint64_t wakes = 0;
    // Woken more than a microframe after the boundary.
    uint64_t lateWakes = 0;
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
