#pragma once

#include <optional>
#include <string>

namespace CoreTextTesting {

// What HarfBuzz's command-line shaper makes of a text: the tests' oracle, computed in a process of
// its own rather than by the layer under test.
struct ToolShaping
{
    long long advanceUnits = 0; // the sum of the glyphs' advances, in font units
    int glyphs = 0;
};

// hb-shape's shaping, in the font file, of the text that `textArgument` gives it (a UTF-8 text in
// single quotes, or --unicodes=…); nothing when the command fails.
std::optional<ToolShaping> shapeWithTool(const std::string& fontFile, const std::string& textArgument);

} // namespace CoreTextTesting
