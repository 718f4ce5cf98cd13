#pragma once

// The bus's word on each input packet of the device a run records: when it was due and when the bus
// wrote it into the driver's buffer. From it an IO cycle's read is judged: what the bus owed then,
// late, may be missing from the cycle's newest frames; nothing else may. It also keeps how late the
// simulated hardware ran.

#include "SpscRing.h"

#include <SimUSB/Bus.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

namespace Demo {

// How punctually the bus wrote the input packets.
struct BusPunctuality
{
    uint64_t packets = 0;
    // Written more than a microframe after they were due.
    uint64_t latePackets = 0;
    uint64_t worstLatenessNs = 0;
    // Packets the tap could not keep: its ring was full.
    uint64_t missed = 0;
};

class BusTap : public SimUSB::InputPacketObserver
{
public:
    // Watches `endpoint` of the device on `port` of the shared bus until destroyed.
    BusTap(uint8_t port, uint8_t endpoint);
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

private:
    struct Packet
    {
        uint64_t microframe;
        uint64_t due;
        uint64_t written;
        bool arrived;
    };

    void takeWritten();

    uint8_t fPort;
    uint8_t fEndpoint;
    SpscRing<Packet> fRing;
    std::atomic<uint64_t> fMissed{0};

    std::mutex fMutex;
    // Packets written, oldest first, from the newest written before the last read asked about on.
    std::deque<Packet> fWritten;
    // The due times of lost packets, oldest first, from those the last read could still be owed on.
    std::deque<uint64_t> fLost;
    BusPunctuality fPunctuality;
};

} // namespace Demo
