// vertex_generation: one frame's collection and vertex generation of the view renderer for 10,000
// triangles (30,000 vertices, 2.4 MB) in 100 layers: the layers' triangles copied into the layer
// collector, out of its passes and into the renderer's recycled vertex buffers, beside glibc's
// memcpy of the same bytes. The buffers go back to their free list after each frame, as a
// completed frame gives them back.

#include "BenchmarkReport.h"

#include "UI/Metal/LayerCollector.h"
#include "UI/Metal/MetalRenderLayer.h"
#include "UI/Metal/MetalRenderer.h"
#include "UI/Region.h"

#include <Foundation/NSObject.h>
#include <Metal/Metal.h>
#include <MetalTesting/SystemDevice.h>
#include <QuartzCore/CAMetalLayer.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <list>
#include <memory>
#include <vector>

namespace {

constexpr int kLayers = 100;
constexpr int kTrianglesPerLayer = 100;
constexpr std::size_t kBytes = std::size_t{kLayers} * kTrianglesPerLayer * 3 * sizeof(PerfVertex);

using Triangles = std::vector<std::array<PerfVertex, 3>>;

// A layer of coloured triangles.
class TriangleLayer : public Pellix::MetalRenderLayer
{
public:
    explicit TriangleLayer(int index)
    {
        for (int t = 0; t < kTrianglesPerLayer; ++t) {
            std::array<PerfVertex, 3> triangle;
            for (int v = 0; v < 3; ++v) {
                triangle[v].position = {static_cast<float>(index + v), static_cast<float>(t)};
                triangle[v].textureIndex = PerfVertex::kNoTexture;
                triangle[v].alpha = 1.0f;
                triangle[v].color = {1, 0, 0, 1};
            }
            triangles.push_back(triangle);
        }
    }

    Pellix::Rect getRect() override { return {}; }
    Triangles getVertices(const std::vector<Pellix::Rect>&, unsigned long, double) override
    {
        return triangles;
    }
    void updateBackingProperties(MTL::Device*, double, CGColorSpaceRef, bool) override {}
    bool isDirty(const Pellix::Region&) override { return false; }
    void drawLayer(const Pellix::Region&) override {}
    bool isOpaque() override { return true; }

    Triangles triangles;
};

// A view wholly covered by its layers.
class Client : public Pellix::MetalRendererClient
{
public:
    Client()
    {
        for (int index = 0; index < kLayers; ++index) {
            layers.push_back(std::make_shared<TriangleLayer>(index));
        }
    }

    void drawIntoContext(CGContextRef, std::shared_ptr<ScrollableBuffer>, MTL::Texture*, MTL::CommandBuffer*,
                         Pellix::RenderTransactions*) override
    {}
    void preRenderCallback(MTL::Texture*, MTL::CommandBuffer*) override {}
    void postRenderCallback(MTL::Texture*, MTL::CommandBuffer*, Pellix::RenderTransactions*) override {}
    double getBackingScaleFactor() override { return 1.0; }
    bool isDirty() override { return false; }
    void collectLayers(Pellix::LayerCollector* collector, Pellix::Region*) override
    {
        const Pellix::Region region;
        for (const auto& layer : layers) {
            collector->addLayer(layer->triangles, layer, region);
        }
    }
    float getMainTextureAlpha() override { return 1.0f; }

    std::vector<std::shared_ptr<TriangleLayer>> layers;
};

void generateOurs(benchmark::State& state)
{
    NS::AutoreleasePool pool;
    Cocoa::scoped_objc<MTL::Device> device(MetalTesting::makeDevice(MetalTesting::DeviceConfiguration{}));
    Cocoa::scoped_objc<CA::MetalLayer> layer(new CA::MetalLayer);
    layer->setDevice(device.get());
    layer->setDrawableSize(CGSizeMake(800, 600));
    Cocoa::scoped_objc<Pellix::MetalRenderer> renderer(
        Pellix::MetalRenderer::initWithMetalLayer(layer.get(), nullptr));
    renderer->updateBacking(CGSizeMake(800, 600), 1.0, nullptr, true);
    Client client;
    for (auto _ : state) {
        NS::AutoreleasePool framePool;
        std::list<Pellix::RenderPassLayerList> lists;
        bool useEffect = false;
        renderer->updateVertices(&lists, &client, &useEffect);
        for (const Pellix::RenderPassLayerList& list : lists) {
            renderer->vertexBuffers().push(list.vertexBuffer);
        }
        benchmark::DoNotOptimize(lists.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void copyPeer(benchmark::State& state)
{
    std::vector<unsigned char> source(kBytes, 1);
    std::vector<unsigned char> destination(kBytes);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), kBytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

BENCHMARK(generateOurs)->Name("vertex_generation/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(copyPeer)->Name("vertex_generation/peer")->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

TIDE_BENCHMARK_MAIN();
