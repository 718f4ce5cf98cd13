// compositor_frame: one frame of a view of 800 × 600 points at scale 2, on one executor thread of the
// software GPU, from drawInMetalLayer:forView: to its completion, with nothing dirty. The view shows
// a grid of 11 × 5 cells over an opaque backing: 50 textured panes (15 of them translucent at alpha
// 0.7), 5 gradient panes, the second row under a rectangle clip and three panes of the fourth row in
// a container whose contents are blurred by 4 points. The peer is pixman composing the same frame
// into an image of the drawable's size: the backing OVER the part no opaque pane covers, each pane's
// pixels OVER at its alpha, the gradients as linear gradients, the clipped row within a clip region
// and the blurred panes into an image of their container that two separable-convolution composites
// blur before it goes OVER the frame. Goal: 1.5.
//
// compositor_frame_invalid: the same frame with the top tenth of the view (800 × 60 points) invalid,
// the backing and the panes there redrawn first; the peer fills the same pixels of its images before
// composing. Printed without a goal; both rows give the frame time in milliseconds.

#include "BenchmarkReport.h"
#include "PixmanConvolution.h"
#include "ViewOnScreen.h"

#include "UI/DrawingContext.h"
#include "UI/GPUImageFilterMac.h"
#include "UI/Metal/PaneLayers.h"
#include "UI/Pane.h"
#include "UI/PaneDerivedFrom.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using Pellix::Pane;
using Pellix::Rect;
using Pellix::RGBAColor;

constexpr double kWidth = 800;
constexpr double kHeight = 600;
constexpr int kScale = 2;
constexpr int kFrameWidth = static_cast<int>(kWidth) * kScale;
constexpr int kFrameHeight = static_cast<int>(kHeight) * kScale;
constexpr int kColumns = 11;
constexpr int kRows = 5;
constexpr double kCellWidth = 72;
constexpr double kCellHeight = 120;
constexpr double kGridLeft = 4;
constexpr double kInset = 2;
constexpr int kGradientColumn = 5;
constexpr int kClippedRow = 1;
constexpr int kBlurredRow = 3;
constexpr int kBlurredColumns = 3;
constexpr double kBlurRadius = 4;
constexpr float kTranslucentAlpha = 0.7f;
// The clipped row's clip, in the view.
const Rect kClip{{100, kClippedRow* kCellHeight + 10}, 600, 100};
const Rect kInvalid{{0, 0}, kWidth, kHeight / 10};
const RGBAColor kBackground{0.93, 0.93, 0.9, 1};
const RGBAColor kNoFill{0, 0, 0, 0};

enum class Kind
{
    Texture,
    Translucent,
    Gradient,
};

// Where a cell's pane lies, in which container, and what it shows.
struct Cell
{
    Kind kind;
    Rect rect; // in the view
    RGBAColor fill;
    bool clipped;
    bool blurred;
};

std::vector<Cell> cells()
{
    std::vector<Cell> cells;
    int textured = 0;
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            Kind kind = Kind::Gradient;
            if (column != kGradientColumn) {
                kind = textured++ % 10 < 3 ? Kind::Translucent : Kind::Texture;
            }
            const Rect rect{{kGridLeft + column * kCellWidth + kInset, row * kCellHeight + kInset},
                            kCellWidth - 2 * kInset,
                            kCellHeight - 2 * kInset};
            const RGBAColor fill{0.1 + 0.08 * column, 0.2 + 0.15 * row, 0.5, 1};
            cells.push_back(
                {kind, rect, fill, row == kClippedRow, row == kBlurredRow && column < kBlurredColumns});
        }
    }
    return cells;
}

// The rectangles of the clipped row's and the blurred panes' containers, in the view.
Rect clippedContainer()
{
    return {{0, kClippedRow * kCellHeight}, kWidth, kCellHeight};
}
Rect blurredContainer()
{
    return {{kGridLeft, kBlurredRow * kCellHeight}, kBlurredColumns * kCellWidth, kCellHeight};
}

Rect relativeTo(const Rect& rect, const Rect& container)
{
    return {
        {rect.origin.x - container.origin.x, rect.origin.y - container.origin.y}, rect.width, rect.height};
}

// Fills its rect with one colour; without a colour it draws nothing.
class FilledPane : public Pellix::PaneDerivedFrom<FilledPane, Pane>
{
public:
    explicit FilledPane(const RGBAColor& fill) : fFill(fill) {}

    void DoDraw(Pellix::DrawingContext& context, const Pellix::Region&) override
    {
        if (fFill.alpha > 0) {
            context.FillRect(GetLocalRect(), fFill);
        }
    }

    void clipTo(const Rect& rect)
    {
        auto mask = std::make_shared<StencilLayer>();
        mask->init(shared_from_this());
        mask->setStencil(rect);
        fStencilLayers.push_back(mask);
    }

    void blurContents(double radius, const Pellix::PlatformViewBackingProperties& properties)
    {
        auto blur = std::make_shared<Pellix::GPU::GaussianBlur>();
        blur->setRadius(radius);
        auto layer = std::make_shared<FilterLayer>();
        layer->init(shared_from_this());
        layer->setFilter(blur, FilterLayer::kFilterContents);
        layer->updateBackingProperties(properties);
        fFilterLayer = layer;
    }

private:
    RGBAColor fFill;
};

std::shared_ptr<FilledPane> addPane(Pane& parent, const Rect& rect, const RGBAColor& fill)
{
    auto pane = std::make_shared<FilledPane>(fill);
    pane->SetRect(rect);
    parent.addPane(pane);
    return pane;
}

// The view of the frame, drawn once whole.
class FrameView
{
public:
    FrameView() : fScreen(kWidth, kHeight, kScale)
    {
        Pellix::View& view = fScreen.view();
        Pane& root = *view.getRootPane();
        addPane(root, view.GetLocalRect(), kBackground);
        auto clipped = addPane(root, clippedContainer(), kNoFill);
        auto blurred = addPane(root, blurredContainer(), kNoFill);
        for (const Cell& cell : cells()) {
            Pane* parent = cell.clipped ? clipped.get() : cell.blurred ? blurred.get() : &root;
            const Rect container = cell.clipped   ? clippedContainer()
                                   : cell.blurred ? blurredContainer()
                                                  : Rect{{0, 0}, 0, 0};
            // A gradient pane draws nothing itself: its layer shows the gradient.
            const bool gradient = cell.kind == Kind::Gradient;
            auto pane = addPane(*parent, relativeTo(cell.rect, container), gradient ? kNoFill : cell.fill);
            if (gradient) {
                pane->setWantsGradientLayer(true);
                pane->getGradientLayer()->setGradient({cell.fill, {0.9, 0.9, 0.2, 1}, true});
                continue;
            }
            pane->setIsOpaque(cell.kind == Kind::Texture);
            pane->SetAlpha(cell.kind == Kind::Translucent ? kTranslucentAlpha : 1.0f);
            pane->setWantsTextureLayer(true);
            fTextured.push_back(pane);
        }
        clipped->clipTo(relativeTo(kClip, clippedContainer()));
        blurred->blurContents(kBlurRadius, view.getBackingProperties());
        view.Inval();
        fScreen.drawFrame();
    }

    // Marks the top tenth invalid in the backing and in the texture layers.
    void invalidateTenth()
    {
        fScreen.view().InvalRect(kInvalid);
        for (const std::shared_ptr<FilledPane>& pane : fTextured) {
            pane->getTextureLayer()->InvalRect(kInvalid);
        }
    }

    void draw() { fScreen.drawFrame(); }

private:
    ViewOnScreen fScreen;
    std::vector<std::shared_ptr<FilledPane>> fTextured;
};

struct PixelRect
{
    int x;
    int y;
    int width;
    int height;
};

PixelRect inPixels(const Rect& rect)
{
    return {static_cast<int>(std::lround(rect.origin.x * kScale)),
            static_cast<int>(std::lround(rect.origin.y * kScale)),
            static_cast<int>(std::lround(rect.width * kScale)),
            static_cast<int>(std::lround(rect.height * kScale))};
}

uint32_t premultipliedPixel(const RGBAColor& colour)
{
    const auto channel = [&colour](double value) {
        return static_cast<uint32_t>(std::lround(value * colour.alpha * 255));
    };
    return channel(1) << 24 | channel(colour.red) << 16 | channel(colour.green) << 8 | channel(colour.blue);
}

pixman_color_t wide(const RGBAColor& colour)
{
    const auto channel = [](double value) { return static_cast<uint16_t>(std::lround(value * 0xffff)); };
    return {channel(colour.red), channel(colour.green), channel(colour.blue), channel(colour.alpha)};
}

// An a8r8g8b8 image that owns its pixels.
class Image
{
public:
    Image(int width, int height)
        : fPixels(static_cast<size_t>(width) * static_cast<size_t>(height)),
          fImage(pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, fPixels.data(), width * 4))
    {}
    ~Image() { pixman_image_unref(fImage); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    pixman_image_t* get() const { return fImage; }
    void fill(const PixelRect& rect, uint32_t pixel)
    {
        pixman_fill(fPixels.data(), pixman_image_get_stride(fImage) / 4, 32, rect.x, rect.y, rect.width,
                    rect.height, pixel);
    }

private:
    std::vector<uint32_t> fPixels;
    pixman_image_t* fImage;
};

// One pane as pixman draws it: its source, its alpha as a solid mask, and where it goes.
struct PeerPane
{
    std::unique_ptr<Image> pixels;
    pixman_image_t* gradient = nullptr;
    pixman_image_t* mask = nullptr;
    PixelRect place;
    Cell cell;

    pixman_image_t* source() const { return gradient ? gradient : pixels->get(); }
};

constexpr PixelRect kWholeFrame{0, 0, kFrameWidth, kFrameHeight};

// The frame's images, made once; draw() composes the frame.
class PeerFrame
{
public:
    PeerFrame()
        : fFrame(kFrameWidth, kFrameHeight), fBacking(kFrameWidth, kFrameHeight),
          fPasses(PixmanConvolution::separablePasses(kBlurRadius * kScale))
    {
        const PixelRect blurred = inPixels(blurredContainer());
        for (std::unique_ptr<Image>& image : fBlurred) {
            image = std::make_unique<Image>(blurred.width, blurred.height);
        }
        fBacking.fill(kWholeFrame, premultipliedPixel(kBackground));
        const pixman_color_t alpha{0, 0, 0, static_cast<uint16_t>(std::lround(kTranslucentAlpha * 0xffff))};
        fAlpha = pixman_image_create_solid_fill(&alpha);
        pixman_region32_init_rect(&fUncovered, 0, 0, kFrameWidth, kFrameHeight);
        for (const Cell& cell : cells()) {
            PeerPane pane{nullptr, nullptr, nullptr, inPixels(cell.rect), cell};
            if (cell.kind == Kind::Gradient) {
                const pixman_gradient_stop_t stops[] = {{0, wide(cell.fill)},
                                                        {pixman_int_to_fixed(1), wide({0.9, 0.9, 0.2, 1})}};
                const pixman_point_fixed_t top{0, 0};
                const pixman_point_fixed_t bottom{0, pixman_int_to_fixed(pane.place.height)};
                pane.gradient = pixman_image_create_linear_gradient(&top, &bottom, stops, 2);
            } else {
                pane.pixels = std::make_unique<Image>(pane.place.width, pane.place.height);
                pane.pixels->fill({0, 0, pane.place.width, pane.place.height}, premultipliedPixel(cell.fill));
                pane.mask = cell.kind == Kind::Translucent ? fAlpha : nullptr;
            }
            if (cell.kind == Kind::Texture && !cell.blurred) {
                const PixelRect covered =
                    cell.clipped ? intersection(pane.place, inPixels(kClip)) : pane.place;
                subtract(fUncovered, covered);
            }
            fPanes.push_back(std::move(pane));
        }
        pixman_region32_init_rect(&fClip, inPixels(kClip).x, inPixels(kClip).y, inPixels(kClip).width,
                                  inPixels(kClip).height);
        for (size_t pass = 0; pass < fPasses.size(); ++pass) {
            PixmanConvolution::setPass(fBlurred[pass]->get(), fPasses[pass]);
        }
    }
    ~PeerFrame()
    {
        for (const PeerPane& pane : fPanes) {
            if (pane.gradient) {
                pixman_image_unref(pane.gradient);
            }
        }
        pixman_image_unref(fAlpha);
        pixman_region32_fini(&fUncovered);
        pixman_region32_fini(&fClip);
    }
    PeerFrame(const PeerFrame&) = delete;
    PeerFrame& operator=(const PeerFrame&) = delete;

    // Fills the top tenth again in the backing and in the panes' pixels there.
    void invalidateTenth()
    {
        const PixelRect invalid = inPixels(kInvalid);
        fBacking.fill(invalid, premultipliedPixel(kBackground));
        for (PeerPane& pane : fPanes) {
            const PixelRect part = intersection(pane.place, invalid);
            if (pane.pixels && part.width > 0 && part.height > 0) {
                pane.pixels->fill({part.x - pane.place.x, part.y - pane.place.y, part.width, part.height},
                                  premultipliedPixel(pane.cell.fill));
            }
        }
    }

    void draw()
    {
        pixman_image_t* frame = fFrame.get();
        fFrame.fill(kWholeFrame, 0);
        pixman_image_set_clip_region32(frame, &fUncovered);
        composite(fBacking.get(), nullptr, frame, kWholeFrame);
        pixman_image_set_clip_region32(frame, nullptr);
        const PixelRect blurred = inPixels(blurredContainer());
        fBlurred[0]->fill({0, 0, blurred.width, blurred.height}, 0);
        for (const PeerPane& pane : fPanes) {
            if (pane.cell.blurred) {
                composite(pane.source(), pane.mask, fBlurred[0]->get(),
                          {pane.place.x - blurred.x, pane.place.y - blurred.y, pane.place.width,
                           pane.place.height});
                continue;
            }
            pixman_image_set_clip_region32(frame, pane.cell.clipped ? &fClip : nullptr);
            composite(pane.source(), pane.mask, frame, pane.place);
        }
        pixman_image_set_clip_region32(frame, nullptr);
        for (size_t pass = 0; pass < fPasses.size(); ++pass) {
            pixman_image_composite32(PIXMAN_OP_SRC, fBlurred[pass]->get(), nullptr, fBlurred[pass + 1]->get(),
                                     0, 0, 0, 0, 0, 0, blurred.width, blurred.height);
        }
        composite(fBlurred.back()->get(), nullptr, frame, blurred);
    }

private:
    static void composite(pixman_image_t* source, pixman_image_t* mask, pixman_image_t* destination,
                          const PixelRect& place)
    {
        pixman_image_composite32(PIXMAN_OP_OVER, source, mask, destination, 0, 0, 0, 0, place.x, place.y,
                                 place.width, place.height);
    }

    static PixelRect intersection(const PixelRect& a, const PixelRect& b)
    {
        const int left = std::max(a.x, b.x);
        const int top = std::max(a.y, b.y);
        const int right = std::min(a.x + a.width, b.x + b.width);
        const int bottom = std::min(a.y + a.height, b.y + b.height);
        return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
    }

    static void subtract(pixman_region32_t& region, const PixelRect& rect)
    {
        pixman_region32_t part;
        pixman_region32_init_rect(&part, rect.x, rect.y, static_cast<unsigned>(rect.width),
                                  static_cast<unsigned>(rect.height));
        pixman_region32_subtract(&region, &region, &part);
        pixman_region32_fini(&part);
    }

    Image fFrame;
    Image fBacking;
    // The blurred panes composed, blurred along x, then along y.
    std::array<std::unique_ptr<Image>, 3> fBlurred;
    std::vector<std::vector<pixman_fixed_t>> fPasses;
    pixman_image_t* fAlpha = nullptr;
    pixman_region32_t fUncovered;
    pixman_region32_t fClip;
    std::vector<PeerPane> fPanes;
};

// A frame, after the top tenth was marked invalid when asked.
template <class Frame>
void drawFrames(benchmark::State& state, bool invalid)
{
    Frame frame;
    for (auto _ : state) {
        if (invalid) {
            frame.invalidateTenth();
        }
        frame.draw();
        benchmark::ClobberMemory();
    }
}

const bool kRegistered = [] {
    for (const bool invalid : {false, true}) {
        const std::string pair = invalid ? "compositor_frame_invalid" : "compositor_frame";
        benchmark::RegisterBenchmark((pair + "/ours").c_str(), drawFrames<FrameView>, invalid)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((pair + "/peer").c_str(), drawFrames<PeerFrame>, invalid)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

} // namespace

TIDE_BENCHMARK_MAIN();
