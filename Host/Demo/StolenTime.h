#pragma once

// How long the host of a virtual machine took the run's CPUs away: the kernel's count of the time
// each CPU was ready to run and the host ran something else ("steal" in /proc/stat). A thread on a
// CPU taken away stops with it, whatever its priority; a probe on another CPU does not see it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>
#include <vector>

namespace Demo {

// The stolen time of each of `cpus` in a text of /proc/stat, in clock ticks; empty where a CPU's line
// is missing or short.
std::vector<uint64_t> StolenTicks(std::string_view stat, const std::vector<int>& cpus);

struct StolenTime
{
    // Whether the kernel keeps the count for every CPU the run may use.
    bool counted = false;
    uint64_t totalNs = 0;
    // The most time one CPU was taken away between two looks, which are kLookInterval apart: the host
    // gives a CPU back with the whole stretch counted at once.
    uint64_t longestNs = 0;
};

class StolenTimeWatch
{
public:
    static constexpr std::chrono::milliseconds kLookInterval{10};

    // Watches the CPUs this process may run on until stopped.
    StolenTimeWatch();
    ~StolenTimeWatch();
    StolenTimeWatch(const StolenTimeWatch&) = delete;
    StolenTimeWatch& operator=(const StolenTimeWatch&) = delete;

    StolenTime stop();

private:
    void run();
    // The CPUs' counts now; empty where the count is not kept.
    std::vector<uint64_t> look() const;

    std::vector<int> fCpus;
    uint64_t fNsPerTick;
    StolenTime fStolen;
    std::atomic<bool> fStopping{false};
    std::thread fThread;
};

} // namespace Demo
