#include <crt_externs.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The command line as the kernel holds it, NUL-separated.
std::vector<std::string> kernelCommandLine()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    for (size_t start = 0; start < bytes.size();) {
        const size_t end = bytes.find('\0', start);
        arguments.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

TEST(CrtExterns, TheWholeCommandLineAsTheProcessStarted)
{
    // The test harness has taken its own options out of main's argv by now; these still hold them.
    const int argc = *_NSGetArgc();
    char** const argv = *_NSGetArgv();
    ASSERT_NE(argv, nullptr);
    EXPECT_EQ(std::vector<std::string>(argv, argv + argc), kernelCommandLine());
    EXPECT_EQ(argv[argc], nullptr);
}

} // namespace
