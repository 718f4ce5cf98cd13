#pragma once

// Standard output carries a benchmark binary's report and nothing else, so that a reader of its
// JSON reads JSON. Once a BenchmarkReport exists, whatever else the process writes there (the
// product's console lines, a peer's or a child process's chatter) goes to standard error instead.

#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>

#include <ostream>

class BenchmarkReport
{
public:
    // Reads the benchmark flags off the command line, then takes standard output for the report.
    BenchmarkReport(int argc, char** argv);
    BenchmarkReport(const BenchmarkReport&) = delete;
    BenchmarkReport& operator=(const BenchmarkReport&) = delete;

    // Runs the registered benchmarks the flags select; 1 when the command line held an argument that
    // is not a benchmark flag, else 0.
    int run();

private:
    bool fUnknownArgument;
    // The library's reporter for the format the flags ask for; the library keeps it.
    benchmark::BenchmarkReporter* fReporter;
    // The original standard output.
    __gnu_cxx::stdio_filebuf<char> fBuffer;
    std::ostream fStream;
};

// A main that runs the registered benchmarks, to be followed by a semicolon.
#define TIDE_BENCHMARK_MAIN()                                                                                \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        return BenchmarkReport(argc, argv).run();                                                            \
    }                                                                                                        \
    int main(int, char**)
