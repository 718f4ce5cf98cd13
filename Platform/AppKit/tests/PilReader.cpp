/*
 * Runs a short PIL script in a python3 child process against one file and returns what it printed,
 * giving an empty string when the pipe cannot be opened or python exits nonzero.
 */
#include "PilReader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace PilReader {

std::string temporaryPath(const std::string& name)
{
    // The process id keeps the paths of concurrent test processes apart.
    return std::string(testing::TempDir()) + std::to_string(getpid()) + "-" + name;
}

std::string run(const std::string& script, const std::string& file)
{
    const std::string command = std::string(DEBIAN_PYTHON3) +
                                " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); " +
                                script + "\" '" + file + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    return pclose(pipe) == 0 ? output : std::string();
}

} // namespace PilReader
