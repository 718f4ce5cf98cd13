#pragma once

// The load generator for a row's run: started before the run, with every core busy once it is built,
// and stopped after it. The generator stops by itself when this process ends, however it ends: it
// runs until its standard input, whose only write end this process holds, closes.

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

extern char** environ;

namespace E2E {

class BusyMachine
{
public:
    // Returns once every thread of the generator runs; `ready()` tells whether it does.
    BusyMachine()
    {
        int input[2] = {-1, -1};
        int output[2] = {-1, -1};
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
            std::perror("pipe2");
            return;
        }
        fInput = input[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        // Ordinary priority, whatever class the starting thread has.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSCHEDULER);
        posix_spawnattr_setschedpolicy(&attributes, SCHED_OTHER);
        const sched_param ordinary{};
        posix_spawnattr_setschedparam(&attributes, &ordinary);
        char program[] = TIDE_LOAD_GENERATOR;
        char* arguments[] = {program, nullptr};
        if (posix_spawn(&fPid, program, &actions, &attributes, arguments, environ) != 0) {
            fPid = -1;
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(output[1]);
        std::string line;
        char byte = 0;
        while (fPid > 0 && read(output[0], &byte, 1) == 1 && byte != '\n') {
            line += byte;
        }
        close(output[0]);
        fThreads = line.empty() ? 0 : std::stoi(line);
        fStarted = std::chrono::steady_clock::now();
    }

    ~BusyMachine() { stop(); }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

    bool ready() const { return fThreads > 0; }
    int threads() const { return fThreads; }

    // Whether the generator still runs: it has not ended before it was asked to.
    bool running() const { return fPid > 0 && waitpid(fPid, nullptr, WNOHANG) == 0; }

    // Ends the generator and prints what it took: true when it ended as asked.
    bool stop()
    {
        if (fInput >= 0) {
            close(fInput);
            fInput = -1;
        }
        if (fPid <= 0) {
            return false;
        }
        int status = 0;
        rusage usage{};
        const pid_t ended = wait4(fPid, &status, 0, &usage);
        fPid = -1;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - fStarted).count();
        const double cpu = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
                           double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
        std::printf("load: %d threads ran %.1f CPU seconds over %.1f s (%.2f cores busy)\n", fThreads, cpu,
                    seconds, cpu / seconds);
        return ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t fPid = -1;
    int fInput = -1;
    int fThreads = 0;
    std::chrono::steady_clock::time_point fStarted;
};

} // namespace E2E
