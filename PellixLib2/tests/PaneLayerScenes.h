#pragma once

// The scenes of the pane layer tests: a view in a window of the headless AppKit model, whose host
// gives its panes backing properties with a software Metal device; panes whose stencil and filter
// layers a test sets; the pixels of a texture's store; and an image filter that records what it is
// told and renders into a texture the test chooses.

#include "MetalDrawing.h"
#include "PaneTestPanes.h"
#include "view/ViewWindow.h"

#include "UI/GPUImageFilterMac.h"
#include "UI/GPUTextureMac.h"
#include "UI/Metal/MetalBackingStore.h"
#include "UI/PaneFilterLayerMac.h"
#include "UI/PaneGradientLayerMac.h"
#include "UI/PaneStencilLayerMac.h"
#include "UI/PaneTextureLayerMac.h"

#include <Metal/Metal.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace PaneLayerTests {

using namespace PaneTests;
using Pellix::Region;
using Pellix::Size;

// The suites' fixture: a test fails on a Metal validation error it did not expect.
using LayerTest = MetalDrawing::ValidatedMetalTest;

// A recording pane that draws, whose stencil layers, filter layer and occlusion clipping a test
// sets.
class LayeredPane : public Pellix::PaneDerivedFrom<LayeredPane, RecordingPane>
{
public:
    using PaneDerivedFrom::PaneDerivedFrom;

    void DoDraw(Pellix::DrawingContext& context, const Region& clip) override
    {
        RecordingPane::DoDraw(context, clip);
    }
    bool shouldClipLayerVerticesIfOccluded() const override { return fClipIfOccluded; }

    void addStencilLayer(std::shared_ptr<Pane::StencilLayer> layer)
    {
        fStencilLayers.push_back(std::move(layer));
    }
    void setFilterLayer(std::shared_ptr<Pane::FilterLayer> layer) { fFilterLayer = std::move(layer); }

    bool fClipIfOccluded = true;
};

// A view of 200 × 200 points filling a window on the main screen (scale 1) or the second one
// (scale 2).
struct Scene
{
    explicit Scene(double scale = 1.0)
        : window(view,
                 scale == 2.0 ? ViewTesting::onRetinaScreen(200, 200) : ViewTesting::onMainScreen(200, 200))
    {}

    // A pane of the root pane, or of `parent`, filled with `fill`.
    std::shared_ptr<LayeredPane> add(const std::string& name, const Rect& rect, bool textured,
                                     const std::shared_ptr<Pane>& parent = nullptr,
                                     const Pellix::RGBAColor& fill = {1, 0, 0, 1})
    {
        auto pane = std::make_shared<LayeredPane>(name, log);
        pane->SetRect(rect);
        pane->fFill = fill;
        pane->setWantsTextureLayer(textured);
        (parent ? parent : view.getRootPane())->addPane(pane);
        return pane;
    }

    Pellix::PlatformViewBackingProperties properties() const { return view.getBackingProperties(); }
    MTL::Device* device() const { return properties().impl()->device; }

    Pellix::View view;
    ViewTesting::ViewWindow window;
    std::shared_ptr<Log> log = std::make_shared<Log>();
};

inline std::shared_ptr<Pane::TextureLayer::Impl> textureOf(const std::shared_ptr<LayeredPane>& pane)
{
    return pane->getTextureLayer()->impl();
}

// The whole local rectangle of the pane as a region.
inline Region everywhereIn(const Pane& pane)
{
    return Region(pane.GetLocalRect());
}

using Pixel = std::array<uint8_t, 4>; // B, G, R, A as in memory

// Reads or writes the pixels of a texture's store inside a CPU pass.
class StorePixels
{
public:
    explicit StorePixels(const Pellix::GPU::Texture& texture)
        : fPass(texture.impl()->getBackingStore()->newCpuRenderTransaction()),
          fStore(fPass->getBackingStore())
    {}

    bool valid() const { return fStore != nullptr; }
    int height() const { return static_cast<int>(fStore->getPixelHeight()); }
    // The memory row of device pixel row y counted from the top of the texture's points.
    int row(int y, bool flipped) const
    {
        return flipped ? y : static_cast<int>(fStore->getPixelHeight()) - 1 - y;
    }
    // At device pixel (x, row), row 0 first in memory.
    Pixel at(int x, int row) const
    {
        const uint8_t* p = bytes(x, row);
        return {p[0], p[1], p[2], p[3]};
    }
    void fill(const Pixel& pixel)
    {
        for (int row = 0; row < static_cast<int>(fStore->getPixelHeight()); ++row) {
            for (int x = 0; x < static_cast<int>(fStore->getPixelWidth()); ++x) {
                std::memcpy(bytes(x, row), pixel.data(), pixel.size());
            }
        }
    }

private:
    uint8_t* bytes(int x, int row) const
    {
        return fStore->getPixels() + static_cast<size_t>(row) * fStore->getBytesPerRow() +
               static_cast<size_t>(x) * 4;
    }

    std::shared_ptr<Pellix::CpuRenderTransaction> fPass;
    std::shared_ptr<BackingStore> fStore;
};

// What the filter was told, and the texture it renders into.
struct FilterRecord
{
    std::vector<Size> sizes;
    std::vector<Pellix::PlatformViewBackingProperties> properties;
    MTL::Texture* target = nullptr;
};

class RecordingFilterImpl : public Pellix::GPU::ImageFilter::Impl
{
public:
    explicit RecordingFilterImpl(std::shared_ptr<FilterRecord> record) : fRecord(std::move(record)) {}

    void setSize(const Size& size) override { fRecord->sizes.push_back(size); }
    void updateBackingProperties(const Pellix::PlatformViewBackingProperties& properties) override
    {
        fRecord->properties.push_back(properties);
    }
    Pellix::PlatformViewBackingProperties getBackingProperties() const override
    {
        return fRecord->properties.empty() ? Pellix::PlatformViewBackingProperties()
                                           : fRecord->properties.back();
    }
    MTL::Texture*
    getIntermediateRenderTarget(std::vector<std::shared_ptr<Pellix::RenderTransaction>>&) override
    {
        if (fRecord->target) {
            fRecord->target->retain();
        }
        return fRecord->target;
    }
    MTL::Texture* getDepthStencilBuffer() override { return nullptr; }
    void applyFilter(MTL::CommandBuffer*, unsigned long,
                     std::vector<std::shared_ptr<Pellix::RenderTransaction>>&) override
    {}

private:
    std::shared_ptr<FilterRecord> fRecord;
};

class RecordingFilter : public Pellix::GPU::ImageFilter
{
public:
    explicit RecordingFilter(std::shared_ptr<FilterRecord> record)
        : ImageFilter(std::make_unique<RecordingFilterImpl>(std::move(record)))
    {}
};

// A filter layer of the pane, made and set up as an application attaches one.
inline std::shared_ptr<Pane::FilterLayer> attachFilterLayer(const std::shared_ptr<LayeredPane>& pane)
{
    auto layer = std::make_shared<Pane::FilterLayer>();
    layer->init(pane);
    pane->setFilterLayer(layer);
    return layer;
}

inline std::shared_ptr<Pane::StencilLayer> attachStencilLayer(const std::shared_ptr<LayeredPane>& pane,
                                                              const Rect& mask)
{
    auto layer = std::make_shared<Pane::StencilLayer>();
    layer->init(pane);
    layer->setStencil(mask);
    pane->addStencilLayer(layer);
    return layer;
}

} // namespace PaneLayerTests
