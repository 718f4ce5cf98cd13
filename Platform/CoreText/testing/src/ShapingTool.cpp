/*
 * Runs the hb-shape command through a pipe and reads all of its JSON output. It sums every glyph's
 * x advance with a regular expression and counts the glyphs as it goes.
 */
#include "CoreTextTesting/ShapingTool.h"

#include <cstdio>
#include <regex>

namespace CoreTextTesting {

std::optional<ToolShaping> shapeWithTool(const std::string& fontFile, const std::string& textArgument)
{
    // textArgument goes to the shell as given, which is why callers wrap text in single quotes.
    const std::string command =
        "hb-shape --output-format=json --no-glyph-names " + fontFile + " " + textArgument;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return std::nullopt;
    }
    std::string output;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    // A nonzero exit status discards whatever output was read.
    if (pclose(pipe) != 0) {
        return std::nullopt;
    }
    // Each glyph's JSON entry has one "ax" field, so each match adds one glyph; negative advances
    // are accepted.
    const std::regex advance("\"ax\":(-?[0-9]+)");
    ToolShaping shaping;
    for (std::sregex_iterator it(output.begin(), output.end(), advance), end; it != end; ++it) {
        shaping.advanceUnits += std::stoll((*it)[1]);
        ++shaping.glyphs;
    }
    return shaping;
}

} // namespace CoreTextTesting
