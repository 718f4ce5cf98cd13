#pragma once

#include "Font.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace CTPlatform {

// One HarfBuzz run over a piece of text (script and direction guessed), in points.
class ShapedRun
{
public:
    ShapedRun(const Font& font, std::u16string_view text);
    ShapedRun(const ShapedRun&) = delete;
    ShapedRun& operator=(const ShapedRun&) = delete;
    ~ShapedRun();

    CGFloat width() const { return fWidthBefore.back(); }
    // The advances of the clusters that start before unit `end`.
    CGFloat widthBefore(size_t end) const { return fWidthBefore[std::min(end, fWidthBefore.size() - 1)]; }

    unsigned glyphCount() const { return fGlyphCount; }
    const hb_glyph_info_t* glyphs() const { return fGlyphs; }
    const hb_glyph_position_t* positions() const { return fPositions; }

private:
    hb_buffer_t* fBuffer;
    unsigned fGlyphCount = 0;
    const hb_glyph_info_t* fGlyphs = nullptr;
    const hb_glyph_position_t* fPositions = nullptr;
    // Index i: the width of the clusters starting before unit i; one more entry than units.
    std::vector<CGFloat> fWidthBefore;
};

} // namespace CTPlatform
