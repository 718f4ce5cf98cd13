/*
 * Reads the kernel's per-CPU steal counts from /proc/stat, taking the eighth number of each "cpuN"
 * line in clock ticks. StolenTimeWatch's constructor fixes the allowed CPUs and the nanoseconds
 * per tick, then starts a thread that looks every kLookInterval and adds each CPU's increase to
 * the total and to the longest. stop sets the flag, joins the thread and returns the tally; the
 * destructor calls it again. fStolen is written only by that thread and read after the join.
 */
#include "StolenTime.h"

#include "AllowedCpus.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>

namespace Demo {

namespace {

// Of a CPU's line: user, nice, system, idle, iowait, irq, softirq, then steal.
constexpr std::size_t kStealField = 7;

// Reads a number at the start of `text` after blanks, and moves past it.
bool TakeNumber(std::string_view& text, uint64_t& value)
{
    // Skips spaces only; a rest of nothing but blanks gives false.
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return false;
    }
    text.remove_prefix(start);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc()) {
        return false;
    }
    text.remove_prefix(std::size_t(end - text.data()));
    return true;
}

} // namespace

std::vector<uint64_t> StolenTicks(std::string_view stat, const std::vector<int>& cpus)
{
    std::map<int, uint64_t> stolen;
    while (!stat.empty()) {
        // A last line without a newline gets npos from find, which the min clamps to the text's
        // end.
        const std::size_t lineEnd = std::min(stat.find('\n'), stat.size());
        std::string_view line = stat.substr(0, lineEnd);
        stat.remove_prefix(std::min(lineEnd + 1, stat.size()));
        // "cpu" alone is the sum over the CPUs.
        if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') {
            continue;
        }
        // Leaves the CPU index first, e.g. "cpu3 10 0 5 ..." gives cpu 3.
        line.remove_prefix(3);
        uint64_t cpu = 0;
        if (!TakeNumber(line, cpu)) {
            continue;
        }
        uint64_t value = 0;
        std::size_t field = 0;
        // Reads up to eight numbers, so `value` ends as the eighth, the steal count; a line with
        // only seven ends with field 7 and is dropped.
        while (field <= kStealField && TakeNumber(line, value)) {
            ++field;
        }
        // The bound keeps the int conversion in range; a repeated CPU line overwrites the earlier
        // one.
        if (field > kStealField && cpu <= uint64_t(CPU_SETSIZE)) {
            stolen[int(cpu)] = value;
        }
    }
    std::vector<uint64_t> ticks;
    for (const int cpu : cpus) {
        const auto found = stolen.find(cpu);
        if (found == stolen.end()) {
            // One missing CPU empties the whole result, which run then treats as not counted.
            return {};
        }
        ticks.push_back(found->second);
    }
    return ticks;
}

// With 100 ticks per second a tick is 10,000,000 ns; max guards a sysconf result of -1 or 0.
StolenTimeWatch::StolenTimeWatch()
    : fCpus(AllowedCpus()), fNsPerTick(1'000'000'000u / uint64_t(std::max(1L, sysconf(_SC_CLK_TCK))))
{
    fThread = std::thread([this] { run(); });
}

StolenTimeWatch::~StolenTimeWatch()
{
    stop();
}

StolenTime StolenTimeWatch::stop()
{
    // Relaxed is enough, since the join orders the thread's writes to fStolen before the return.
    fStopping.store(true, std::memory_order_relaxed);
    // The guard makes the destructor's second stop return the same tally.
    if (fThread.joinable()) {
        fThread.join();
    }
    return fStolen;
}

std::vector<uint64_t> StolenTimeWatch::look() const
{
    const int file = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return {};
    }
    // The CPUs' lines come first; the rest of the file is not needed.
    char text[65536];
    // A CPU line cut off by the buffer ends short, and that CPU then counts as missing.
    const ssize_t length = read(file, text, sizeof text);
    close(file);
    if (length <= 0) {
        return {};
    }
    return StolenTicks(std::string_view(text, std::size_t(length)), fCpus);
}

void StolenTimeWatch::run()
{
    std::vector<uint64_t> previous = look();
    // With no allowed CPUs or a failed first look the thread ends at once and stop returns zeros.
    fStolen.counted = !fCpus.empty() && !previous.empty();
    if (!fStolen.counted) {
        return;
    }
    while (!fStopping.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(kLookInterval);
        const std::vector<uint64_t> now = look();
        // A failed look returns empty, so counting stops with counted false and the tallies so far
        // kept.
        if (now.size() != previous.size()) {
            fStolen.counted = false;
            return;
        }
        for (std::size_t index = 0; index < now.size(); ++index) {
            // A count that went backwards adds 0 instead of wrapping; 120 then 123 at 100 Hz adds
            // 30,000,000 ns.
            const uint64_t stolenNs = (now[index] - std::min(now[index], previous[index])) * fNsPerTick;
            fStolen.totalNs += stolenNs;
            fStolen.longestNs = std::max(fStolen.longestNs, stolenNs);
        }
        previous = now;
    }
}

} // namespace Demo
