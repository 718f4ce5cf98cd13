/*
 * Lists, in ascending order, the CPU numbers this process's affinity mask allows.
 */
#include "AllowedCpus.h"

#include <sched.h>

namespace Demo {

std::vector<int> AllowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        // An empty list means the affinity query failed.
        return {};
    }
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

} // namespace Demo
