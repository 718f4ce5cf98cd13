// Drawing off screen for a view: a scratch context with the view's backing, and the cached render
// of a pane, which is drawn in such a context.

#include "ViewWindow.h"

#include "DrawingCanvas.h"
#include "PaneTestPanes.h"

#include "UI/ScratchDrawingContext.h"

#include <CoreGraphics/CGBitmapContext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using DrawingTests::Canvas;
using PaneTests::Log;
using PaneTests::RecordingPane;
using Pellix::Rect;
using Pellix::Region;

TEST(ViewScratchTest, ContextForAViewHasItsBackingsScaleColourSpaceFlipAndRowAlignment)
{
    Pellix::View view;
    // A view on the 2x screen, so every point becomes two pixels on each axis.
    ViewTesting::ViewWindow window(view, ViewTesting::onRetinaScreen(100, 50));
    CA::MetalLayer* layer = view.getHostView()->metalLayer();

    struct Case
    {
        Pellix::Size size;
        size_t pixelWidth;
        size_t pixelHeight;
        size_t bytesPerRow;
    };
    // Rows of whole 256-byte blocks, the device's linear alignment; an empty size still gets one
    // point.
    for (const Case& test :
         {Case{{10, 5}, 20, 10, 256}, Case{{70, 3}, 140, 6, 768}, Case{{0, 0}, 2, 2, 256}}) {
        Pellix::ScratchDrawingContext context(&view, test.size);
        CGContextRef cg = context.GetDrawEventContextInfo();
        ASSERT_NE(cg, nullptr);

        EXPECT_EQ(CGBitmapContextGetWidth(cg), test.pixelWidth);
        EXPECT_EQ(CGBitmapContextGetHeight(cg), test.pixelHeight);
        EXPECT_EQ(CGBitmapContextGetBytesPerRow(cg), test.bytesPerRow);
        EXPECT_EQ(CGBitmapContextGetColorSpace(cg), layer->colorspace());
        const CGAffineTransform matrix = CGContextGetCTM(cg);
        // The transform scales by 2. The y scale is negated when the layer's contents are flipped.
        EXPECT_EQ(matrix.a, 2.0);
        EXPECT_EQ(matrix.d, layer->contentsAreFlipped() ? -2.0 : 2.0);
        EXPECT_EQ(context.getSize().width, std::max(test.size.width, 1.0));
    }
}

// A pane whose render is cached: it is drawn once into an image, which later draws reuse.
class CachingPane : public Pellix::PaneDerivedFrom<CachingPane, RecordingPane>
{
public:
    CachingPane(std::string name, std::shared_ptr<Log> log) : PaneDerivedFrom(std::move(name), std::move(log))
    {
        // Marks the pane's render as cachable, so the view draws it through a cached image rather
        // than calling DoDraw on every draw.
        fRenderCachable = true;
    }

    void DoDraw(Pellix::DrawingContext& context, const Region& clip) override
    {
        // Forwards to RecordingPane, whose logged DoDraw entries are what drawsOf counts. Each
        // entry is a real render, not a reuse of the image.
        RecordingPane::DoDraw(context, clip);
    }
};

// One view on the 2x screen drawing its tree into a canvas of its size.
struct CacheScene
{
    // `view` is declared before `window`, so the view is already constructed when the window is
    // given it in this initialiser list.
    explicit CacheScene(std::shared_ptr<Pellix::Pane> pane)
        : window(view, ViewTesting::onRetinaScreen(40, 30))
    {
        view.getRootPane()->addPane(std::move(pane));
    }

    // Uses a fresh 40 by 30 canvas at scale 2 for each call, clipped to the whole view. Pixels are
    // returned row by row so two scenes can be compared whole.
    std::vector<DrawingTests::Pixel> draw()
    {
        Canvas canvas(40, 30, 2.0);
        view.getRootPane()->Draw(canvas.context(), Region(Rect{{0, 0}, 40, 30}));
        std::vector<DrawingTests::Pixel> pixels;
        for (int row = 0; row < canvas.height(); ++row) {
            for (int x = 0; x < canvas.width(); ++x) {
                pixels.push_back(canvas.at(x, row));
            }
        }
        return pixels;
    }

    Pellix::View view;
    ViewTesting::ViewWindow window;
};

long drawsOf(const Log& log)
{
    return std::count_if(log.begin(), log.end(), [](const std::string& entry) {
        // The spaces around DoDraw restrict the match to DoDraw entries that have text after the
        // name.
        return entry.find(" DoDraw ") != std::string::npos;
    });
}

TEST(ViewScratchTest, CachedRenderMatchesTheDirectRenderAndIsRedrawnWhenInvalidOrResized)
{
    auto log = std::make_shared<Log>();
    auto cached = std::make_shared<CachingPane>("cached", log);
    // The direct pane gets a null log, so only the cached pane's renders are counted.
    auto direct = std::make_shared<RecordingPane>("direct", nullptr);
    for (RecordingPane* pane : {static_cast<RecordingPane*>(cached.get()), direct.get()}) {
        pane->SetRect({{5, 6}, 20, 12});
        pane->fFill = DrawingTests::kOpaqueRed;
        pane->fMark = DrawingTests::kOpaqueGreen;
    }
    CacheScene withCache(cached);
    CacheScene withoutCache(direct);

    // Equal pixels show that the image is drawn at the same place and scale as the direct render.
    // Exactly one render shows the image was made once.
    EXPECT_TRUE(withCache.draw() == withoutCache.draw());
    EXPECT_EQ(drawsOf(*log), 1);
    EXPECT_TRUE(withCache.draw() == withoutCache.draw());
    EXPECT_EQ(drawsOf(*log), 1) << "the second draw reuses the image";

    cached->fFill = direct->fFill = DrawingTests::kOpaqueBlue;
    // After the fill changes, invalidating the cache forces one new render, bringing the count to
    // 2.
    cached->invalCachedRender();
    EXPECT_TRUE(withCache.draw() == withoutCache.draw());
    EXPECT_EQ(drawsOf(*log), 2);

    // Resizing alone causes a fresh render, without any explicit invalidation, bringing the count
    // to 3.
    cached->SetDimensions(24, 10);
    direct->SetDimensions(24, 10);
    EXPECT_TRUE(withCache.draw() == withoutCache.draw());
    EXPECT_EQ(drawsOf(*log), 3);
}

} // namespace
