// scroll_pane_scroll: a scroll pane of 800 × 600 points at scale 2 over content 20,000 points long,
// its texture buffering 4,600 points of it, scrolled so that its viewport crosses the buffered
// rect's edge by 64 points, down and up by turns: from ScrollPane::scroll to the completion of the
// command buffer that moves the 2,536 points the old and new buffered rects share (two blits through
// the scratch texture on one executor thread of the software GPU, the managed buffer synchronised
// after them). The peer moves the same bytes with memmove twice. Goal: 1.1.
//
// scroll_pane_strip: the redraw of the strip such a scroll exposes (800 × 64 points), the texture
// layer's drawLayer for the visible part once the strip is marked dirty again; the peer fills the
// same pixels with pixman_fill. Printed without a goal.

#include "BenchmarkReport.h"
#include "ViewOnScreen.h"

#include "UI/DrawingContext.h"
#include "UI/Metal/MetalBackingStore.h"
#include "UI/Metal/ScrollPaneLayer.h"
#include "UI/PaneDerivedFrom.h"
#include "UI/ScrollPane.h"
#include "UI/ScrollPaneTextureLayerMac.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using Pellix::Rect;
using Pellix::Region;

constexpr double kWidth = 800;
constexpr double kHeight = 600;
constexpr int kScale = 2;
constexpr double kContentHeight = 20000;
constexpr double kCrossing = 64;
// The buffered rect is the viewport's size plus 4,000 points, centred on the viewport where the
// content allows. At the start it is [0, 4600): the viewport's bottom crosses its edge at 4664 and
// the next one is [2064, 6664); the viewport's top then crosses that one's edge at 2000 and the
// buffered rect is [0, 4600) again. Both moves keep [2064, 4600).
constexpr double kBuffered = 4600;
constexpr double kHighTop = kBuffered + kCrossing - kHeight;
constexpr double kShift = kHighTop + (kHeight - kBuffered) / 2;
constexpr double kLowTop = kShift - kCrossing;
constexpr double kKept = kBuffered - kShift;
const uint32_t kContentPixel = 0xff336699;

// Fills what it is asked to draw with one colour.
class FilledContent : public Pellix::PaneDerivedFrom<FilledContent, Pellix::Pane>
{
public:
    void DoDraw(Pellix::DrawingContext& context, const Region& clip) override
    {
        context.FillRect(clip.GetBoundingBox(), {0.6, 0.4, 0.2, 1});
    }
};

// The view filled by the scroll pane, its first frame drawn.
class ScrollingView
{
public:
    ScrollingView()
        : fScreen(kWidth, kHeight, kScale), fScroll(std::make_shared<Pellix::ScrollPane>(0)),
          fContent(std::make_shared<FilledContent>())
    {
        fScroll->init();
        fScroll->SetRect({{0, 0}, kWidth, kHeight});
        fScroll->PlaceInView(&fScreen.view(), 0, 0);
        fContent->SetRect({{0, 0}, kWidth, kContentHeight});
        fScroll->addPane(fContent);
        fScroll->setWantsTextureLayer(true);
        fScreen.view().Inval();
        fScreen.drawFrame();
    }

    // Moves the viewport's top to `top` and waits for the move of the shared pixels.
    void scrollTo(double top)
    {
        fScroll->scroll({0, -top - fScroll->getScrollPosition().y});
        ViewTesting::waitForFrames(fScreen.renderer().getMetalDevice());
    }

    // Draws the visible dirty part of the texture, as a frame's collection does.
    void redrawStrip()
    {
        const double top = -fScroll->getScrollPosition().y;
        layer().InvalRect({{0, kBuffered - top}, kWidth, kCrossing});
        texture().drawLayer(Region(fScroll->getVisibleBounds()));
    }

    unsigned long bytesPerRow()
    {
        return texture().getBacking()->getBackingStoreImmediately()->getBytesPerRow();
    }

private:
    Pellix::ScrollPaneLayer& layer() { return *fScroll->getBufferedScrollImpl(); }
    Pellix::ScrollPaneTextureLayer& texture()
    {
        return dynamic_cast<Pellix::ScrollPaneTextureLayer&>(*layer().impl());
    }

    ViewOnScreen fScreen;
    std::shared_ptr<Pellix::ScrollPane> fScroll;
    std::shared_ptr<FilledContent> fContent;
};

unsigned long keptBytes(unsigned long bytesPerRow)
{
    return static_cast<unsigned long>(kKept * kScale) * bytesPerRow;
}

void scrollOurs(benchmark::State& state)
{
    ScrollingView view;
    bool down = true;
    for (auto _ : state) {
        view.scrollTo(down ? kHighTop : kLowTop);
        down = !down;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * keptBytes(view.bytesPerRow())));
}

// A buffer of the store's rows, the kept rows moved by the buffered rect's shift and back.
void scrollPeer(benchmark::State& state)
{
    const unsigned long bytesPerRow = static_cast<unsigned long>(kWidth * kScale * 4);
    const unsigned long shift = static_cast<unsigned long>(kShift * kScale) * bytesPerRow;
    std::vector<unsigned char> store(static_cast<size_t>(kBuffered * kScale) * bytesPerRow, 0x5a);
    for (auto _ : state) {
        std::memmove(store.data(), store.data() + shift, keptBytes(bytesPerRow));
        std::memmove(store.data() + shift, store.data(), keptBytes(bytesPerRow));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * keptBytes(bytesPerRow)));
}

void stripOurs(benchmark::State& state)
{
    ScrollingView view;
    view.scrollTo(kHighTop);
    for (auto _ : state) {
        view.redrawStrip();
    }
}

void stripPeer(benchmark::State& state)
{
    const int width = static_cast<int>(kWidth) * kScale;
    const int rows = static_cast<int>(kCrossing) * kScale;
    std::vector<uint32_t> strip(static_cast<size_t>(width) * static_cast<size_t>(rows));
    for (auto _ : state) {
        pixman_fill(strip.data(), width, 32, 0, 0, width, rows, kContentPixel);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(scrollOurs)->Name("scroll_pane_scroll/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(scrollPeer)->Name("scroll_pane_scroll/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(stripOurs)->Name("scroll_pane_strip/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(stripPeer)->Name("scroll_pane_strip/peer")->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

TIDE_BENCHMARK_MAIN();
