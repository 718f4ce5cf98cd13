#include "BenchmarkReport.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace {

// True when an argument is not a benchmark flag.
bool parseFlags(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    return benchmark::ReportUnrecognizedArguments(argc, argv);
}

// A descriptor of the original standard output, which from now on is standard error for the rest of
// the process and for its children.
int moveStandardOutputAside()
{
    std::fflush(stdout);
    const int report = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (report < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        throw std::system_error(errno, std::generic_category(), "moving standard output aside");
    }
    return report;
}

} // namespace

// The reporter is made while standard output is still the report's, so that it colours its table
// only when the report goes to a terminal.
BenchmarkReport::BenchmarkReport(int argc, char** argv)
    : fUnknownArgument(parseFlags(argc, argv)), fReporter(benchmark::CreateDefaultDisplayReporter()),
      fBuffer(moveStandardOutputAside(), std::ios::out), fStream(&fBuffer)
{
    fReporter->SetOutputStream(&fStream);
}

int BenchmarkReport::run()
{
    if (fUnknownArgument) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks(fReporter);
    benchmark::Shutdown();
    fStream.flush();
    return 0;
}
