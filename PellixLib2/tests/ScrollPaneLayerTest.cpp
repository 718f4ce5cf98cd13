// The scroll pane's texture layer on a view of the software Metal device: choosing the buffered rect,
// scrolling inside it and across its edge (the GPU move of the shared pixels and the redraw of only
// what it uncovers), invalidation, new backing properties, the store's size, the triangles, the
// drawing set-up of panes inside the content and the links to the scroll pane.

#include "MetalDrawing.h"
#include "view/RecordingView.h"
#include "view/ViewWindow.h"

#include "UI/BasicPane.h"
#include "UI/Metal/LayerCollector.h"
#include "UI/Metal/MetalBackingStore.h"
#include "UI/Metal/ScrollPaneLayer.h"
#include "UI/Metal/ScrollableBuffer.h"
#include "UI/PaneDerivedFrom.h"
#include "UI/PlatformViewBackingProperties.h"
#include "UI/ScratchDrawingContext.h"
#include "UI/ScrollPane.h"
#include "UI/ScrollPaneTextureLayerMac.h"

#include <MetalTesting/CommandLog.h>
#include <QuartzCoreTesting/Layers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Named, so that none of its names meets another file's in a unity build.
namespace ScrollPaneLayerTests {

using Pellix::Pane;
using Pellix::Point;
using Pellix::Rect;
using Pellix::Region;
using Pellix::ScrollPane;
using Pellix::ScrollPaneLayer;
using Pellix::ScrollPaneTextureLayer;
using Pellix::Size;
using ViewTesting::describe;

// The window's size in points. expectRowOfContent also uses the width to find a row's length in a
// presented 2x frame.
constexpr double kViewWidth = 300;
constexpr double kViewHeight = 200;

// Rows of half a point, each of its own colour, the left and right halves told apart: every device
// row at 1x and 2x shows where in the content it was drawn. Notes the bounding box of each draw.
class StripedContent : public Pellix::PaneDerivedFrom<StripedContent, Pane>
{
public:
    // Fills every half-point row that the clip's bounding box touches, across the full width
    // whatever the clip's x extent. Row n starts at n / 2 points from the content's top.
    void DoDraw(Pellix::DrawingContext& context, const Region& clip) override
    {
        const Rect box = clip.GetBoundingBox();
        fDraws.push_back(box);
        const double half = GetLocalRect().width / 2;
        // Rounding the top down and the bottom up covers partial rows: a box from 200.25 to 210
        // gives floor(400.5) = 400 and ceil(420) = 420, so rows 400 to 419 are drawn.
        const int first = static_cast<int>(std::floor(box.origin.y * 2));
        const int last = static_cast<int>(std::ceil((box.origin.y + box.height) * 2));
        for (int row = first; row < last; ++row) {
            // The row number is split into two base-251 digits held in red and green, so rows up
            // to 251 * 251 - 1 each get their own colour. Blue of 0.25 or 0.75 marks the left or
            // right half.
            const double red = (row % 251) / 255.0;
            const double green = ((row / 251) % 251) / 255.0;
            context.FillRect({{0, row * 0.5}, half, 0.5}, {red, green, 0.25, 1});
            context.FillRect({{half, row * 0.5}, half, 0.5}, {red, green, 0.75, 1});
        }
    }

    // The bounding box of each DoDraw call, in content coordinates and call order; tests clear it
    // before the step they measure.
    std::vector<Rect> fDraws;
};

// A view filling a 300 × 200 window, with a scroll pane of `paneSize` at (20, 0) whose content is one
// striped pane of `contentSize` at (0, 0); the scroll pane has its texture layer.
struct Scene
{
    // Scale 2 puts the window on a retina screen; any other scale puts it on the main screen.
    Scene(double scale, Size paneSize, Size contentSize)
        : window(view, scale == 2.0 ? ViewTesting::onRetinaScreen(kViewWidth, kViewHeight)
                                    : ViewTesting::onMainScreen(kViewWidth, kViewHeight)),
          scroll(std::make_shared<ScrollPane>(0)), content(std::make_shared<StripedContent>())
    {
        scroll->init();
        scroll->SetRect({{20, 0}, paneSize.width, paneSize.height});
        scroll->PlaceInView(&view, 20, 0);
        content->SetRect({{0, 0}, contentSize.width, contentSize.height});
        scroll->addPane(content);
        // Turning the texture layer on must produce a frame, so each scene starts with its visible
        // part already shown.
        const std::size_t before = frames();
        scroll->setWantsTextureLayer(true);
        EXPECT_TRUE(frameAfter(before));
    }

    std::shared_ptr<ScrollPaneLayer> layer() const { return scroll->getBufferedScrollImpl(); }
    std::shared_ptr<ScrollPaneTextureLayer> texture() const
    {
        // Gives null if the implementation is not a ScrollPaneTextureLayer.
        return std::dynamic_pointer_cast<ScrollPaneTextureLayer>(layer()->impl());
    }
    std::size_t frames() { return ViewTesting::framesOf(view); }
    // Runs the main loop until idle, and tells whether the view has shown more than `before` frames.
    [[nodiscard]] bool frameAfter(std::size_t before)
    {
        ViewTesting::runFrames();
        return frames() > before;
    }
    // What the view's layer shows, the top row first.
    std::vector<uint8_t> shown() const
    {
        // Reads the last frame presented by the host view's Metal layer; an empty vector means
        // that no frame was presented.
        const auto frame = QuartzCoreTesting::lastPresentedFrame(view.getHostView()->metalLayer());
        return frame ? frame->pixels : std::vector<uint8_t>{};
    }
    // Scrolls the content to `y` points from its top, one frame at a time.
    void scrollTo(double y)
    {
        // The scroll position is the negated content offset. Scrolling to where the content
        // already is would produce no frame, so the function returns instead of failing the frame
        // assertion.
        if (scroll->getScrollPosition().y == -y) {
            return;
        }
        const std::size_t before = frames();
        scroll->setScrollPosition({0, -y});
        ASSERT_TRUE(frameAfter(before)) << y;
    }

    // view is declared before window, so it is built before the window's constructor receives it
    // and destroyed after the window.
    Pellix::View view;
    ViewTesting::ViewWindow window;
    std::shared_ptr<ScrollPane> scroll;
    std::shared_ptr<StripedContent> content;
};

using ScrollPaneLayerTest = MetalDrawing::ValidatedMetalTest;

// The blits of the logged command buffers, one string per copy.
std::vector<std::string> copiesIn(const MetalTesting::CommandLog& log)
{
    // Collects the copyFromTexture events of blit encoders, in log order; events of other encoders
    // are skipped.
    std::vector<std::string> copies;
    for (const MetalTesting::LoggedCommandBuffer& buffer : log.commandBuffers()) {
        for (const MetalTesting::LoggedEncoder& encoder : buffer.encoders) {
            for (const std::string& event : encoder.events) {
                // rfind from position 0 can only match at the start, so this is a prefix test.
                if (encoder.kind == "blit" && event.rfind("copyFromTexture", 0) == 0) {
                    copies.push_back(event);
                }
            }
        }
    }
    return copies;
}

TEST_F(ScrollPaneLayerTest, TheBufferedRectSurroundsTheViewportWithinTheContentAndTheTextureLimit)
{
    struct Case
    {
        const char* name;
        double scale;
        Size pane;
        Size content;
        double scrolledTo;
        Rect buffered;
    };
    // The overshoot is 4000 points; the default device's textures reach 16384 pixels.
    const Case cases[] = {
        {"content narrower and shorter than the buffer", 1, {100, 100}, {60, 300}, 0, {{0, 0}, 60, 300}},
        {"at the start: clipped at 0, refilled at the far edge",
         1,
         {100, 100},
         {100, 10000},
         0,
         {{0, 0}, 100, 4100}},
        {"in the middle: centred", 1, {100, 100}, {100, 10000}, 5000, {{0, 3000}, 100, 4100}},
        {"near the end: clipped there, refilled toward 0",
         1,
         {100, 100},
         {100, 10000},
         9900,
         {{0, 5900}, 100, 4100}},
        {"at 2x the texture limit narrows it", 2, {5000, 100}, {20000, 100}, 0, {{0, 0}, 8192, 100}},
    };
    // Worked cases: a 100-point pane plus the 4000 overshoot gives 4100. In the middle, the
    // viewport 5000..5100 is centred, 5050 - 2050 = 3000. Near the end, the rect ends at 10000 and
    // so starts at 5900. At 2x, 16384 pixels allow only 8192 points of width.
    for (const Case& test : cases) {
        Scene scene(test.scale, test.pane, test.content);
        scene.scrollTo(test.scrolledTo);
        EXPECT_EQ(describe(scene.layer()->getBufferedRect()), describe(test.buffered)) << test.name;
        // The store holds the whole buffered rect.
        const Size store = scene.texture()->getBackingSize();
        EXPECT_GE(store.width, test.buffered.width) << test.name;
        EXPECT_GE(store.height, test.buffered.height) << test.name;
    }
}

TEST_F(ScrollPaneLayerTest, ScrollingInsideTheBufferedRectDrawsOnlyWhatWasNeverDrawnAndMovesNothing)
{
    for (const double scale : {1.0, 2.0}) {
        Scene scene(scale, {100, 200}, {100, 10000});
        MetalTesting::CommandLog log;
        // The first frame drew the visible 200 points; 10 more come into view.
        scene.content->fDraws.clear();
        scene.scrollTo(10);
        // Only the strip from 200 to 210 is new, because the pane is 200 points high.
        EXPECT_EQ(scene.content->fDraws, (std::vector<Rect>{Rect{{0, 200}, 100, 10}})) << scale;
        // Back to the start: everything there has been drawn.
        scene.content->fDraws.clear();
        const std::size_t frames = scene.frames();
        scene.scrollTo(0);
        // Going back to 0 still presents exactly one frame, but with no drawing and no blit.
        EXPECT_EQ(scene.frames(), frames + 1) << scale;
        EXPECT_TRUE(scene.content->fDraws.empty()) << scale;
        // The buffered rect is the 200 visible points plus the 4000-point overshoot, starting at
        // 0.
        EXPECT_EQ(describe(scene.layer()->getBufferedRect()), "0 0 100 4200") << scale;
        EXPECT_TRUE(copiesIn(log).empty()) << scale;
    }
}

// The bytes the striped content gives a device row at 2x: red and green tell the half-point row.
void expectRowOfContent(const std::vector<uint8_t>& frame, int deviceX, int deviceY, double contentY)
{
    // Turns content y into the half-point row the striped content drew. The frame is kViewWidth *
    // 2 pixels wide at 4 bytes per pixel, so this assumes a 2x frame.
    const int row = static_cast<int>(std::floor(contentY * 2));
    const std::size_t width = static_cast<std::size_t>(kViewWidth) * 2;
    const std::size_t at =
        (static_cast<std::size_t>(deviceY) * width + static_cast<std::size_t>(deviceX)) * 4;
    ASSERT_LT(at + 3, frame.size());
    // Byte 2 is checked against the red digit and byte 1 against the green digit, which is the
    // order of a BGRA frame. A colour of k / 255 comes back as the byte k.
    EXPECT_EQ(frame[at + 2], row % 251) << "row " << deviceY;
    EXPECT_EQ(frame[at + 1], (row / 251) % 251) << "row " << deviceY;
    EXPECT_EQ(frame[at + 3], 255) << "row " << deviceY;
}

// Scrolls 200 points at a time until all of the first buffered rect (0 to 4200) has been drawn.
void drawTheFirstBufferedRect(Scene& scene)
{
    // Twenty steps of 200 points, from 200 to 4000, each uncover the next 200 points. Every point
    // from 0 to 4200 ends up drawn while the buffered rect stays at 0..4200.
    for (double y = 200; y <= 4000; y += 200) {
        scene.scrollTo(y);
    }
    ASSERT_EQ(describe(scene.layer()->getBufferedRect()), "0 0 100 4200");
}

TEST_F(ScrollPaneLayerTest, CrossingTheEdgeMovesTheSharedPixelsOnceAndRedrawsOnlyTheUncoveredStrip)
{
    for (const double scale : {1.0, 2.0}) {
        std::vector<uint8_t> moved;
        {
            Scene scene(scale, {100, 200}, {100, 10000});
            drawTheFirstBufferedRect(scene);
            scene.content->fDraws.clear();
            MetalTesting::CommandLog log;
            const std::size_t before = scene.frames();
            // One more step makes the viewport 4200..4400, past the rect's end. A new rect centred
            // on it starts at 4300 - 2100 = 2200 and spans 2200..6400.
            scene.scroll->scroll({0, -200});
            EXPECT_EQ(describe(scene.layer()->getBufferedRect()), "0 2200 100 4200") << scale;
            // 2000 points kept, moved up by the 2200 the buffered rect moved down, through the
            // private texture.
            const std::vector<std::string> copies = copiesIn(log);
            // The kept part, 2200..4200, is 2000 points. The first copy reads it from device y
            // 2200 * scale, and the second reads from the origin and writes at the origin.
            ASSERT_EQ(copies.size(), 2u) << scale;
            const int kept = static_cast<int>(2000 * scale);
            const int shift = static_cast<int>(2200 * scale);
            const int width = static_cast<int>(100 * scale);
            const std::string size = std::to_string(width) + " × " + std::to_string(kept);
            EXPECT_NE(copies[0].find("(0, " + std::to_string(shift) + ", " + size + ") toTexture"),
                      std::string::npos)
                << copies[0];
            EXPECT_NE(copies[1].find("(0, 0, " + size + ") toTexture"), std::string::npos) << copies[1];
            EXPECT_NE(copies[1].find("at (0, 0, 0 × 0)"), std::string::npos) << copies[1];
            // Only 4200..6400, which has never been drawn, stays invalid: the 2200 points below
            // the kept part.
            EXPECT_TRUE(scene.layer()->getInvalRegion().IsEqual(Region(Rect{{0, 4200}, 100, 2200}))) << scale;
            ASSERT_TRUE(scene.frameAfter(before)) << scale;
            // Drawing is limited to the visible part of the invalid region, which is 4200..4400.
            EXPECT_EQ(scene.content->fDraws, (std::vector<Rect>{Rect{{0, 4200}, 100, 200}})) << scale;
            // Back into the moved pixels: nothing is drawn.
            scene.scrollTo(4100);
            // The count stays at the one earlier draw, because 4100..4300 lies within the moved
            // pixels and the strip already drawn at 4200.
            EXPECT_EQ(scene.content->fDraws.size(), 1u) << scale;
            moved = scene.shown();
        }
        // The same place reached without the move: every visible pixel drawn into the texture.
        Scene fresh(scale, {100, 200}, {100, 10000});
        // Jumping straight to 4200 makes the fresh scene choose the same 2200..6400 rect, and 4100
        // then stays inside it.
        fresh.scrollTo(4200);
        fresh.scrollTo(4100);
        EXPECT_EQ(describe(fresh.layer()->getBufferedRect()), "0 2200 100 4200") << scale;
        ASSERT_FALSE(moved.empty());
        // The moved pixels must match, byte for byte, a presentation drawn without any move.
        EXPECT_TRUE(moved == fresh.shown()) << scale;
    }
}

TEST_F(ScrollPaneLayerTest, ARedrawAtABufferedOriginAwayFromZeroReachesTheGpuOfManagedStorage)
{
    // The default device keeps managed storage as two copies: only flushed rows reach the GPU.
    Scene scene(2.0, {100, 200}, {100, 10000});
    // At 6000 the viewport is 6000..6200, so the centred rect starts at 6100 - 2100 = 4000.
    scene.scrollTo(6000);
    EXPECT_EQ(describe(scene.layer()->getBufferedRect()), "0 4000 100 4200");
    const std::vector<uint8_t> frame = scene.shown();
    // The scroll pane's column at view x 50 (content x 30), rows from its top down.
    for (const int deviceY : {0, 1, 2, 199, 200, 397, 399}) {
        // At 2x, device row y shows content 6000 + y / 2. Rows 199 and 200 straddle the middle of
        // the pane and 397 to 399 lie at its bottom.
        expectRowOfContent(frame, 100, deviceY, 6000 + deviceY / 2.0);
    }
}

TEST_F(ScrollPaneLayerTest, InvalidationsTakeRootViewCoordinates)
{
    struct Case
    {
        const char* name;
        double scrolledTo;
        std::function<void(ScrollPaneLayer&)> invalidate;
        Rect dirty;
    };
    // The scroll pane lies at (20, 0) of the view.
    const Case cases[] = {
        {"region",
         0,
         [](ScrollPaneLayer& l) {
             l.InvalRegion(Region(Rect{{30, 20}, 5, 5}));
         },
         {{10, 20}, 5, 5}},
        {"region, scrolled",
         1000,
         [](ScrollPaneLayer& l) {
             // Scrolled by 1000, view y 20 becomes content y 1020.
             l.InvalRegion(Region(Rect{{30, 20}, 5, 5}));
         },
         {{10, 1020}, 5, 5}},
        {"rect",
         0,
         [](ScrollPaneLayer& l) {
             l.InvalRect({{30, 20}, 5, 5});
         },
         {{10, 20}, 5, 5}},
        {"rect, scrolled",
         1000,
         [](ScrollPaneLayer& l) {
             // The width of 5.5 grows outward to whole points, from 10..15.5 to 10..16, so the
             // dirty rect is 6 wide.
             l.InvalRect({{30, 20}, 5.5, 5});
         },
         {{10, 1020}, 6, 5}},
    };
    for (const Case& test : cases) {
        Scene scene(1.0, {100, 200}, {100, 10000});
        scene.scrollTo(test.scrolledTo);
        const Rect viewport = scene.texture()->getViewport();
        const std::size_t frames = scene.frames();
        test.invalidate(*scene.layer());
        Region dirty = scene.layer()->getInvalRegion();
        // The invalid region is cut to the viewport before the comparison, so invalid parts of the
        // buffered rect outside the view do not count.
        dirty.Intersect(Region(viewport));
        EXPECT_TRUE(dirty.IsEqual(Region(test.dirty)))
            << test.name << ": " << describe(dirty.GetBoundingBox());
        scene.content->fDraws.clear();
        ASSERT_TRUE(scene.frameAfter(frames)) << test.name;
        EXPECT_EQ(scene.frames(), frames + 1) << test.name;
        // The next frame is presented once and draws exactly the dirty rect.
        EXPECT_EQ(scene.content->fDraws, std::vector<Rect>{test.dirty}) << test.name;
    }
}

TEST_F(ScrollPaneLayerTest, ANewScaleColourSpaceOrOrientationDirtiesTheWholeBufferedRect)
{
    struct Case
    {
        const char* name;
        std::function<void(Pellix::PlatformViewBackingProperties::Impl&)> change;
        bool dirties;
    };
    // A colour space for the colour-space case; it is released after all the cases have run.
    CGColorSpaceRef other = CGColorSpaceCreateDeviceRGB();
    const Case cases[] = {
        {"same", [](auto&) {}, false},
        {"scale", [](auto& v) { v.scale = 2.0; }, true},
        {"colour space", [other](auto& v) { v.colorSpace = other; }, true},
        {"orientation", [](auto& v) { v.isFlipped = !v.isFlipped; }, true},
    };
    for (const Case& test : cases) {
        Scene scene(1.0, {100, 200}, {100, 10000});
        const Rect buffered = scene.layer()->getBufferedRect();
        // Marks the whole buffered rect valid first, so any invalid region afterwards comes from
        // the update.
        scene.texture()->validateRegion(Region(buffered));
        const Pellix::PlatformViewBackingProperties properties = scene.view.getBackingProperties();
        // A copy of the view's current values, changed by each case and passed back. The "same"
        // case passes them unchanged.
        Pellix::PlatformViewBackingProperties::Impl values = *properties.impl();
        test.change(values);
        const std::size_t frames = scene.frames();
        scene.texture()->updateBackingProperties(values.device, values.scale, values.colorSpace,
                                                 values.isFlipped);
        const Region dirty = scene.layer()->getInvalRegion();
        // A change dirties exactly the buffered rect, and unchanged values leave nothing invalid.
        EXPECT_EQ(dirty.IsEqual(Region(buffered)), test.dirties) << test.name;
        EXPECT_EQ(dirty.IsEmpty(), !test.dirties) << test.name;
        if (test.dirties) {
            EXPECT_TRUE(scene.frameAfter(frames)) << test.name;
        } else {
            // With nothing dirty, the main loop runs but no new frame is shown.
            ViewTesting::runFrames();
            EXPECT_EQ(scene.frames(), frames) << test.name;
        }
    }
    CGColorSpaceRelease(other);
}

TEST_F(ScrollPaneLayerTest, AFractionalBufferedRectLiesWhollyInsideItsStore)
{
    for (const double scale : {1.0, 2.0}) {
        Scene scene(scale, {100, 100.5}, {100.3, 300.6});
        // Reads the backing store's viewport size in pixels, described as a point.
        const auto pixelsOf = [&scene] {
            const Cocoa::scoped_objc<MetalBackingStore> backing(scene.texture()->getBacking());
            const MetalBackingStore::ViewportSize size = backing->getViewportSize();
            return describe(Point{static_cast<double>(size.width), static_cast<double>(size.height)});
        };
        EXPECT_EQ(describe(scene.layer()->getBufferedRect()), "0 0 100.3 300.6") << scale;
        // Pixel sizes are rounded up, so the fractional rect never reaches past the store: at 2x,
        // 100.3 and 300.6 points need 201 and 602 pixels.
        EXPECT_EQ(pixelsOf(), describe(Point{std::ceil(100.3 * scale), std::ceil(300.6 * scale)})) << scale;
        // Longer content, scrolled far: a new buffered rect of 100.5 + 4000 points.
        scene.content->SetDimensions(100.3, 10000);
        scene.scrollTo(5000);
        // At 5000 the viewport is 5000..5100.5. Centring 4100.5 points on it gives 5050.25 -
        // 2050.25 = 3000.
        EXPECT_EQ(describe(scene.layer()->getBufferedRect()), "0 3000 100.3 4100.5") << scale;
        EXPECT_EQ(pixelsOf(), describe(Point{std::ceil(100.3 * scale), std::ceil(4100.5 * scale)})) << scale;
    }
}

TEST_F(ScrollPaneLayerTest, TrianglesPlaceTheViewportsPartOfTheTexture)
{
    Scene scene(1.0, {100, 200}, {100, 10000});
    scene.scrollTo(100);
    // Asks for the scroll pane's rect in view coordinates, with texture index 3 and alpha 0.5,
    // which every vertex must carry.
    const auto triangles = scene.texture()->getVertices({Rect{{20, 0}, 100, 200}}, 3, 0.5);
    ASSERT_EQ(triangles.size(), 2u);
    // Scrolled to 100, the viewport spans 100..300 of the 4200-point texture, so texture y runs
    // from 100 / 4200 to 300 / 4200 while x runs from 0 to 1.
    const float top = 100.0f / 4200;
    const float bottom = 300.0f / 4200;
    // Two triangles that share the diagonal from (120, 200) to (20, 0).
    const float corners[6][4] = {{120, 200, 1, bottom}, {20, 200, 0, bottom}, {20, 0, 0, top},
                                 {120, 200, 1, bottom}, {20, 0, 0, top},      {120, 0, 1, top}};
    for (int i = 0; i < 6; ++i) {
        // Vertex i is corner i % 3 of triangle i / 3.
        const PerfVertex& vertex = triangles[i / 3][i % 3];
        EXPECT_EQ(vertex.position.x, corners[i][0]) << i;
        EXPECT_EQ(vertex.position.y, corners[i][1]) << i;
        EXPECT_FLOAT_EQ(vertex.textureCoordinate.x, corners[i][2]) << i;
        EXPECT_FLOAT_EQ(vertex.textureCoordinate.y, corners[i][3]) << i;
        EXPECT_EQ(vertex.textureIndex, 3u) << i;
        EXPECT_EQ(vertex.alpha, 0.5f) << i;
        EXPECT_EQ(vertex.scale, 1.0f) << i;
        EXPECT_EQ(vertex.rotation, 0.0f) << i;
        EXPECT_EQ(vertex.color.alpha, 0.0f) << i;
    }
    EXPECT_EQ(describe(scene.texture()->getRect()), "20 0 100 200");
}

TEST_F(ScrollPaneLayerTest, TheLayerIsNeverOpaqueAndTheScrollPaneDecidesWhatItCovers)
{
    for (const bool opaque : {false, true}) {
        Scene scene(1.0, {100, 200}, {100, 10000});
        scene.scroll->setIsOpaque(opaque);
        // The texture layer reports itself as not opaque even when the pane is opaque.
        EXPECT_FALSE(scene.texture()->isOpaque());
        Pellix::LayerCollector collector(31);
        Region remaining(Rect{{0, 0}, 300, 300});
        // Only an opaque scroll pane removes its area from the remaining region; in both cases the
        // collector ends with one pass that holds just the texture layer.
        scene.scroll->collectLayers(collector, remaining, {}, 1.0);
        Region expected(Rect{{0, 0}, 300, 300});
        if (opaque) {
            expected.Diff(Region(Rect{{0, 0}, 100, 200}));
        }
        EXPECT_TRUE(remaining.IsEqual(expected)) << opaque;
        const Pellix::LayerCollector::RenderPasses passes = collector.finalize();
        ASSERT_EQ(passes.size(), 1u);
        ASSERT_EQ(passes.front().getLayers().size(), 1u);
        EXPECT_EQ(passes.front().getLayers().front().layer, scene.texture());
    }
}

TEST_F(ScrollPaneLayerTest, PanesInsideTheContentDrawAtTheirPlaceInTheTexture)
{
    Scene scene(1.0, {100, 200}, {100, 10000});
    auto box = std::make_shared<Pellix::BasicPane>();
    box->SetRect({{5, 7}, 50, 50});
    scene.content->addPane(box);
    auto inner = std::make_shared<Pellix::BasicPane>();
    inner->SetRect({{1, 1}, 10, 10});
    box->addPane(inner);
    // Scrolling to 4200 moves the buffered origin to 2200.
    scene.scrollTo(4200);
    auto pixels = std::make_shared<ScrollableBuffer>(CGSizeMake(10, 10), 1.0, 256);
    Pellix::ScratchDrawingContext context(pixels, true, nullptr, 1.0);
    context.TranslateCTM(3, 4);
    // The expected origin is 5 - 0 = 5 and 7 - 2200 = -2193. It leaves out the context's own (3,
    // 4), so this call sets the translation instead of adding to it.
    scene.layer()->initDrawContextClipAndTranslationForPane(inner, context);
    // Buffered origin (0, 2200), then the content's child at (5, 7).
    EXPECT_EQ(describe(context.getOrigin()), "5 -2193");
}

TEST_F(ScrollPaneLayerTest, TheUsableOvershootIsWhatTheContentLeavesBeyondTheVisiblePart)
{
    struct Case
    {
        Size content;
        const char* overshoot;
    };
    const Case cases[] = {{{100, 10000}, "0 4000"}, {{100, 300}, "0 100"}, {{300, 250}, "200 50"}};
    for (const Case& test : cases) {
        Scene scene(1.0, {100, 200}, test.content);
        // Per axis, the overshoot is the content size less the pane size, at most 4000. 10000 -
        // 200 gives 4000, 300 - 200 gives 100, and the 300 x 250 content gives 200 across and 50
        // down.
        const Size overshoot = scene.texture()->computeActualOvershoot();
        EXPECT_EQ(describe(Point{overshoot.width, overshoot.height}), test.overshoot);
    }
}

TEST_F(ScrollPaneLayerTest, EitherSideGoingFirstUnlinksTheLayerFromTheScrollPane)
{
    Scene scene(1.0, {100, 200}, {100, 10000});
    {
        // The scroll pane's dependents for the two listener interfaces, read to watch the layer
        // register and unregister.
        const auto& listening =
            scene.scroll->vork::Provider<Pellix::ScrollPaneListener>::implementation()->fDependents;
        const auto& watching =
            scene.scroll->vork::Provider<Pellix::PaneListener>::implementation()->fDependents;
        const std::size_t listeners = listening.size();
        const std::size_t watchers = watching.size();
        // Constructing a texture layer adds it once to each list, and dropping its only pointer
        // removes it from both.
        auto layer = std::make_shared<ScrollPaneTextureLayer>(scene.scroll, Size{4000, 4000}, scene.layer());
        EXPECT_EQ(std::count(listening.begin(), listening.end(),
                             static_cast<Pellix::ScrollPaneListener*>(layer.get())),
                  1);
        EXPECT_EQ(
            std::count(watching.begin(), watching.end(), static_cast<Pellix::PaneListener*>(layer.get())), 1);
        layer.reset();
        EXPECT_EQ(listening.size(), listeners);
        EXPECT_EQ(watching.size(), watchers);
    }
    // Broadcasts after the layer went reach nothing that is gone.
    scene.scrollTo(500);
    scene.scroll->SetRect({{20, 0}, 100, 150});

    auto scroll = std::make_shared<ScrollPane>();
    scroll->init();
    // A layer owned apart from any scene; its implementation lists this scroll pane as a provider
    // of both interfaces.
    auto owner = std::make_shared<ScrollPaneLayer>();
    owner->init(scroll);
    const auto layer = std::dynamic_pointer_cast<ScrollPaneTextureLayer>(owner->impl());
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->Pellix::ScrollPaneListener::providers().size(), 1u);
    EXPECT_EQ(layer->Pellix::PaneListener::providers().size(), 1u);
    // Dropping the last pointer to the scroll pane empties both provider lists and leaves the
    // owner without a scroll pane.
    scroll.reset();
    EXPECT_TRUE(layer->Pellix::ScrollPaneListener::providers().empty());
    EXPECT_TRUE(layer->Pellix::PaneListener::providers().empty());
    EXPECT_EQ(owner->getScrollPane(), nullptr);
    // Without a scroll pane, the layer chooses no rect, has empty geometry and vertices, and
    // reports nothing dirty.
    EXPECT_FALSE(layer->maybeChooseNewBufferedRect());
    EXPECT_EQ(describe(layer->getViewport()), "0 0 0 0");
    EXPECT_EQ(describe(layer->getRect()), "0 0 0 0");
    EXPECT_TRUE(layer->getVertices({Rect{{0, 0}, 10, 10}}, 0, 1.0).empty());
    EXPECT_FALSE(layer->isDirty(Region(Rect{{0, 0}, 10, 10})));
}

TEST_F(ScrollPaneLayerTest, OnlyAScrollPaneOwnedByASharedPointerGetsTheTextureLayer)
{
    auto plain = std::make_shared<ScrollPaneLayer>();
    plain->init(std::make_shared<Pellix::BasicPane>());
    // A pane that is not a ScrollPane gets no implementation.
    EXPECT_EQ(plain->impl(), nullptr);

    auto scroll = std::make_shared<ScrollPane>();
    scroll->init();
    ScrollPaneLayer unowned;
    // init on a ScrollPaneLayer that no shared pointer holds throws std::bad_weak_ptr, even when
    // the scroll pane is shared.
    EXPECT_THROW(unowned.init(scroll), std::bad_weak_ptr);
}

} // namespace ScrollPaneLayerTests
