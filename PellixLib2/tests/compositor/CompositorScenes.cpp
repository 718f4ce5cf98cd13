#include "CompositorScenes.h"

#include "view/ViewWindow.h"

#include "UI/DrawingContext.h"
#include "UI/GPUTextureMac.h"
#include "UI/Metal/MetalBackingStore.h"
#include "UI/Metal/PaneLayers.h"
#include "UI/Metal/RenderTransaction.h"
#include "UI/PaneStencilLayerMac.h"
#include "UI/PaneTextureLayerMac.h"
#include "UI/View.h"
#include "UI/ViewMacCocoa.h"

#include <CoreVideoTesting/DisplayLinks.h>
#include <DarwinTesting/Eventually.h>
#include <DarwinTesting/ManualClock.h>
#include <MetalTesting/Execution.h>
#include <MetalTesting/GPUClock.h>
#include <QuartzCoreTesting/Drawables.h>
#include <QuartzCoreTesting/Layers.h>

#include <array>
#include <cmath>
#include <cstring>
#include <optional>

namespace CompositorTests {

namespace {

using GoldenImages::Pixels;

// The pane's rect in the view, and the part of it its ancestors let show.
struct Placement
{
    Rect rect;
    Rect clip;
    double alpha = 1.0;
};

std::vector<Placement> placementsOf(const SceneSpec& scene)
{
    std::vector<Placement> placements;
    const Placement view{{{0, 0}, scene.width, scene.height}, {{0, 0}, scene.width, scene.height}, 1.0};
    for (const PaneSpec& pane : scene.panes) {
        const Placement& parent = pane.parent < 0 ? view : placements.at(static_cast<size_t>(pane.parent));
        Rect rect = pane.rect;
        rect.origin = {parent.rect.origin.x + rect.origin.x, parent.rect.origin.y + rect.origin.y};
        Rect clip = parent.clip.CopyIntersect(rect);
        if (pane.mask.width > 0 && pane.mask.height > 0) {
            const Rect mask{{rect.origin.x + pane.mask.origin.x, rect.origin.y + pane.mask.origin.y},
                            pane.mask.width,
                            pane.mask.height};
            clip = clip.CopyIntersect(mask);
        }
        placements.push_back({rect, clip, parent.alpha * pane.alpha});
    }
    return placements;
}

PixelRect inPixels(const Rect& rect, int scale)
{
    return {static_cast<int>(std::lround(rect.origin.x * scale)),
            static_cast<int>(std::lround(rect.origin.y * scale)),
            static_cast<int>(std::lround(rect.width * scale)),
            static_cast<int>(std::lround(rect.height * scale))};
}

// The first width × height pixels of the store, its rows in memory order.
Pixels storePixels(const BackingStore& store, int width, int height)
{
    Pixels pixels{static_cast<size_t>(width), static_cast<size_t>(height),
                  std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height) * 4)};
    for (size_t row = 0; row < pixels.height; ++row) {
        std::memcpy(pixels.bytes.data() + row * pixels.width * 4,
                    store.getPixels() + row * store.getBytesPerRow(), pixels.width * 4);
    }
    return pixels;
}

// The pixels a layer shows of its texture's store, top row first: the store's first rows when its
// context draws from the top (flipped), its last rows read upwards when it draws from the bottom.
Pixels layerPixels(const BackingStore& store, bool flipped, int width, int height)
{
    Pixels pixels = storePixels(store, width, static_cast<int>(store.getPixelHeight()));
    if (!flipped) {
        std::vector<uint8_t> upwards;
        for (size_t row = pixels.height; row-- > 0;) {
            const auto first = pixels.bytes.begin() + static_cast<std::ptrdiff_t>(row * pixels.width * 4);
            upwards.insert(upwards.end(), first, first + static_cast<std::ptrdiff_t>(pixels.width * 4));
        }
        pixels.bytes = std::move(upwards);
    }
    pixels.height = static_cast<size_t>(height);
    pixels.bytes.resize(pixels.width * pixels.height * 4);
    return pixels;
}

// The texture's pixels, zeros while it has no store.
Pixels texturePixels(const Pellix::GPU::Texture& texture, int width, int height)
{
    MetalBackingStore* backing = texture.impl()->getBackingStore();
    const std::shared_ptr<Pellix::CpuRenderTransaction> pass =
        backing ? backing->newCpuRenderTransaction() : nullptr;
    const std::shared_ptr<BackingStore> store = pass ? pass->getBackingStore() : nullptr;
    if (!store) {
        return {static_cast<size_t>(width), static_cast<size_t>(height),
                std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height) * 4)};
    }
    return layerPixels(*store, texture.impl()->isFlipped(), width, height);
}

uint8_t premultiplied(double component, double alpha)
{
    return static_cast<uint8_t>(std::lround(component * alpha * 255));
}

// The union of the pane's texture masks over the layer's place: a texture mask keeps a pixel whole
// or drops it, so each mask texel whose alpha is not 0 lets the pane show in full where it lies in
// the frame; empty when the pane has no texture mask.
std::vector<uint8_t> stencilOf(const ScenePane& pane, const PixelRect& place, int scale)
{
    std::vector<uint8_t> alpha;
    for (const std::shared_ptr<Pellix::Pane::StencilLayer>& stencil : pane.stencilLayers()) {
        const std::shared_ptr<Pellix::GPU::Texture> texture = stencil->impl()->getDisplayTexture();
        if (!texture) {
            continue;
        }
        alpha.resize(static_cast<size_t>(place.width) * static_cast<size_t>(place.height));
        const PixelRect at = inPixels(stencil->impl()->getRect(), scale);
        const Pixels texels = texturePixels(*texture, at.width, at.height);
        for (int y = 0; y < at.height; ++y) {
            for (int x = 0; x < at.width; ++x) {
                const int column = at.x + x - place.x;
                const int row = at.y + y - place.y;
                if (column < 0 || row < 0 || column >= place.width || row >= place.height) {
                    continue;
                }
                if (texels.bytes[static_cast<size_t>(y * at.width + x) * 4 + 3] != 0) {
                    alpha[static_cast<size_t>(row * place.width + column)] = 255;
                }
            }
        }
    }
    return alpha;
}

PixmanLayer layerOf(const PaneSpec& spec, ScenePane& pane, const Placement& placement, int scale)
{
    PixmanLayer layer;
    layer.place = inPixels(placement.rect, scale);
    layer.clip = inPixels(placement.clip, scale);
    layer.alpha = placement.alpha;
    if (spec.content == Content::Colour && spec.gradient) {
        const auto components = [](const RGBAColor& colour) {
            return std::array<double, 4>{colour.red, colour.green, colour.blue, colour.alpha};
        };
        layer.gradient = {components(spec.gradient->start), components(spec.gradient->end),
                          spec.gradient->vertical};
        return layer;
    }
    if (spec.content == Content::Colour) {
        layer.colour = {premultiplied(spec.fill.red, spec.fill.alpha),
                        premultiplied(spec.fill.green, spec.fill.alpha),
                        premultiplied(spec.fill.blue, spec.fill.alpha), premultiplied(1, spec.fill.alpha)};
        return layer;
    }
    layer.texture = texturePixels(*pane.getTextureLayer()->impl()->getDisplayTexture(), layer.place.width,
                                  layer.place.height);
    layer.stencil = stencilOf(pane, layer.place, scale);
    return layer;
}

std::shared_ptr<ScenePane> addPane(Pellix::View& view, const std::vector<std::shared_ptr<ScenePane>>& panes,
                                   const PaneSpec& spec)
{
    auto pane = std::make_shared<ScenePane>(spec);
    pane->SetRect(spec.rect);
    pane->setIsOpaque(spec.opaque);
    pane->SetAlpha(spec.alpha);
    pane->setWantsTextureLayer(spec.content == Content::Texture);
    if (spec.parent < 0) {
        view.getRootPane()->addPane(pane);
    } else {
        panes.at(static_cast<size_t>(spec.parent))->addPane(pane);
    }
    if (spec.mask.width > 0 && spec.mask.height > 0) {
        auto mask = std::make_shared<Pellix::Pane::StencilLayer>();
        mask->init(pane);
        mask->setStencil(spec.mask);
        pane->addStencilLayer(mask);
    }
    if (spec.content == Content::Colour) {
        pane->setWantsGradientLayer(true);
        pane->getGradientLayer()->setGradient(spec.gradient.value_or(Gradient{spec.fill, spec.fill, true}));
    }
    return pane;
}

// Runs the command buffers the manual clock holds, one by one.
void completeHeldWork(MetalTesting::ManualGPUClock& clock)
{
    while (clock.completeNext()) {
    }
}

// Lets the GPU run what was committed: held command buffers under the manual clock, else an empty
// command buffer behind them on the queue.
void finishGpuWork(MTL::Device* device, MetalTesting::ManualGPUClock* clock)
{
    if (clock) {
        completeHeldWork(*clock);
        return;
    }
    ViewTesting::waitForFrames(device);
}

// The scene's window. Closing it draws what the view had pending, which the manual GPU clock holds;
// a blur waits for every frame that used it when the view lets it go, so that work completes as the
// window closes, before the view goes.
class SceneWindow
{
public:
    SceneWindow(Pellix::View& view, NS::Rect contentRect, MetalTesting::ManualGPUClock* heldWork)
        : fHeldWork(heldWork)
    {
        fWindow.emplace(view, contentRect);
    }
    ~SceneWindow()
    {
        fWindow.reset();
        if (fHeldWork) {
            completeHeldWork(*fHeldWork);
        }
    }
    SceneWindow(const SceneWindow&) = delete;
    SceneWindow& operator=(const SceneWindow&) = delete;

private:
    MetalTesting::ManualGPUClock* fHeldWork;
    std::optional<ViewTesting::ViewWindow> fWindow;
};

} // namespace

void ScenePane::DoDraw(Pellix::DrawingContext& context, const Pellix::Region&)
{
    ++fDraws;
    // Colour panes and containers draw nothing.
    if (fSpec.content == Content::Colour || fSpec.fill.alpha == 0) {
        return;
    }
    const Rect local = GetLocalRect();
    context.FillRect(local, fSpec.fill);
    const RGBAColor mark = fSpec.opaque ? RGBAColor{0.1, 0.1, 0.1, 1} : RGBAColor{1, 1, 1, 0.5};
    context.FillRect({{0, 0}, local.width / 2, local.height / 4}, mark);
}

SceneTree buildScene(Pellix::View& view, const SceneSpec& scene)
{
    SceneTree tree{view, {}, {}};
    for (const PaneSpec& spec : scene.panes) {
        tree.panes.push_back(addPane(view, tree.panes, spec));
    }
    if (scene.dress) {
        scene.dress(tree);
    }
    return tree;
}

Rendering render(const SceneSpec& scene, int scale, bool flipped, const Environment& environment)
{
    DarwinTesting::ManualClock clock;
    CoreVideoTesting::ManualLinks links;
    MetalTesting::DefaultDevice device(environment.device);
    MetalTesting::ExecutorThreads threads(environment.executorThreads);
    std::optional<MetalTesting::ManualGPUClock> gpuClock;
    if (environment.manualClock) {
        gpuClock.emplace();
    }
    MetalTesting::ManualGPUClock* heldWork = gpuClock ? &*gpuClock : nullptr;
    Pellix::View view;
    SceneWindow window(view,
                       scale == 2 ? ViewTesting::onRetinaScreen(scene.width, scene.height)
                                  : ViewTesting::onMainScreen(scene.width, scene.height),
                       heldWork);
    Pellix::ViewMacCocoa* host = view.getHostView();
    CA::MetalLayer* layer = host->metalLayer();
    QuartzCoreTesting::setContentsAreFlipped(layer, flipped);

    SceneTree tree = buildScene(view, scene);
    view.Inval();
    const auto shownFrame = [&] {
        const unsigned long shown = QuartzCoreTesting::presentedFrameCount(layer);
        host->renderer()->drawInMetalLayer(layer, host);
        finishGpuWork(layer->device(), heldWork);
        return DarwinTesting::eventually(
            [&] { return QuartzCoreTesting::presentedFrameCount(layer) > shown; });
    };
    if (!shownFrame()) {
        return {};
    }
    for (const auto& change : scene.changes) {
        change(tree);
        // What the change sent the GPU (a scroll pane's move of its pixels) ends before the frame
        // draws on the CPU.
        finishGpuWork(layer->device(), heldWork);
        if (!shownFrame()) {
            return {};
        }
    }

    Rendering rendering;
    if (const auto frame = QuartzCoreTesting::lastPresentedFrame(layer)) {
        rendering.frame = {frame->width, frame->height, frame->pixels};
    }
    const int width = static_cast<int>(std::lround(scene.width * scale));
    const int height = static_cast<int>(std::lround(scene.height * scale));
    if (const std::shared_ptr<BackingStore> backing = ViewTesting::backingOf(host->renderer())) {
        rendering.backing = storePixels(*backing, width, height);
    }
    const std::vector<Placement> placements = placementsOf(scene);
    for (size_t i = 0; i < scene.panes.size(); ++i) {
        if (scene.panes[i].content != Content::Backing) {
            rendering.layers.push_back(layerOf(scene.panes[i], *tree.panes[i], placements[i], scale));
        }
    }
    return rendering;
}

} // namespace CompositorTests
