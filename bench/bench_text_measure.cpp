// text_measure: the UI library's text layout measuring as the drawing context does (left aligned,
// line length 10000, SetText then Width) against HarfBuzz shaping the same text in the same font
// files and summing the advances. Labels of 20 characters, strings of 200 characters in two fonts
// by turns, and word wrap of a 1,000-character paragraph at 200 points against one shaping of it.

#include "BenchmarkReport.h"

#include "UI/TextLayout.h"

#include <CoreTextTesting/Fonts.h>
#include <benchmark/benchmark.h>
#include <hb.h>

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
        hb_buffer_clear_contents(fBuffer);
        hb_buffer_add_utf8(fBuffer, text.data(), int(text.size()), 0, int(text.size()));
        hb_buffer_guess_segment_properties(fBuffer);
        hb_shape(fFont, fBuffer, nullptr, 0);
        unsigned int count = 0;
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(fBuffer, &count);
        long long units = 0;
        for (unsigned int i = 0; i < count; ++i) {
            units += positions[i].x_advance;
        }
        return double(units) * size / fUnitsPerEm;
    }

private:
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

} // namespace

BENCHMARK_CAPTURE(measureOurs, labels, 100, 20, Pellix::kFontBoldLocalizable)
    ->Name("text_measure/ours/labels");
BENCHMARK_CAPTURE(measurePeer, labels, 100, 20, false)->Name("text_measure/peer/labels");
BENCHMARK_CAPTURE(measureOurs, long_two_fonts, 20, 200, Pellix::kFontBold)
    ->Name("text_measure/ours/long_two_fonts");
BENCHMARK_CAPTURE(measurePeer, long_two_fonts, 20, 200, true)->Name("text_measure/peer/long_two_fonts");
BENCHMARK(wrapOurs)->Name("text_measure/ours/wrap_paragraph");
BENCHMARK(wrapPeer)->Name("text_measure/peer/wrap_paragraph");

TIDE_BENCHMARK_MAIN();
