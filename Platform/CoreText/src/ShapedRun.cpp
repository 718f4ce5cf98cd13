#include "ShapedRun.h"

namespace CTPlatform {

ShapedRun::ShapedRun(const Font& font, std::u16string_view text)
    : fBuffer(hb_buffer_create()), fWidthBefore(text.size() + 1, 0)
{
    hb_buffer_add_utf16(fBuffer, reinterpret_cast<const uint16_t*>(text.data()),
                        static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    hb_buffer_guess_segment_properties(fBuffer);
    hb_shape(font.shaper(), fBuffer, nullptr, 0);
    fGlyphs = hb_buffer_get_glyph_infos(fBuffer, &fGlyphCount);
    fPositions = hb_buffer_get_glyph_positions(fBuffer, nullptr);

    // Font units summed as integers per cluster, so a whole run's width is one scaling of the sum.
    std::vector<int64_t> unitAdvances(text.size(), 0);
    for (unsigned i = 0; i < fGlyphCount; ++i) {
        unitAdvances[fGlyphs[i].cluster] += fPositions[i].x_advance;
    }
    int64_t sum = 0;
    for (size_t unit = 0; unit < text.size(); ++unit) {
        sum += unitAdvances[unit];
        fWidthBefore[unit + 1] = static_cast<CGFloat>(sum) * font.advanceScale();
    }
}

ShapedRun::~ShapedRun()
{
    hb_buffer_destroy(fBuffer);
}

} // namespace CTPlatform
