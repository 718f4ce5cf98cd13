// Keeps every core this process may run on busy at ordinary priority until its standard input ends:
// one spinning thread per core. It writes the number of threads to standard output once all of them
// run. Whoever starts it holds the only write end of its standard input, so it stops with that
// process however the process ends.

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

int main()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) {
        std::perror("sched_getaffinity");
        return 1;
    }
    const int count = CPU_COUNT(&cores);

    std::atomic<bool> stop{false};
    std::atomic<int> running{0};
    std::atomic<uint64_t> sink{0};
    std::vector<std::thread> threads;
    for (int index = 0; index < count; ++index) {
        threads.emplace_back([&stop, &running, &sink, index] {
            running.fetch_add(1);
            uint64_t state = uint64_t(index) + 1;
            while (!stop.load(std::memory_order_relaxed)) {
                state = state * 6364136223846793005u + 1442695040888963407u;
            }
            sink.fetch_add(state);
        });
    }
    while (running.load() < count) {
        std::this_thread::yield();
    }
    const std::string ready = std::to_string(count) + "\n";
    if (write(STDOUT_FILENO, ready.data(), ready.size()) != ssize_t(ready.size())) {
        std::perror("write");
    }

    char byte = 0;
    ssize_t got = 0;
    do {
        got = read(STDIN_FILENO, &byte, 1);
    } while (got > 0 || (got < 0 && errno == EINTR));

    stop.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    return 0;
}
