#include "BusTap.h"

#include "RunQueueWait.h"

#include <algorithm>

#include <sched.h>

namespace Demo {

namespace {

constexpr uint64_t kMicroframeNs = 125'000;
// Ten seconds of packets: the checks take them every few milliseconds while cycles run.
constexpr size_t kRingPackets = 80000;
// A lost packet's repair reaches the plug-in when the driver handles its request's completion: up to
// a request (160 microframes) and the completion's latency after the packet, with room for the
// driver's queue.
constexpr uint64_t kRepairNs = 40'000'000;
// Room for the stretches of a run; later ones are not kept.
constexpr size_t kMostUnrequested = 1024;
constexpr size_t kMostLateStretches = 4096;

} // namespace

BusTap::BusTap(uint8_t port, uint8_t endpoint, uint8_t outputEndpoint)
    : fPort(port), fEndpoint(endpoint), fOutputEndpoint(outputEndpoint), fRing(kRingPackets, [](Packet&) {})
{
    fUnrequested.reserve(kMostUnrequested);
    fPunctuality.lateStretches.reserve(kMostLateStretches);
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
    *slot = {microframe, due, written, arrived, sched_getcpu()};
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
        if (lateness > kMicroframeNs) {
            ++fPunctuality.latePackets;
            addLatePacket(*packet, lateness);
        }
        fLastCpu = packet->cpu;
        fPunctuality.worstLatenessNs = std::max(fPunctuality.worstLatenessNs, lateness);
        fRing.pop();
    }
}

void BusTap::addLatePacket(const Packet& packet, uint64_t latenessNs)
{
    std::vector<LateBusStretch>& stretches = fPunctuality.lateStretches;
    const bool continues = fLastLateKept && fLastLateMicroframe + 1 == packet.microframe;
    fLastLateMicroframe = packet.microframe;
    fLastLateKept = continues || stretches.size() < kMostLateStretches;
    if (continues) {
        LateBusStretch& stretch = stretches.back();
        stretch.to = std::max(stretch.to, packet.written);
        stretch.latenessNs = std::max(stretch.latenessNs, latenessNs);
        stretch.cpus |= CpuSetOf(packet.cpu);
    } else if (fLastLateKept) {
        stretches.push_back(
            {packet.due, packet.written, latenessNs, CpuSetOf(fLastCpu) | CpuSetOf(packet.cpu)});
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
    // microframe apart. No packet is owed for a microframe no transfer was queued for.
    uint64_t due = fWritten.front().due + kMicroframeNs;
    uint64_t microframe = fWritten.front().microframe + 1;
    uint64_t owed = 0;
    for (auto packet = fWritten.begin() + 1; packet != fWritten.end() && packet->due <= read; ++packet) {
        ++owed;
        due = packet->due + kMicroframeNs;
        microframe = packet->microframe + 1;
    }
    for (; due <= read && fWritten.back().due < due; due += kMicroframeNs, ++microframe) {
        owed += Requested(microframe) ? 1 : 0;
    }
    while (!fLost.empty() && fLost.front() + kRepairNs < read) {
        fLost.pop_front();
    }
    return owed +
           uint64_t(std::count_if(fLost.begin(), fLost.end(), [&](uint64_t due) { return due <= read; }));
}

void BusTap::transferQueued(uint8_t port, uint8_t endpoint, uint64_t firstMicroframe, uint32_t microframes,
                            uint64_t due, uint64_t queued, bool taken)
{
    if (port != fPort || (endpoint != fEndpoint && endpoint != fOutputEndpoint)) {
        return;
    }
    const bool output = endpoint == fOutputEndpoint;
    const uint64_t waited = output ? 0 : RunQueueWaitNs();
    const int thread = CurrentThread();
    std::lock_guard lock(fQueueMutex);
    Queueing& queueing = output ? fOutput : fInput;
    if (!taken) {
        if (!queueing.refused) {
            queueing.refused = true;
            queueing.latenessNs = queued - due;
            // Measured over the thread's own time since its last transfer; another thread's count
            // says nothing of it.
            queueing.heldNs = thread == queueing.thread ? waited - queueing.runQueueWaitNs : 0;
        }
        return;
    }
    // The output of a late input transfer goes as much later: its stretch has the input's cause.
    const bool afterAStretch = queueing.nextMicroframe != 0 && firstMicroframe > queueing.nextMicroframe;
    if (afterAStretch && (output ? fOutputStretchesToCome != 0 : queueing.refused) &&
        fUnrequested.size() < kMostUnrequested) {
        fOutputStretchesToCome += output ? -1 : 1;
        fUnrequested.push_back(
            {output, queueing.nextMicroframe, firstMicroframe, fInput.latenessNs, fInput.heldNs});
    }
    queueing.refused = false;
    queueing.nextMicroframe = firstMicroframe + microframes;
    queueing.runQueueWaitNs = waited;
    queueing.thread = thread;
}

std::vector<UnrequestedStretch> BusTap::unrequested()
{
    std::lock_guard lock(fQueueMutex);
    return fUnrequested;
}

bool BusTap::Requested(uint64_t microframe)
{
    std::lock_guard lock(fQueueMutex);
    if (fInput.refused && microframe >= fInput.nextMicroframe) {
        return false;
    }
    return std::none_of(fUnrequested.begin(), fUnrequested.end(), [&](const UnrequestedStretch& stretch) {
        return !stretch.output && stretch.firstMicroframe <= microframe && microframe < stretch.endMicroframe;
    });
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
