#include "BusTap.h"

#include <algorithm>

namespace Demo {

namespace {

constexpr uint64_t kMicroframeNs = 125'000;
// Ten seconds of packets: the checks take them every few milliseconds while cycles run.
constexpr size_t kRingPackets = 80000;
// A lost packet's repair reaches the plug-in when the driver handles its request's completion: up to
// a request (160 microframes) and the completion's latency after the packet, with room for the
// driver's queue.
constexpr uint64_t kRepairNs = 40'000'000;

} // namespace

BusTap::BusTap(uint8_t port, uint8_t endpoint)
    : fPort(port), fEndpoint(endpoint), fRing(kRingPackets, [](Packet&) {})
{
    SimUSB::Bus::shared().setInputPacketObserver(this);
}

BusTap::~BusTap()
{
    SimUSB::Bus::shared().setInputPacketObserver(nullptr);
}

void BusTap::packetWritten(uint8_t port, uint8_t endpoint, uint64_t microframe, uint64_t due,
                           uint64_t written, bool arrived)
{
    if (port != fPort || endpoint != fEndpoint) {
        return;
    }
    Packet* slot = fRing.claim();
    if (slot == nullptr) {
        fMissed.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    *slot = {microframe, due, written, arrived};
    fRing.publish();
}

void BusTap::takeWritten()
{
    while (const Packet* packet = fRing.front()) {
        fWritten.push_back(*packet);
        if (!packet->arrived) {
            fLost.push_back(packet->due);
        }
        ++fPunctuality.packets;
        const uint64_t lateness = packet->written > packet->due ? packet->written - packet->due : 0;
        fPunctuality.latePackets += lateness > kMicroframeNs ? 1 : 0;
        fPunctuality.worstLatenessNs = std::max(fPunctuality.worstLatenessNs, lateness);
        fRing.pop();
    }
}

uint64_t BusTap::owedPackets(uint64_t read)
{
    std::lock_guard lock(fMutex);
    takeWritten();
    // The newest packet written by then; the ones before it are no longer asked about.
    auto after = std::find_if(fWritten.begin(), fWritten.end(),
                              [&](const Packet& packet) { return packet.written > read; });
    if (after == fWritten.begin()) {
        return 0;
    }
    fWritten.erase(fWritten.begin(), after - 1);
    // The packets after it that were due by then, written since or not even now: they fall due a
    // microframe apart.
    uint64_t due = fWritten.front().due + kMicroframeNs;
    uint64_t owed = 0;
    for (auto packet = fWritten.begin() + 1; packet != fWritten.end() && packet->due <= read; ++packet) {
        ++owed;
        due = packet->due + kMicroframeNs;
    }
    for (; due <= read && fWritten.back().due < due; due += kMicroframeNs) {
        ++owed;
    }
    while (!fLost.empty() && fLost.front() + kRepairNs < read) {
        fLost.pop_front();
    }
    return owed +
           uint64_t(std::count_if(fLost.begin(), fLost.end(), [&](uint64_t due) { return due <= read; }));
}

BusPunctuality BusTap::punctuality()
{
    std::lock_guard lock(fMutex);
    takeWritten();
    BusPunctuality punctuality = fPunctuality;
    punctuality.missed = fMissed.load(std::memory_order_relaxed);
    return punctuality;
}

} // namespace Demo
