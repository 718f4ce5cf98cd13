#include "ShapedRun.h"

#include <algorithm>
#include <string>

namespace CTPlatform {

namespace {

// A zero-width space: shaped as an ignorable character, with no advance and nothing drawn.
constexpr char16_t kNothing = u'\u200B';

// The C0 control characters other than the tab and the line breaks (line feed, line tabulation,
// form feed, carriage return) take no room and draw nothing, as the platform sets them.
bool showsAsNothing(char16_t unit)
{
    return unit < 0x20 && unit != u'\t' && !(unit >= u'\n' && unit <= u'\r');
}

std::u16string withControlsHidden(std::u16string_view text)
{
    std::u16string shown(text);
    std::replace_if(shown.begin(), shown.end(), showsAsNothing, kNothing);
    return shown;
}

} // namespace

ShapedRun::ShapedRun(const Font& font, std::u16string_view text)
    : fBuffer(hb_buffer_create()), fWidthBefore(text.size() + 1, 0)
{
    const std::u16string shown = withControlsHidden(text);
    hb_buffer_add_utf16(fBuffer, reinterpret_cast<const uint16_t*>(shown.data()),
                        static_cast<int>(shown.size()), 0, static_cast<int>(shown.size()));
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
