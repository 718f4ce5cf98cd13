#pragma once

// The lines both drivers log while a start of streaming takes its first frame snapshot. A start ends
// with its plan of first requests or its refusal; once output requests go, the snapshot loop logs its
// own tries, perhaps before a test looks, so a test counting the start's lines stops there.

#include <algorithm>
#include <string>
#include <vector>

inline std::vector<std::string> FirstStartLines(std::vector<std::string> lines)
{
    const auto end = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("first in req ", 0) == 0 || line.rfind("failed to read frame snapshot", 0) == 0;
    });
    lines.erase(end == lines.end() ? end : end + 1, lines.end());
    return lines;
}
