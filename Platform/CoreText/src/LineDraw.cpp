#include "Line.h"

#include <CGPlatform/Cairo.h>

#include <vector>

namespace {

using CTPlatform::Font;
using CTPlatform::ShapedRun;

// The run's glyphs placed from the origin in glyph space turned y down, as cairo sets them.
std::vector<cairo_glyph_t> placedGlyphs(const ShapedRun& run, const Font& font)
{
    std::vector<cairo_glyph_t> glyphs(run.glyphCount());
    int64_t pen = 0;
    for (unsigned i = 0; i < run.glyphCount(); ++i) {
        const hb_glyph_position_t& position = run.positions()[i];
        glyphs[i].index = run.glyphs()[i].codepoint;
        glyphs[i].x = static_cast<double>(pen + position.x_offset) * font.advanceScale();
        glyphs[i].y = -static_cast<double>(position.y_offset) * font.verticalScale();
        pen += position.x_advance;
    }
    return glyphs;
}

// Fixed here, never taken from the machine's settings: drawn advances equal measured widths and
// images are the same everywhere.
cairo_font_options_t* renderingOptions()
{
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    return options;
}

} // namespace

void CTLineDraw(CTLineRef line, CGContextRef context)
{
    const auto* object = CFPlatform::as<CTPlatform::Line>(line);
    if (!object || !object->run()) {
        return;
    }
    const Font& font = *object->style().font();
    const std::vector<cairo_glyph_t> glyphs = placedGlyphs(*object->run(), font);
    const CGAffineTransform text = CGContextGetTextMatrix(context);
    CGPlatform::drawWithCairo(context, object->style().color(), [&](cairo_t* cairo) {
        cairo_save(cairo);
        const cairo_matrix_t textMatrix{text.a, text.b, text.c, text.d, text.tx, text.ty};
        cairo_transform(cairo, &textMatrix);
        // Glyph space is y up; cairo sets glyphs y down.
        cairo_scale(cairo, 1, -1);
        cairo_set_font_face(cairo, font.drawingFace());
        const cairo_matrix_t fontMatrix{font.size() * font.matrix().a, 0, 0,
                                        font.size() * font.matrix().d, 0, 0};
        cairo_set_font_matrix(cairo, &fontMatrix);
        cairo_font_options_t* options = renderingOptions();
        cairo_set_font_options(cairo, options);
        cairo_font_options_destroy(options);
        cairo_show_glyphs(cairo, glyphs.data(), static_cast<int>(glyphs.size()));
        cairo_restore(cairo);
    });
}
