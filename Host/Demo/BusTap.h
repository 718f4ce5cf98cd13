#pragma once

// The bus's word on each input packet of the device a run records: when it was due and when the bus
// wrote it into the driver's buffer. From it an IO cycle's read is judged: what the bus owed then,
// late, may be missing from the cycle's newest frames; nothing else may. It also keeps how late the
// simulated hardware ran.

#include "MachineProbe.h"
#include "SpscRing.h"

#include <SimUSB/Bus.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace Demo {

// Input packets of consecutive microframes each written more than a microframe after it was due:
// from the first one's due time to when the last was written, the most one was late, and the CPUs
// the bus's thread wrote them and the packet before them on.
struct LateBusStretch
{
    uint64_t from;
    uint64_t to;
    uint64_t latenessNs;
    CpuSet cpus;
};

// How many of a run's late stretches the machine explains.
struct LateBusAttribution
{
    uint64_t stretches = 0;
    uint64_t machineHeld = 0;
};

// How punctually the bus wrote the input packets.
struct BusPunctuality
{
    uint64_t packets = 0;
    // Written more than a microframe after they were due.
    uint64_t latePackets = 0;
    uint64_t worstLatenessNs = 0;
    // Packets the tap could not keep: its ring was full.
    uint64_t missed = 0;
    // The first kMostLateStretches, in time order.
    std::vector<LateBusStretch> lateStretches;
};

// Microframes of the device's input or output for which no transfer was queued: a transfer whose first
// frame had begun when the driver queued it is refused, and the driver queues it later, its output
// as much later. How late the input transfer was queued, and how long the queueing thread waited on
// its CPU's run queue since it queued the transfer before: the machine held it up that long.
struct UnrequestedStretch
{
    bool output;
    uint64_t firstMicroframe;
    uint64_t endMicroframe;
    uint64_t latenessNs;
    uint64_t heldNs;
};

class BusTap : public SimUSB::InputPacketObserver
{
public:
    // Watches `endpoint` of the device on `port` of the shared bus until destroyed, and the queueing
    // on it and on `outputEndpoint`.
    BusTap(uint8_t port, uint8_t endpoint, uint8_t outputEndpoint);
    ~BusTap() override;
    BusTap(const BusTap&) = delete;
    BusTap& operator=(const BusTap&) = delete;

    // Bus thread.
    void packetWritten(uint8_t port, uint8_t endpoint, uint64_t microframe, uint64_t due, uint64_t written,
                       bool arrived) override;

    // Off the bus thread, for reads in time order: the packets due by host time `read` that the bus
    // had not written then (an on-time bus writes each packet when it is due), and those lost
    // shortly before, whose frames reach the plug-in only with the driver's repair once their
    // request completes.
    uint64_t owedPackets(uint64_t read);
    BusPunctuality punctuality();

    // The host's thread.
    void transferQueued(uint8_t port, uint8_t endpoint, uint64_t firstMicroframe, uint32_t microframes,
                        uint64_t due, uint64_t queued, bool taken) override;
    std::vector<UnrequestedStretch> unrequested();

private:
    struct Packet
    {
        uint64_t microframe;
        uint64_t due;
        uint64_t written;
        bool arrived;
        int cpu;
    };

    // An endpoint's queueing: the microframe after its last transfer taken, and the refused transfer
    // that left a stretch before the next one taken.
    struct Queueing
    {
        uint64_t nextMicroframe = 0;
        uint64_t runQueueWaitNs = 0;
        int thread = 0;
        bool refused = false;
        uint64_t latenessNs = 0;
        uint64_t heldNs = 0;
    };

    void takeWritten();
    void addLatePacket(const Packet& packet, uint64_t latenessNs);
    // Whether the input's `microframe` had a transfer queued for it, as far as known.
    bool Requested(uint64_t microframe);

    uint8_t fPort;
    uint8_t fEndpoint;
    uint8_t fOutputEndpoint;
    std::mutex fQueueMutex;
    Queueing fInput;
    Queueing fOutput;
    std::vector<UnrequestedStretch> fUnrequested;
    // Input stretches whose output has yet to show its own.
    int fOutputStretchesToCome = 0;
    SpscRing<Packet> fRing;
    std::atomic<uint64_t> fMissed{0};

    std::mutex fMutex;
    // Packets written, oldest first, from the newest written before the last read asked about on.
    std::deque<Packet> fWritten;
    // The due times of lost packets, oldest first, from those the last read could still be owed on.
    std::deque<uint64_t> fLost;
    BusPunctuality fPunctuality;
    // The microframe of the last late packet taken, and whether its stretch was kept; the CPU the last
    // packet taken was written on.
    uint64_t fLastLateMicroframe = 0;
    bool fLastLateKept = false;
    int fLastCpu = -1;
};

} // namespace Demo
