#pragma once

// A renderer on a Metal layer of a software device, driven by a test client that records its calls
// and hands the collector layers of its own: solid texture layers and fake layers with any number
// of triangles.

#include "MetalDrawing.h"

#include "UI/GPUTextureMac.h"
#include "UI/Metal/LayerCollector.h"
#include "UI/Metal/MetalRenderer.h"
#include "UI/Metal/MetalTextureLayer.h"
#include "UI/Region.h"

#include <CoreGraphics/CGContext.h>
#include <Metal/Metal.h>
#include <MetalTesting/SystemDevice.h>
#include <QuartzCore/CAMetalLayer.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace RendererFixture {

using Pellix::Rect;
using Triangles = std::vector<std::array<PerfVertex, 3>>;

// Two triangles over the rectangle (points), every vertex a copy of the prototype.
inline Triangles quad(const Rect& r, const PerfVertex& prototype)
{
    const std::vector<PerfVertex> vertices = MetalDrawing::rect(
        static_cast<float>(r.origin.x), static_cast<float>(r.origin.y),
        static_cast<float>(r.origin.x + r.width), static_cast<float>(r.origin.y + r.height), prototype);
    return {{vertices[0], vertices[1], vertices[2]}, {vertices[3], vertices[4], vertices[5]}};
}

// A layer without texture that hands over the triangles it is given.
class FakeLayer : public Pellix::MetalRenderLayer
{
public:
    explicit FakeLayer(Triangles triangles = {}) : triangles(std::move(triangles)) {}

    Rect getRect() override { return {}; }
    Triangles getVertices(const std::vector<Rect>&, unsigned long, double) override { return triangles; }
    void updateBackingProperties(MTL::Device*, double, CGColorSpaceRef, bool) override {}
    bool isDirty(const Pellix::Region&) override { return false; }
    void drawLayer(const Pellix::Region&) override {}
    bool isOpaque() override { return false; }

    Triangles triangles;
};

// A texture layer of one colour over a rectangle of the view.
class SolidLayer : public Pellix::MetalTextureLayer
{
public:
    SolidLayer(MTL::Device* device, const Rect& rect, Pellix::RGBAColor color) : fRect(rect)
    {
        updateBackingProperties(device, 1.0, nullptr, false);
        std::shared_ptr<Pellix::GPU::Texture> texture = getDisplayTexture();
        texture->setNominalSize({rect.width, rect.height});
        texture->beginDraw();
        texture->FillRect(Rect{{0, 0}, rect.width, rect.height}, color);
        texture->endDraw();
    }

    Rect getRect() override { return fRect; }
    Triangles getVertices(const std::vector<Rect>&, unsigned long, double) override
    {
        PerfVertex prototype;
        prototype.alpha = 1.0f;
        return quad(fRect, prototype);
    }
    bool isDirty(const Pellix::Region&) override { return false; }
    void drawLayer(const Pellix::Region&) override {}
    bool isOpaque() override { return true; }

    // Adds the layer to the collector.
    void collect(Pellix::LayerCollector& collector)
    {
        collector.addLayer(getVertices({}, 0, 1.0), shared_from_this(), Pellix::Region(fRect));
    }

private:
    Rect fRect;
};

// Records the renderer's calls; the view is the whole backing, drawn in one colour when dirty.
class TestClient : public Pellix::MetalRendererClient
{
public:
    void drawIntoContext(CGContextRef context, std::shared_ptr<ScrollableBuffer>, MTL::Texture*,
                         MTL::CommandBuffer*, Pellix::RenderTransactions*) override
    {
        calls.push_back("drawIntoContext");
        CGContextSetRGBFillColor(context, fill.red, fill.green, fill.blue, fill.alpha);
        CGContextFillRect(context, CGRectMake(0, 0, bounds.width, bounds.height));
    }
    void preRenderCallback(MTL::Texture*, MTL::CommandBuffer*) override
    {
        calls.push_back("preRenderCallback");
    }
    void postRenderCallback(MTL::Texture*, MTL::CommandBuffer*, Pellix::RenderTransactions*) override
    {
        calls.push_back("postRenderCallback");
    }
    double getBackingScaleFactor() override { return 1.0; }
    bool isDirty() override
    {
        calls.push_back("isDirty");
        return dirty;
    }
    void collectLayers(Pellix::LayerCollector* collector, Pellix::Region* region) override
    {
        calls.push_back("collectLayers");
        region->Union(bounds);
        if (collect) {
            collect(*collector, *region);
        }
    }
    float getMainTextureAlpha() override
    {
        calls.push_back("getMainTextureAlpha");
        return alpha;
    }

    std::vector<std::string> calls;
    bool dirty = true;
    float alpha = 1.0f;
    Rect bounds{{0, 0}, 40, 30};
    Pellix::RGBAColor fill{0, 0, 1, 1};
    std::function<void(Pellix::LayerCollector&, Pellix::Region&)> collect;
};

// A device whose buffers the CPU and the GPU share: the test client's drawing reaches the GPU without
// a view's invalid region to flush.
inline MetalTesting::DeviceConfiguration sharedStorage()
{
    MetalTesting::DeviceConfiguration configuration;
    configuration.managedStorage = false;
    return configuration;
}

// A renderer of a 40 × 30 point layer at scale 1, flipped, on its own software device.
class RendererTest : public MetalDrawing::ValidatedMetalTest
{
protected:
    explicit RendererTest(const MetalTesting::DeviceConfiguration& configuration = sharedStorage())
        : device(MetalTesting::makeDevice(configuration)), layer(new CA::MetalLayer)
    {
        layer->setDevice(device.get());
        resize(40, 30, 1.0);
        renderer.reset(Pellix::MetalRenderer::initWithMetalLayer(layer.get(), nullptr));
        renderer->updateBacking(CGSizeMake(40, 30), 1.0, nullptr, true);
    }

    void resize(double width, double height, double scale)
    {
        layer->setDrawableSize(CGSizeMake(width * scale, height * scale));
        client.bounds = Rect{{0, 0}, width, height};
    }

    void draw() { renderer->drawInMetalLayer(layer.get(), &client); }

    Cocoa::scoped_objc<MTL::Device> device;
    Cocoa::scoped_objc<CA::MetalLayer> layer;
    Cocoa::scoped_objc<Pellix::MetalRenderer> renderer;
    TestClient client;
};

} // namespace RendererFixture
