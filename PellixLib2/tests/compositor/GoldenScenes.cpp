/*
 * Builds the scenes that are checked only against stored goldens, and joins them to the pixman
 * table. Each SceneSpec lists its panes and a dressing that runs on the built SceneTree. onStripes
 * wraps every dressing here, so a striped pane goes in above the backing first. The scene then
 * adds its textures, masks, blurs, gradient layers, GPU layer or scroll pane. Objects the scene
 * must keep alive are pushed into tree.kept, and the scrolled scene reads its scroll pane back
 * from the front of that list in later steps. The tables are function statics, built on the first
 * call and returned by reference.
 */
#include "GoldenScenes.h"
#include "SceneTable.h"

#include "UI/GPUImageFilterMac.h"
#include "UI/GPUTextureMac.h"
#include "UI/Metal/GPULayer.h"
#include "UI/Metal/GPULayerView.h"
#include "UI/Metal/LayerCollector.h"
#include "UI/Metal/MetalUtils.h"
#include "UI/Metal/PerfVertex.h"
#include "UI/PaneTextureLayerMac.h"
#include "UI/Path.h"
#include "UI/ScrollPane.h"

#include <Metal/Metal.h>
#include <ScopedObjc.h>

#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace CompositorTests {

namespace {

using Pellix::Pane;
using Pellix::Point;
using Pellix::Region;

// A view-wide backing, striped by the dressing, so that blurs and masks show what they do.
PaneSpec stripes()
{
    // The whole 160 by 120 view as one opaque pane drawn into the backing; StripedPane paints its
    // bars over it.
    return {{{0, 0}, 160, 120}, -1, Content::Backing, {0.95, 0.95, 0.9, 1}, true};
}

// Blue bars 8 points wide start every 16 points across. Orange bars 6 tall start every 24 points
// down from 4, so a 120-point height gets orange rows at 4, 28, 52, 76 and 100, drawn over the
// blue.
class StripedPane : public Pellix::PaneDerivedFrom<StripedPane, Pane>
{
public:
    void DoDraw(Pellix::DrawingContext& context, const Region&) override
    {
        const Rect local = GetLocalRect();
        for (double x = 0; x < local.width; x += 16) {
            context.FillRect({{x, 0}, 8, local.height}, {0.1, 0.2, 0.5, 1});
        }
        for (double y = 4; y < local.height; y += 24) {
            context.FillRect({{0, y}, local.width, 6}, {0.8, 0.3, 0.1, 1});
        }
    }
};

// Stripes over the scene's background, then the rest of the dressing.
std::function<void(SceneTree&)> onStripes(std::function<void(SceneTree&)> dress = {})
{
    // dress is captured by value, so the lambda keeps its own copy. Index 1 puts the stripes right
    // after the root pane's first child. The scene's own dressing runs only after they are added,
    // so anything it appends to the root comes after them.
    return [dress](SceneTree& tree) {
        auto striped = std::make_shared<StripedPane>();
        striped->SetRect(tree.view.GetLocalRect());
        tree.view.getRootPane()->addPaneAtIndex(striped, 1);
        if (dress) {
            dress(tree);
        }
    };
}

// A textured pane whose layer is turned about its centre and scaled there. Its content keeps a
// transparent margin of a point, so that the texels its edges sample between are the texture's own
// whatever the size of the store around it.
class TurnedPane : public ScenePane
{
public:
    // Degrees become radians once, here: 30 gives pi/6.
    TurnedPane(const PaneSpec& spec, double degrees, double scale)
        : ScenePane(spec), fFill(spec.fill), fRadians(degrees * std::numbers::pi / 180), fScale(scale)
    {}

    void DoDraw(Pellix::DrawingContext& context, const Region&) override
    {
        const Rect local = GetLocalRect();
        // Both fills start one point in, leaving the transparent margin. The white one covers half
        // the width and a quarter of the height from the top-left.
        context.FillRect({{1, 1}, local.width - 2, local.height - 2}, fFill);
        context.FillRect({{1, 1}, local.width / 2, local.height / 4}, {1, 1, 1, 0.5});
    }

    // Brings the texture up to date and asks it for the triangles covering the pane's rect in
    // root-view coordinates. It then scales and turns each vertex about that rect's centre before
    // handing the triangles to the collector, so the texels sampled stay the same and only where
    // they land moves.
    void collectLayers(Pellix::LayerCollector& collector, Region&, const Point& offset, double alpha) override
    {
        const std::shared_ptr<Pane::TextureLayer::Impl> texture = getTextureLayer()->impl();
        const Region visible(GetLocalRect());
        // Only a dirty texture is redrawn, and then over the whole local rect.
        if (texture->isDirty(visible)) {
            texture->drawLayer(visible);
        }
        // The offset is negated both here and for root below, so the texture and its vertices
        // agree on where the pane sits in the root view.
        texture->setRootViewOffset({-offset.x, -offset.y});
        Rect root = GetLocalRect();
        root.origin = {root.origin.x - offset.x, root.origin.y - offset.y};
        auto triangles = texture->getVertices({root}, 0, alpha);
        const double cx = root.origin.x + root.width / 2;
        const double cy = root.origin.y + root.height / 2;
        for (auto& triangle : triangles) {
            for (PerfVertex& vertex : triangle) {
                // Each vertex is taken relative to the centre, scaled, rotated by the usual 2D
                // rotation and moved back. At 30 degrees and 0.75, a corner at (-40, -30) from the
                // centre becomes (-30, -22.5) and ends near (-14.7, -34.5).
                const double x = (vertex.position.x - cx) * fScale;
                const double y = (vertex.position.y - cy) * fScale;
                vertex.position.x = static_cast<float>(cx + x * std::cos(fRadians) - y * std::sin(fRadians));
                vertex.position.y = static_cast<float>(cy + x * std::sin(fRadians) + y * std::cos(fRadians));
            }
        }
        collector.addLayer(triangles, texture, visible);
    }

private:
    Pellix::RGBAColor fFill;
    double fRadians;
    double fScale;
};

// A texture of the view's properties, drawn once.
std::shared_ptr<Pellix::GPU::Texture> drawnTexture(Pellix::View& view, const Pellix::Size& size,
                                                   const std::function<void(Pellix::DrawingContext&)>& draw)
{
    // Draws once into a fresh texture of the view's backing properties. The nominal size is set
    // first, the drawing runs between beginDraw and endDraw, and all of the nominal rect is marked
    // as modified on the CPU before the draw ends.
    auto texture = std::make_shared<Pellix::GPU::Texture>(view.getBackingProperties());
    texture->setNominalSize(size);
    texture->beginDraw();
    draw(*texture);
    texture->addCpuModRegion(Region(Rect{{0, 0}, size.width, size.height}));
    texture->endDraw();
    return texture;
}

std::shared_ptr<Pane::StencilLayer>
textureMask(ScenePane& pane, std::shared_ptr<Pellix::GPU::Texture> texture, const Point& offset)
{
    // The mask is tied to the pane, given the texture at the offset, then attached. It is returned
    // so the caller can keep it in tree.kept.
    auto mask = std::make_shared<Pane::StencilLayer>();
    mask->init(pane.shared_from_this());
    mask->setStencil(std::move(texture), offset);
    pane.addStencilLayer(mask);
    return mask;
}

// A disc and a bar, opaque on transparent.
void drawDiscAndBar(Pellix::DrawingContext& context)
{
    // A 48-sided polygon of radius 28 about (30, 30), spanning 2 to 58 on both axes, so it fits
    // the 100 by 60 mask texture.
    Pellix::Path disc;
    constexpr int kCorners = 48;
    for (int corner = 0; corner < kCorners; ++corner) {
        const double angle = corner * 2 * std::numbers::pi / kCorners;
        const Point point{30 + 28 * std::cos(angle), 30 + 28 * std::sin(angle)};
        // The first corner opens the subpath and each later one adds an edge.
        corner ? disc.AddLine(point) : disc.CreateSubpath(point);
    }
    disc.CloseSubpath();
    context.FillPath(disc, {1, 1, 1, 1});
    // The bar spans the texture's full width from 50 to 60 down, overlapping the bottom of the
    // disc.
    context.FillRect({{0, 50}, 100, 10}, {1, 1, 1, 1});
}

// Attached after the pane joined the view, so it is handed the view's properties as a change would.
std::shared_ptr<Pane::FilterLayer> blurOf(SceneTree& tree, ScenePane& pane,
                                          Pane::FilterLayer::WhatToFilter what, double radius)
{
    // The radius is set on the blur before it goes into the layer. The layer is tied to the pane
    // and given the filter and the backing properties, and only then set on the pane.
    auto blur = std::make_shared<Pellix::GPU::GaussianBlur>();
    blur->setRadius(radius);
    auto layer = std::make_shared<Pane::FilterLayer>();
    layer->init(pane.shared_from_this());
    layer->setFilter(blur, what);
    layer->updateBackingProperties(tree.view.getBackingProperties());
    pane.setFilterLayer(layer);
    return layer;
}

// Draws one triangle over the layer's rect on top of the frame.
class TriangleClient : public Pellix::GPULayerClient
{
public:
    // The scale is kept as a float because it is passed to the vertex stage as raw bytes.
    TriangleClient(Rect rect, double scale) : fRect(rect), fScale(static_cast<float>(scale)) {}

    void updateBacking() override {}
    void enqueueCommands(MTL::CommandBuffer* commands, MTL::Texture* texture,
                         Pellix::RenderTransactions*) override
    {
        MTL::RenderPassDescriptor* pass = MTL::RenderPassDescriptor::renderPassDescriptor();
        pass->colorAttachments()->object(0)->setTexture(texture);
        // Load keeps what the frame already holds in the texture, so the triangle is drawn over it
        // rather than onto a cleared target; Store keeps the result.
        pass->colorAttachments()->object(0)->setLoadAction(MTL::LoadActionLoad);
        pass->colorAttachments()->object(0)->setStoreAction(MTL::StoreActionStore);
        MTL::RenderCommandEncoder* encoder = commands->renderCommandEncoderWithDescriptor(pass);
        MTL::Device* device = texture->device();
        encoder->setRenderPipelineState(Pellix::MetalUtils::demandPrimitiveRenderingPipelineState(device));
        // The viewport covers the whole texture in pixels, with depth from -1 to 1.
        encoder->setViewport(
            {0, 0, static_cast<double>(texture->width()), static_cast<double>(texture->height()), -1.0, 1.0});
        const float left = static_cast<float>(fRect.origin.x);
        const float top = static_cast<float>(fRect.origin.y);
        const float right = static_cast<float>(fRect.origin.x + fRect.width);
        const float bottom = static_cast<float>(fRect.origin.y + fRect.height);
        // Bottom-left, top-centre and bottom-right of fRect. For the rect at (60, 20) of 80 by 70,
        // these are (60, 90), (100, 20) and (140, 90).
        const std::array<PerfVertex, 3> vertices{corner(left, bottom), corner((left + right) / 2, top),
                                                 corner(right, bottom)};
        // The vertices, the texture's pixel size, the scale and a zero offset go to vertex buffer
        // slots 0 to 3. setVertexBytes copies each small block at encode time, so these locals may
        // go out of scope afterwards.
        encoder->setVertexBytes(vertices.data(), sizeof vertices, 0);
        const std::array<uint32_t, 2> viewport{static_cast<uint32_t>(texture->width()),
                                               static_cast<uint32_t>(texture->height())};
        encoder->setVertexBytes(viewport.data(), sizeof viewport, 1);
        encoder->setVertexBytes(&fScale, sizeof fScale, 2);
        const std::array<float, 2> offset{0, 0};
        encoder->setVertexBytes(offset.data(), sizeof offset, 3);
        encoder->drawPrimitives(MTL::PrimitiveTypeTriangle, 0, vertices.size());
        encoder->endEncoding();
    }

private:
    // Every corner is untextured, fully opaque and the same red, so the triangle is one flat
    // colour.
    static PerfVertex corner(float x, float y)
    {
        PerfVertex vertex;
        vertex.position = {x, y};
        vertex.textureIndex = PerfVertex::kNoTexture;
        vertex.alpha = 1.0f;
        vertex.color = {0.9f, 0.1f, 0.1f, 1.0f};
        return vertex;
    }

    Rect fRect;
    float fScale;
};

void addTriangleLayer(SceneTree& tree)
{
    const Rect rect{{60, 20}, 80, 70};
    std::shared_ptr<Pellix::GPULayer> layer = tree.view.requestGpuLayer();
    Cocoa::scoped_objc<TriangleClient> client(new TriangleClient(rect, tree.view.getBackingScale()));
    layer->layerView()->addClient(client.get());
    layer->setRect(rect);
    layer->setClipRect(rect);
    // The layer's rect and clip are the same rect. Both the layer and the holder of the client go
    // into tree.kept so they live as long as the scene, and the holder is moved into a shared_ptr
    // to fit there.
    tree.kept.push_back(layer);
    tree.kept.push_back(std::make_shared<Cocoa::scoped_objc<TriangleClient>>(std::move(client)));
}

void addGradients(SceneTree& tree)
{
    // One Colour pane per fill, added to the root in table order. The gradient layer is wanted and
    // set only after the pane joins the view, and each pane is kept.
    for (const GradientFill& fill : gradientFills()) {
        auto pane = std::make_shared<ScenePane>(PaneSpec{fill.rect, -1, Content::Colour});
        pane->SetRect(fill.rect);
        tree.view.getRootPane()->addPane(pane);
        pane->setWantsGradientLayer(true);
        pane->getGradientLayer()->setGradient(fill.gradient);
        tree.kept.push_back(pane);
    }
}

// Rows of ten points in two tints, each numbered in binary by the squares at its left (the highest
// bit first), so that every row shows where in the content it lies.
class NumberedRows : public Pellix::PaneDerivedFrom<NumberedRows, Pane>
{
public:
    // Rows of 10 points and 12 bits each: the 10000-point content has 1000 rows, fewer than the
    // 4096 numbers that 12 bits can show.
    static constexpr double kRow = 10;
    static constexpr int kBits = 12;

    void DoDraw(Pellix::DrawingContext& context, const Region& clip) override
    {
        // Only rows that meet the clip's bounding box are drawn. A box from 3985 to 4085 gives
        // first 398 and last 409, so rows 398 to 408.
        const Rect box = clip.GetBoundingBox();
        const double width = GetLocalRect().width;
        const int first = static_cast<int>(std::floor(box.origin.y / kRow));
        const int last = static_cast<int>(std::ceil((box.origin.y + box.height) / kRow));
        for (int row = first; row < last; ++row) {
            const double top = row * kRow;
            // Even rows take the darker tint and odd rows the lighter.
            context.FillRect({{0, top}, width, kRow},
                             row % 2 ? RGBAColor{0.85, 0.9, 0.95, 1} : RGBAColor{0.7, 0.8, 0.9, 1});
            for (int bit = 0; bit < kBits; ++bit) {
                // Bit 0 reads the highest bit, so row 5 is 000000000101 and only squares 9 and 11
                // are dark. Squares are 5 wide at 7-point steps from x 4, and the last one ends at
                // 86.
                const bool set = (row >> (kBits - 1 - bit)) & 1;
                context.FillRect({{4.0 + bit * 7, top + 2}, 5, 6},
                                 set ? RGBAColor{0.1, 0.1, 0.3, 1} : RGBAColor{1, 1, 1, 1});
            }
        }
    }
};

// A scroll pane of numbered rows far longer than the buffered rect around its viewport (4000 points
// beyond it, less where the device's largest texture stops it), scrolled first near its buffered
// edge and then across it: the rows it kept move on the GPU, and only the rows uncovered are drawn.
constexpr Rect kScrollRect{{10, 10}, 140, 100};

// The scene's dressing keeps nothing before the scroll pane.
std::shared_ptr<Pellix::ScrollPane> scrollPaneOf(const SceneTree& tree)
{
    // static_pointer_cast checks nothing, so the scroll pane must stay the first thing pushed into
    // tree.kept.
    return std::static_pointer_cast<Pellix::ScrollPane>(tree.kept.front());
}

void addScrolledRows(SceneTree& tree)
{
    // The pane is initialised before it is sized and added. The 140 by 10000 rows go in before the
    // texture layer is wanted, and the scroll pane is the first thing kept.
    auto scroll = std::make_shared<Pellix::ScrollPane>(0u);
    scroll->init();
    scroll->SetRect(kScrollRect);
    tree.view.getRootPane()->addPane(scroll);
    auto rows = std::make_shared<NumberedRows>();
    rows->SetRect({{0, 0}, kScrollRect.width, 10000});
    scroll->addPane(rows);
    scroll->setWantsTextureLayer(true);
    tree.kept.push_back(scroll);
}

// Scrolled to 3990 points the viewport lies inside the first buffered rect, which ends at 4096 points
// or later; 50 points on, it crosses that end.
void scrollNearTheBufferedEdge(SceneTree& tree)
{
    // With its 100-point viewport, the pane then shows content from 3990 to 4090, short of 4096.
    scrollPaneOf(tree)->setScrollPosition({0, -3990});
}

void scrollAcrossTheBufferedEdge(SceneTree& tree)
{
    // Scrolling 50 more moves the viewport to 4040 to 4140, across 4096.
    scrollPaneOf(tree)->scroll({0, -50});
}

} // namespace

// Four fills: two opaque ramps in the two directions, a single translucent colour, and a ramp from
// faint white to dark. The last overlaps all three others, and all four lie inside the 160 by 120
// view.
const std::vector<GradientFill>& gradientFills()
{
    static const std::vector<GradientFill> fills{
        {{{10, 10}, 60, 100}, {{0.9, 0.1, 0.1, 1}, {0.1, 0.1, 0.9, 1}, true}},
        {{{80, 10}, 70, 45}, {{0.1, 0.7, 0.2, 1}, {0.95, 0.9, 0.1, 1}, false}},
        {{{80, 65}, 70, 45}, {{0.6, 0.2, 0.7, 0.6}, {0.6, 0.2, 0.7, 0.6}, true}},
        {{{40, 40}, 80, 40}, {{1, 1, 1, 0.2}, {0.1, 0.1, 0.1, 0.8}, false}},
    };
    return fills;
}

const TurnedTexture& turnedTexture()
{
    // An 80 by 60 textured pane at (40, 30) with fill alpha 0.8, turned 30 degrees and scaled by
    // 0.75.
    static const TurnedTexture turn{
        {{{40, 30}, 80, 60}, -1, Content::Texture, {0.2, 0.6, 0.3, 0.8}}, 30, 0.75};
    return turn;
}

const SceneSpec& goldenOnlyScene(const std::string& name)
{
    // A linear search of the table. The first scene of that name is returned, and an unknown name
    // throws std::out_of_range.
    for (const SceneSpec& scene : goldenOnlyScenes()) {
        if (scene.name == name) {
            return scene;
        }
    }
    throw std::out_of_range("no golden-only scene " + name);
}

const std::vector<SceneSpec>& goldenOnlyScenes()
{
    // Every dressing goes through onStripes, so the stripes lie under what each scene adds. The
    // last scene also lists two steps that scroll it.
    static const std::vector<SceneSpec> scenes{
        {"rotated-texture", {stripes()}, 0, 160, 120, nullptr, onStripes([](SceneTree& tree) {
             const TurnedTexture& turn = turnedTexture();
             auto turned = std::make_shared<TurnedPane>(turn.pane, turn.degrees, turn.scale);
             turned->SetRect(turn.pane.rect);
             turned->setWantsTextureLayer(true);
             tree.view.getRootPane()->addPane(turned);
         })},
        {"gradients", {stripes()}, 0, 160, 120, nullptr, onStripes(addGradients)},
        // A pane seen through a disc and a bar.
        {"texture-mask",
         {stripes(), {{{20, 20}, 120, 80}, -1, Content::Texture, {0.1, 0.5, 0.8, 0.9}}},
         0,
         160,
         120,
         nullptr,
         onStripes([](SceneTree& tree) {
             // A 100 by 60 mask at (10, 10) on pane 1, whose rect is 120 by 80, so the disc and
             // bar lie within it.
             auto mask = drawnTexture(tree.view, {100, 60}, drawDiscAndBar);
             tree.kept.push_back(textureMask(*tree.panes[1], mask, {10, 10}));
         })},
        // More masks than one pass holds: the union of 40 squares.
        {"mask-over-two-passes",
         {stripes(), {{{10, 10}, 140, 100}, -1, Content::Texture, {0.8, 0.3, 0.5, 0.9}}},
         0,
         160,
         120,
         nullptr,
         onStripes([](SceneTree& tree) {
             // Eight squares per row at 17-point steps from x 4, and five rows at 19-point steps
             // from y 6. Square 39 sits at (123, 82), inside the 140 by 100 pane. Each texture
             // keeps a transparent point around its 8-point core.
             for (int i = 0; i < 40; ++i) {
                 auto square = drawnTexture(tree.view, {10, 10}, [](Pellix::DrawingContext& context) {
                     context.FillRect({{1, 1}, 8, 8}, {1, 1, 1, 1});
                 });
                 tree.kept.push_back(
                     textureMask(*tree.panes[1], square, {4.0 + 17 * (i % 8), 6.0 + 19 * (i / 8)}));
             }
         })},
        // The same blurred content inside a rectangle clip (left) and unclipped (right).
        {"content-blur",
         {stripes(),
          {{{10, 20}, 60, 80}, -1, Content::Texture, {0, 0, 0, 0}},
          {{{0, 0}, 60, 80}, 1, Content::Texture, {0, 0, 0, 0}},
          {{{10, 10}, 25, 30}, 2, Content::Texture, {0.9, 0.2, 0.1, 1}, true},
          {{{25, 35}, 25, 30}, 2, Content::Texture, {0.1, 0.3, 0.9, 0.8}},
          {{{90, 20}, 60, 80}, -1, Content::Texture, {0, 0, 0, 0}},
          {{{0, 0}, 60, 80}, 5, Content::Texture, {0, 0, 0, 0}},
          {{{10, 10}, 25, 30}, 6, Content::Texture, {0.9, 0.2, 0.1, 1}, true},
          {{{25, 35}, 25, 30}, 6, Content::Texture, {0.1, 0.3, 0.9, 0.8}}},
         0,
         160,
         120,
         nullptr,
         onStripes([](SceneTree& tree) {
             // Panes 1 to 4 and 5 to 8 form the same nesting. Only the left group's outer pane 1
             // gets a 30 by 50 rectangle stencil at (15, 15), while the inner panes 2 and 6 both
             // get a contents blur of radius 3.
             auto clip = std::make_shared<Pane::StencilLayer>();
             clip->init(tree.panes[1]);
             clip->setStencil(Rect{{15, 15}, 30, 50});
             tree.panes[1]->addStencilLayer(clip);
             tree.kept.push_back(blurOf(tree, *tree.panes[2], Pane::FilterLayer::kFilterContents, 3));
             tree.kept.push_back(blurOf(tree, *tree.panes[6], Pane::FilterLayer::kFilterContents, 3));
         })},
        // Frosted glass: what lies beneath a translucent pane, blurred.
        {"beneath-blur",
         {stripes(), {{{30, 25}, 100, 70}, -1, Content::Texture, {1, 1, 1, 0.3}}},
         0,
         160,
         120,
         nullptr,
         onStripes([](SceneTree& tree) {
             // The pane of alpha 0.3 blurs what lies beneath it at radius 4.
             tree.kept.push_back(blurOf(tree, *tree.panes[1], Pane::FilterLayer::kFilterBeneath, 4));
         })},
        {"gpu-layer",
         {stripes(), {{{20, 30}, 100, 60}, -1, Content::Texture, {0.1, 0.5, 0.8, 0.9}}},
         0,
         160,
         120,
         nullptr,
         onStripes(addTriangleLayer)},
        {"scrolled-across-buffered-edge",
         {stripes()},
         0,
         160,
         120,
         nullptr,
         onStripes(addScrolledRows),
         {scrollNearTheBufferedEdge, scrollAcrossTheBufferedEdge}},
    };
    return scenes;
}

const std::vector<SceneSpec>& everyScene()
{
    // Built once, on the first call: a copy of the pixman scenes followed by copies of the
    // golden-only ones. Both calls to goldenOnlyScenes return the same static vector, so the two
    // iterators belong to one range.
    static const std::vector<SceneSpec> scenes = [] {
        std::vector<SceneSpec> all = pixmanScenes();
        all.insert(all.end(), goldenOnlyScenes().begin(), goldenOnlyScenes().end());
        return all;
    }();
    return scenes;
}

} // namespace CompositorTests
