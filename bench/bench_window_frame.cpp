// window_frame: the gallery's window (550 x 325 points) on the main screen (scale 1) and on the 2x
// screen (scale 2), a frame of the whole window and a frame in which only the title label was
// invalidated, timed from the display link's tick to the end of displayLayer: on the renderer double
// (which draws on the CPU and presents the backing), against cairo drawing the same content on an
// image surface of the same pixels: the same rectangles, the same glyph runs through cairo-ft in the
// same font file and size, the same image, each clipped to its panes and to the invalid rectangle,
// then copying the frame once as the double presents it. Goals: 1.15 for the whole frame, 1.5 for
// the one-label frame.

#include "BenchmarkReport.h"

#include "GalleryPalette.h"
#include "GalleryResources.h"
#include "GalleryScript.h"
#include "GalleryWindow.h"

#include "UI/Region.h"

#include <AppKitTesting/Application.h>
#include <CGPlatform/Displays.h>
#include <CoreFoundationTesting/RunLoop.h>
#include <CoreVideoTesting/DisplayLinks.h>
#include <DarwinTesting/ManualClock.h>
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Gallery::GalleryWindow;
namespace Palette = Gallery::Palette;
using Pellix::Pane;
using Pellix::Rect;
using Pellix::RGBAColor;

enum class Frame
{
    kWhole,
    kOneLabel
};

// The rectangle a frame redraws, in the root view.
Rect invalidRect(const GalleryWindow& window, Frame frame)
{
    // The whole frame covers the window's full size in points from the root origin, while the
    // one-label frame maps the title's local rectangle into root-view points; both stay in points,
    // and the peer's cairo context scales them to pixels.
    return frame == Frame::kWhole
               ? Rect{{0, 0}, double(Gallery::kWindowWidth), double(Gallery::kWindowHeight)}
               : window.title()->rectToRootView(window.title()->GetLocalRect());
}

// The window of the scale on its screen, its first frame shown, on the manual clock.
class WindowOnScreen
{
public:
    // Resources are installed and the application reset before the window exists; the window gets
    // screen index scale - 1 (scale 1 is screen 0, scale 2 is screen 1), and its first frame is
    // shown on the manual clock so timing starts from an already drawn window.
    explicit WindowOnScreen(int scale)
    {
        Gallery::installResources();
        AppKitTesting::resetApplication();
        fWindow = std::make_unique<GalleryWindow>(size_t(scale - 1));
        Gallery::showNextFrame(fClock);
    }
    // The window goes first while the clock and links still exist, then the run loop is drained of
    // work the teardown queued, and only then is the application reset.
    ~WindowOnScreen()
    {
        fWindow.reset();
        CoreFoundationTesting::runUntilIdle();
        AppKitTesting::resetApplication();
    }
    WindowOnScreen(const WindowOnScreen&) = delete;
    WindowOnScreen& operator=(const WindowOnScreen&) = delete;

    GalleryWindow& window() { return *fWindow; }

private:
    DarwinTesting::ManualClock fClock;
    CoreVideoTesting::ManualLinks fLinks;
    std::unique_ptr<GalleryWindow> fWindow;
};

// Each iteration invalidates the root view or only the title, fires the display link of the
// window's screen, and runs the run loop until idle, so the tick, layout and displayLayer all
// finish inside the timed iteration.
void frameOurs(benchmark::State& state, Frame frame)
{
    const int scale = int(state.range(0));
    WindowOnScreen screen(scale);
    GalleryWindow& window = screen.window();
    // Uses the same index as the window's screen; at() throws if the machine reports fewer
    // displays than the scale asks for.
    const CGDirectDisplayID display = CGPlatform::displays().at(size_t(scale - 1)).id;
    for (auto _ : state) {
        if (frame == Frame::kWhole) {
            window.rootView().Inval();
        } else {
            window.title()->Inval();
        }
        CoreVideoTesting::fire(display);
        CoreFoundationTesting::runUntilIdle();
    }
    // A region still invalid after the last iteration means the ticks produced no drawing, so the
    // timings would not be frames.
    if (!window.rootView().getInvalRegion().IsEmpty()) {
        state.SkipWithError("the frame was not drawn");
    }
}

// The regular font's file through FreeType (for cairo) and HarfBuzz (for the glyph runs), made once
// for the process: cairo may keep the face in its caches after the last context lets go of it.
struct PeerFont
{
    // The HarfBuzz face is released right after the font is made from it and its units per em are
    // read; the font keeps what it needs, and the FreeType face stays open behind the cairo face.
    PeerFont()
    {
        const std::string file = Gallery::regularFontFile().string();
        FT_Library library = nullptr;
        FT_Init_FreeType(&library);
        FT_New_Face(library, file.c_str(), 0, &ftFace);
        cairoFace = cairo_ft_font_face_create_for_ft_face(ftFace, 0);
        hb_blob_t* blob = hb_blob_create_from_file(file.c_str());
        hb_face_t* face = hb_face_create(blob, 0);
        hbFont = hb_font_create(face);
        unitsPerEm = hb_face_get_upem(face);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }

    // The glyphs of the text at the size, left aligned in the rectangle with the ascent centred as
    // DrawString places it.
    std::vector<cairo_glyph_t> glyphs(const UString& text, double size, const Rect& rect) const
    {
        const std::string utf8 = text.utf8_str();
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_add_utf8(buffer, utf8.data(), int(utf8.size()), 0, int(utf8.size()));
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(hbFont, buffer, nullptr, 0);
        unsigned int count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
        // HarfBuzz positions are taken as font units and converted to points by size / units per
        // em.
        const double scale = size / unitsPerEm;
        const double ascent = double(ftFace->ascender) * scale;
        // With size 13, 2048 units per em and an ascender of 1900, ascent is about 12.06; a
        // rectangle at y 20 and height 20 gives floor(20 + 16.03) - 1 = 35.
        const double baseline = std::floor(rect.origin.y + (rect.height + ascent) * 0.5) - 1.0;
        double x = rect.origin.x;
        std::vector<cairo_glyph_t> shaped;
        for (unsigned int i = 0; i < count; ++i) {
            // After shaping, codepoint holds the glyph index; y_offset is subtracted because
            // HarfBuzz measures y upwards and cairo downwards.
            shaped.push_back({infos[i].codepoint, x + positions[i].x_offset * scale,
                              baseline - positions[i].y_offset * scale});
            x += positions[i].x_advance * scale;
        }
        hb_buffer_destroy(buffer);
        return shaped;
    }

    FT_Face ftFace = nullptr;
    cairo_font_face_t* cairoFace = nullptr;
    hb_font_t* hbFont = nullptr;
    unsigned int unitsPerEm = 1;
};

// Built on the first call and never destroyed, so every context shares one cairo face for the
// whole run.
const PeerFont& peerFont()
{
    static const PeerFont font;
    return font;
}

// A disjoint pair yields zero width or height rather than a negative one: {0,0,10,10} with
// {20,0,5,5} gives left 20 and right 10, so width 0; {0,0,10,10} with {5,5,10,10} gives {5,5,5,5}.
Rect intersection(const Rect& a, const Rect& b)
{
    const double left = std::max(a.origin.x, b.origin.x);
    const double top = std::max(a.origin.y, b.origin.y);
    const double right = std::min(a.origin.x + a.width, b.origin.x + b.width);
    const double bottom = std::min(a.origin.y + a.height, b.origin.y + b.height);
    return {{left, top}, std::max(0.0, right - left), std::max(0.0, bottom - top)};
}

// Rectangles that only touch give a zero-sized intersection and so count as not overlapping.
bool isEmpty(const Rect& r)
{
    return r.width <= 0 || r.height <= 0;
}

// One drawing operation of the window, in root-view points, with the clip its panes give it.
struct PeerItem
{
    enum Kind
    {
        kFill,
        kFrame,
        kText,
        kImage,
        kArrow
    };

    // lineWidth matters only to kFrame; size and glyphs only to kText; kImage ignores the colour
    // because its source is replaced by the image.
    PeerItem(Kind kind, const Rect& rect, const Rect& clip, const RGBAColor& color, double lineWidth = 0,
             double size = 0, std::vector<cairo_glyph_t> glyphs = {})
        : kind(kind), rect(rect), clip(clip), color(color), lineWidth(lineWidth), size(size),
          glyphs(std::move(glyphs))
    {}

    Kind kind;
    Rect rect;
    // The pane's rectangle intersected with every ancestor's clip, in root-view points.
    Rect clip;
    RGBAColor color;
    double lineWidth;
    double size;
    std::vector<cairo_glyph_t> glyphs;
};

// What the window's panes draw, read off the live tree.
class PeerScene
{
public:
    // The text edit fill is added after the tree, so it is painted last, on top; the image bytes
    // are copied into a member because a cairo surface made on data does not copy it, and that
    // vector must outlive the surface.
    explicit PeerScene(GalleryWindow& window)
    {
        collect(window.rootView().getRootPane(), invalidRect(window, Frame::kWhole));
        const Rect edit = window.textEditRect();
        fItems.emplace_back(PeerItem::kFill, edit, edit, Palette::kFace);
        const GoldenImages::Pixels pixels = Gallery::imagePixels();
        fImagePixels = pixels.bytes;
        fImage =
            cairo_image_surface_create_for_data(fImagePixels.data(), CAIRO_FORMAT_ARGB32, int(pixels.width),
                                                int(pixels.height), int(pixels.width * 4));
        fImageWidth = double(pixels.width);
    }
    // Runs before the members are destroyed, so the surface is gone before the pixel vector it
    // points into.
    ~PeerScene() { cairo_surface_destroy(fImage); }
    PeerScene(const PeerScene&) = delete;
    PeerScene& operator=(const PeerScene&) = delete;

    // Items whose clip misses the invalid rectangle are skipped outright; save and restore keep
    // the invalid clip from piling up across iterations on the same context.
    void draw(cairo_t* cairo, const Rect& invalid) const
    {
        cairo_save(cairo);
        cairo_rectangle(cairo, invalid.origin.x, invalid.origin.y, invalid.width, invalid.height);
        cairo_clip(cairo);
        for (const PeerItem& item : fItems) {
            if (!isEmpty(intersection(item.clip, invalid))) {
                drawItem(cairo, item);
            }
        }
        cairo_restore(cairo);
    }

private:
    // The caption's rectangle is local to its pane; its glyphs are shaped here, once, so timed
    // drawing includes no shaping.
    void text(const Gallery::Caption& caption, const Pane& pane, const Rect& clip)
    {
        const Rect rect = pane.rectToRootView(caption.rect);
        fItems.emplace_back(PeerItem::kText, rect, clip, caption.color, 0, double(caption.size),
                            peerFont().glyphs(caption.text, caption.size, rect));
    }

    // Hidden panes drop out together with their subtrees; the first cast that matches decides the
    // items, and panes of other types add nothing but are still descended into.
    void collect(const std::shared_ptr<Pane>& pane, const Rect& parentClip)
    {
        if (pane->isHidden()) {
            return;
        }
        const Rect rect = pane->rectToRootView(pane->GetLocalRect());
        const Rect clip = intersection(parentClip, rect);
        if (auto fill = std::dynamic_pointer_cast<Gallery::FillPane>(pane)) {
            fItems.emplace_back(PeerItem::kFill, rect, clip, fill->color());
        } else if (auto label = std::dynamic_pointer_cast<Gallery::LabelPane>(pane)) {
            // A label with a fully transparent fill adds only its text.
            if (label->fill().alpha > 0) {
                fItems.emplace_back(PeerItem::kFill, rect, clip, label->fill());
            }
            text(label->caption(), *label, clip);
        } else if (std::dynamic_pointer_cast<Gallery::ImagePane>(pane)) {
            fItems.emplace_back(PeerItem::kImage, rect, clip, Palette::kFace);
        } else if (auto box = std::dynamic_pointer_cast<Gallery::ToggleBox>(pane)) {
            fItems.emplace_back(PeerItem::kFill, rect, clip, Palette::kFace);
            fItems.emplace_back(PeerItem::kFrame, rect, clip, Palette::kFrame, 1);
            text(box->caption(), *box, clip);
        } else if (auto popup = std::dynamic_pointer_cast<Gallery::ChoicePopup>(pane)) {
            fItems.emplace_back(PeerItem::kFill, rect, clip, Palette::kFace);
            fItems.emplace_back(PeerItem::kFrame, rect, clip, Palette::kFrame, 1);
            text(popup->caption(), *popup, clip);
            fItems.emplace_back(PeerItem::kArrow, rect, clip, Palette::kInk);
        } else if (auto bar = std::dynamic_pointer_cast<Gallery::DrawnScrollBar>(pane)) {
            fItems.emplace_back(PeerItem::kFill, rect, clip, Palette::kTrack);
            const Rect thumb = bar->rectToRootView(bar->getThumbRect());
            if (!isEmpty(thumb)) {
                // A thumb at {10,40} of 12 by 60 becomes {12,42} of 8 by 56: two points in from
                // each side.
                const Rect inset{{thumb.origin.x + 2, thumb.origin.y + 2}, thumb.width - 4, thumb.height - 4};
                fItems.emplace_back(PeerItem::kFill, inset, clip, Palette::kThumb);
            }
        }
        // Children are collected after their parent and get its clip, so in drawing order they
        // paint over it and stay inside every ancestor.
        pane->IterateAllSubPanes([&](std::shared_ptr<Pane> child) { collect(child, clip); });
    }

    // Every item gets its own save, clip and restore, so its clip, transform and source never
    // carry into the next item.
    void drawItem(cairo_t* cairo, const PeerItem& item) const
    {
        cairo_save(cairo);
        cairo_rectangle(cairo, item.clip.origin.x, item.clip.origin.y, item.clip.width, item.clip.height);
        cairo_clip(cairo);
        cairo_set_source_rgba(cairo, item.color.red, item.color.green, item.color.blue, item.color.alpha);
        const Rect& r = item.rect;
        switch (item.kind) {
        case PeerItem::kFill:
            cairo_rectangle(cairo, r.origin.x, r.origin.y, r.width, r.height);
            cairo_fill(cairo);
            break;
        case PeerItem::kFrame:
            cairo_set_line_width(cairo, item.lineWidth);
            // The path is inset by half the line width because the stroke straddles it: width 1 on
            // x 10, w 100 strokes from 10 to 110.
            cairo_rectangle(cairo, r.origin.x + item.lineWidth / 2, r.origin.y + item.lineWidth / 2,
                            r.width - item.lineWidth, r.height - item.lineWidth);
            cairo_stroke(cairo);
            break;
        case PeerItem::kText:
            cairo_set_font_face(cairo, peerFont().cairoFace);
            cairo_set_font_size(cairo, item.size);
            cairo_show_glyphs(cairo, item.glyphs.data(), int(item.glyphs.size()));
            break;
        case PeerItem::kImage:
            cairo_translate(cairo, r.origin.x, r.origin.y);
            cairo_scale(cairo, r.width / fImageWidth, r.height / fImageWidth);
            // The source is set after the transform, so the image's origin lands on the
            // rectangle's origin; paint is limited by the item's clip.
            cairo_set_source_surface(cairo, fImage, 0, 0);
            cairo_paint(cairo);
            break;
        case PeerItem::kArrow: {
            // A triangle 8 points wide and 5 tall, centred 10 points in from the right edge: x
            // 100, w 120, y 50, h 20 gives (206,58), (214,58), (210,63).
            const double right = r.origin.x + r.width - 10;
            const double middle = r.origin.y + r.height / 2;
            cairo_move_to(cairo, right - 4, middle - 2);
            cairo_line_to(cairo, right + 4, middle - 2);
            cairo_line_to(cairo, right, middle + 3);
            cairo_close_path(cairo);
            cairo_fill(cairo);
            break;
        }
        }
        cairo_restore(cairo);
    }

    std::vector<PeerItem> fItems;
    std::vector<uint8_t> fImagePixels;
    cairo_surface_t* fImage = nullptr;
    double fImageWidth = 1;
};

// The window is shown at the same scale so the scene reads the same live tree; the surface is in
// pixels (scale 2 gives 1100 by 650), the context is scaled so items draw in points, and only
// drawing and the copy are timed.
void framePeer(benchmark::State& state, Frame frame)
{
    const int scale = int(state.range(0));
    WindowOnScreen screen(scale);
    const PeerScene scene(screen.window());
    const Rect invalid = invalidRect(screen.window(), frame);
    const int width = int(Gallery::kWindowWidth) * scale;
    const int height = int(Gallery::kWindowHeight) * scale;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cairo = cairo_create(surface);
    cairo_scale(cairo, scale, scale);
    std::vector<uint8_t> presented(size_t(cairo_image_surface_get_stride(surface)) * size_t(height));
    for (auto _ : state) {
        scene.draw(cairo, invalid);
        // Flushing finishes cairo's pending drawing before the surface's bytes are read for the
        // copy.
        cairo_surface_flush(surface);
        std::memcpy(presented.data(), cairo_image_surface_get_data(surface), presented.size());
        benchmark::DoNotOptimize(presented.data());
    }
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
}

} // namespace

// Arg(1) and Arg(2) arrive as state.range(0), the scale, and the captured Frame picks what each
// iteration invalidates.
BENCHMARK_CAPTURE(frameOurs, whole, Frame::kWhole)->Name("window_frame/ours/whole")->Arg(1)->Arg(2);
BENCHMARK_CAPTURE(framePeer, whole, Frame::kWhole)->Name("window_frame/peer/whole")->Arg(1)->Arg(2);
BENCHMARK_CAPTURE(frameOurs, one_label, Frame::kOneLabel)
    ->Name("window_frame/ours/one_label")
    ->Arg(1)
    ->Arg(2);
BENCHMARK_CAPTURE(framePeer, one_label, Frame::kOneLabel)
    ->Name("window_frame/peer/one_label")
    ->Arg(1)
    ->Arg(2);

TIDE_BENCHMARK_MAIN();
