// text_measure: the UI library's text layout measuring as the drawing context does (left aligned,
// line length 10000, SetText then Width) against HarfBuzz shaping the same text in the same font
// files and summing the advances. Labels of 20 characters, strings of 200 characters in two fonts
// by turns, and word wrap of a 1,000-character paragraph at 200 points against one shaping of it.
// The draw_labels row draws the 100 labels with DrawString on a flipped scratch context, at scales
// 1 and 2, against cairo_show_glyphs of the same glyphs, shaped beforehand, on the same memory.

#include "BenchmarkReport.h"

#include "UI/DrawingContext.h"
#include "UI/Metal/ScrollableBuffer.h"
#include "UI/ScratchDrawingContext.h"
#include "UI/TextLayout.h"

#include <CoreTextTesting/Fonts.h>
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kFontFolder = "/usr/share/fonts/truetype/dejavu/";
// FontID 0 has no localised name here and falls back to DejaVu Sans; FontID 4 is DejaVu Sans Bold.
const char* const kRegularFile = "DejaVuSans.ttf";
const char* const kBoldFile = "DejaVuSans-Bold.ttf";
constexpr double kSize = 10;

void pinFonts()
{
    CoreTextTesting::pinFontFiles({kFontFolder + kRegularFile, kFontFolder + kBoldFile});
}

// Words of 2 to 9 letters from a fixed sequence, joined by single spaces and cut to `length`.
std::string wordsOfLength(size_t length, uint32_t seed)
{
    std::string text;
    uint32_t state = seed * 2654435761u + 1;
    while (text.size() < length) {
        state = state * 1664525u + 1013904223u;
        const size_t letters = 2 + (state >> 28) % 8;
        for (size_t i = 0; i < letters; ++i) {
            state = state * 1664525u + 1013904223u;
            text += char((i == 0 && state >> 31 ? 'A' : 'a') + (state >> 24) % 26);
        }
        text += ' ';
    }
    text.resize(length);
    return text;
}

std::vector<std::string> texts(size_t count, size_t length)
{
    std::vector<std::string> made;
    for (size_t i = 0; i < count; ++i) {
        made.push_back(wordsOfLength(length, uint32_t(i)));
    }
    return made;
}

// A HarfBuzz font of a DejaVu file at its own units; advances are scaled to points when summed.
class ShapingFont
{
public:
    explicit ShapingFont(const char* file)
    {
        hb_blob_t* blob = hb_blob_create_from_file((kFontFolder + file).c_str());
        hb_face_t* face = hb_face_create(blob, 0);
        fFont = hb_font_create(face);
        fUnitsPerEm = hb_face_get_upem(face);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }
    ~ShapingFont()
    {
        hb_font_destroy(fFont);
        hb_buffer_destroy(fBuffer);
    }
    ShapingFont(const ShapingFont&) = delete;
    ShapingFont& operator=(const ShapingFont&) = delete;

    double width(const std::string& text, double size)
    {
        shape(text);
        unsigned int count = 0;
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(fBuffer, &count);
        long long units = 0;
        for (unsigned int i = 0; i < count; ++i) {
            units += positions[i].x_advance;
        }
        return double(units) * size / fUnitsPerEm;
    }

    // The shaped glyphs of the text at the size, the pen starting at (x, baseline), y down.
    std::vector<cairo_glyph_t> glyphs(const std::string& text, double size, double x, double baseline)
    {
        shape(text);
        unsigned int count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(fBuffer, &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(fBuffer, &count);
        const double scale = size / fUnitsPerEm;
        std::vector<cairo_glyph_t> shaped;
        for (unsigned int i = 0; i < count; ++i) {
            shaped.push_back({infos[i].codepoint, x + positions[i].x_offset * scale,
                              baseline - positions[i].y_offset * scale});
            x += positions[i].x_advance * scale;
        }
        return shaped;
    }

private:
    void shape(const std::string& text)
    {
        hb_buffer_clear_contents(fBuffer);
        hb_buffer_add_utf8(fBuffer, text.data(), int(text.size()), 0, int(text.size()));
        hb_buffer_guess_segment_properties(fBuffer);
        hb_shape(fFont, fBuffer, nullptr, 0);
    }

    hb_font_t* fFont = nullptr;
    hb_buffer_t* fBuffer = hb_buffer_create();
    unsigned int fUnitsPerEm = 0;
};

std::vector<UString> asUStrings(const std::vector<std::string>& texts)
{
    std::vector<UString> made;
    for (const std::string& text : texts) {
        made.emplace_back(text, UString::kUTF8);
    }
    return made;
}

// A layout set up as the drawing context's for measuring strings.
std::unique_ptr<Pellix::TextLayout> measuringLayout()
{
    pinFonts();
    std::unique_ptr<Pellix::TextLayout> layout(Pellix::TextLayout::Create());
    layout->SetFont(Pellix::kFontBoldLocalizable, unsigned(kSize));
    layout->SetAlignment(Pellix::kTextAlignLeft);
    layout->SetLineLength(10000);
    return layout;
}

// Measures each text, by turns in FontID 0 and `otherFont`.
void measureOurs(benchmark::State& state, size_t count, size_t length, Pellix::FontID otherFont)
{
    const std::vector<UString> strings = asUStrings(texts(count, length));
    const std::unique_ptr<Pellix::TextLayout> layout = measuringLayout();
    for (auto _ : state) {
        for (size_t i = 0; i < strings.size(); ++i) {
            layout->SetFontFamily(i % 2 ? otherFont : Pellix::kFontBoldLocalizable);
            layout->SetText(strings[i]);
            benchmark::DoNotOptimize(layout->Width());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * strings.size()));
}

void measurePeer(benchmark::State& state, size_t count, size_t length, bool alternate)
{
    const std::vector<std::string> strings = texts(count, length);
    ShapingFont regular(kRegularFile);
    ShapingFont bold(kBoldFile);
    for (auto _ : state) {
        for (size_t i = 0; i < strings.size(); ++i) {
            ShapingFont& font = alternate && i % 2 ? bold : regular;
            benchmark::DoNotOptimize(font.width(strings[i], kSize));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * strings.size()));
}

const std::string& paragraph()
{
    static const std::string text = wordsOfLength(1000, 7);
    return text;
}

void wrapOurs(benchmark::State& state)
{
    const UString text(paragraph(), UString::kUTF8);
    const std::unique_ptr<Pellix::TextLayout> layout = measuringLayout();
    layout->SetWrap(Pellix::kTextWrapWord);
    layout->SetLineLength(200);
    for (auto _ : state) {
        layout->SetText(text);
        benchmark::DoNotOptimize(layout->Height());
    }
}

void wrapPeer(benchmark::State& state)
{
    ShapingFont regular(kRegularFile);
    for (auto _ : state) {
        benchmark::DoNotOptimize(regular.width(paragraph(), kSize));
    }
}

// The labels' cells: 4 columns of 150 points by 25 rows of 12 points.
constexpr double kCellWidth = 150;
constexpr double kCellHeight = 12;
constexpr int kColumns = 4;

Pellix::Rect labelCell(size_t i)
{
    return {{double(i % kColumns) * kCellWidth, double(i / kColumns) * kCellHeight}, kCellWidth, kCellHeight};
}

// A flipped scratch context at a scale over a buffer holding the label cells, and a cairo context
// over the same memory mapping points to the same pixels.
class LabelTarget
{
public:
    explicit LabelTarget(double scale)
        : fBuffer(std::make_shared<ScrollableBuffer>(CGSizeMake(kColumns * kCellWidth, 25 * kCellHeight),
                                                     scale, 64)),
          fSpace(CGColorSpaceCreateDeviceRGB()), fContext(fBuffer, true, fSpace, scale),
          fSurface(cairo_image_surface_create_for_data(
              fBuffer->getPixels(), CAIRO_FORMAT_ARGB32, int(fBuffer->getPixelWidth()),
              int(fBuffer->getPixelHeight()), int(fBuffer->getBytesPerRow()))),
          fCairo(cairo_create(fSurface))
    {
        cairo_scale(fCairo, scale, scale);
    }
    ~LabelTarget()
    {
        cairo_destroy(fCairo);
        cairo_surface_destroy(fSurface);
        CGColorSpaceRelease(fSpace);
    }
    LabelTarget(const LabelTarget&) = delete;
    LabelTarget& operator=(const LabelTarget&) = delete;

    Pellix::DrawingContext& context() { return fContext; }
    cairo_t* cairo() const { return fCairo; }

private:
    std::shared_ptr<ScrollableBuffer> fBuffer;
    CGColorSpaceRef fSpace;
    Pellix::ScratchDrawingContext fContext;
    cairo_surface_t* fSurface;
    cairo_t* fCairo;
};

void drawLabelsOurs(benchmark::State& state)
{
    pinFonts();
    const std::vector<UString> labels = asUStrings(texts(100, 20));
    LabelTarget target(double(state.range(0)));
    target.context().SetupFont(Pellix::kFontBoldLocalizable, unsigned(kSize), {0, 0, 0, 1});
    for (auto _ : state) {
        for (size_t i = 0; i < labels.size(); ++i) {
            target.context().DrawString(labels[i], labelCell(i), Pellix::kTextAlignLeft);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * labels.size()));
}

// The regular DejaVu file as a cairo font face, made once for the process: cairo may keep the face
// in its caches after the last context lets go of it.
cairo_font_face_t* regularCairoFace()
{
    static cairo_font_face_t* const face = [] {
        FT_Library library = nullptr;
        FT_Face file = nullptr;
        FT_Init_FreeType(&library);
        FT_New_Face(library, (kFontFolder + kRegularFile).c_str(), 0, &file);
        return cairo_ft_font_face_create_for_ft_face(file, 0);
    }();
    return face;
}

// Selects the regular face at the size with the rendering options CoreText fixes.
void selectRegularFont(cairo_t* cairo, double size)
{
    cairo_set_font_face(cairo, regularCairoFace());
    cairo_set_font_size(cairo, size);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cairo, options);
    cairo_font_options_destroy(options);
}

void drawLabelsPeer(benchmark::State& state)
{
    // Each label's baseline where DrawString puts it: the ascent centred in the cell.
    const double ascent = measuringLayout()->GetAscent();
    ShapingFont regular(kRegularFile);
    std::vector<std::vector<cairo_glyph_t>> labels;
    const std::vector<std::string> strings = texts(100, 20);
    for (size_t i = 0; i < strings.size(); ++i) {
        const Pellix::Rect cell = labelCell(i);
        const double baseline = std::floor(cell.origin.y + (cell.height + ascent) * 0.5) - 1.0;
        labels.push_back(regular.glyphs(strings[i], kSize, cell.origin.x, baseline));
    }
    LabelTarget target(double(state.range(0)));
    selectRegularFont(target.cairo(), kSize);
    cairo_set_source_rgba(target.cairo(), 0, 0, 0, 1);
    for (auto _ : state) {
        for (const std::vector<cairo_glyph_t>& glyphs : labels) {
            cairo_show_glyphs(target.cairo(), glyphs.data(), int(glyphs.size()));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * labels.size()));
}

} // namespace

BENCHMARK_CAPTURE(measureOurs, labels, 100, 20, Pellix::kFontBoldLocalizable)
    ->Name("text_measure/ours/labels");
BENCHMARK_CAPTURE(measurePeer, labels, 100, 20, false)->Name("text_measure/peer/labels");
BENCHMARK_CAPTURE(measureOurs, long_two_fonts, 20, 200, Pellix::kFontBold)
    ->Name("text_measure/ours/long_two_fonts");
BENCHMARK_CAPTURE(measurePeer, long_two_fonts, 20, 200, true)->Name("text_measure/peer/long_two_fonts");
BENCHMARK(wrapOurs)->Name("text_measure/ours/wrap_paragraph");
BENCHMARK(wrapPeer)->Name("text_measure/peer/wrap_paragraph");
BENCHMARK(drawLabelsOurs)->Name("text_measure/ours/draw_labels")->Arg(1)->Arg(2);
BENCHMARK(drawLabelsPeer)->Name("text_measure/peer/draw_labels")->Arg(1)->Arg(2);

TIDE_BENCHMARK_MAIN();
