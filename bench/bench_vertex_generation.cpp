// vertex_generation: one frame's collection and vertex generation of the view renderer for 10,000
// triangles (30,000 vertices, 2.4 MB) in 100 layers: the layers' triangles copied into the layer
// collector, out of its passes and into the renderer's recycled vertex buffers, beside glibc's
// memcpy of the same bytes. The buffers go back to their free list after each frame, as a
// completed frame gives them back. Goal: 4.0.
//
// vertex_generation/copy: the last of the three copies alone, as vertex generation makes it: the
// vertices in chunks of at most 819 into vertex buffers popped from the renderer's free list (grown
// to their size by a frame of vertex generation first), each written range flushed to the GPU on
// managed storage, the buffers pushed back afterwards; on a device with managed storage (the
// default, whose flush copies the range into the GPU's copy) and on one without. Goal: 1.25.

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

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

namespace {

constexpr int kLayers = 100;
constexpr int kTrianglesPerLayer = 100;
constexpr std::size_t kBytes = std::size_t{kLayers} * kTrianglesPerLayer * 3 * sizeof(PerfVertex);
// The vertices of one vertex buffer.
constexpr std::size_t kVerticesPerBuffer = 819;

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

// A renderer of an 800 × 600 layer on a device of its own.
struct Renderer
{
    explicit Renderer(const MetalTesting::DeviceConfiguration& configuration)
        : device(MetalTesting::makeDevice(configuration)), layer(new CA::MetalLayer)
    {
        layer->setDevice(device.get());
        layer->setDrawableSize(CGSizeMake(800, 600));
        renderer.reset(Pellix::MetalRenderer::initWithMetalLayer(layer.get(), nullptr));
        renderer->updateBacking(CGSizeMake(800, 600), 1.0, nullptr, true);
    }

    // One frame's vertex generation, its buffers given back as its completion would.
    size_t generate(Client& client)
    {
        NS::AutoreleasePool framePool;
        std::list<Pellix::RenderPassLayerList> lists;
        bool useEffect = false;
        renderer->updateVertices(&lists, &client, &useEffect);
        for (const Pellix::RenderPassLayerList& list : lists) {
            renderer->vertexBuffers().push(list.vertexBuffer);
        }
        return lists.size();
    }

    NS::AutoreleasePool pool;
    Cocoa::scoped_objc<MTL::Device> device;
    Cocoa::scoped_objc<CA::MetalLayer> layer;
    Cocoa::scoped_objc<Pellix::MetalRenderer> renderer;
};

void generateOurs(benchmark::State& state)
{
    Renderer renderer{MetalTesting::DeviceConfiguration{}};
    Client client;
    for (auto _ : state) {
        benchmark::DoNotOptimize(renderer.generate(client));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void copyIntoBuffersOurs(benchmark::State& state, bool managedStorage)
{
    MetalTesting::DeviceConfiguration configuration;
    configuration.managedStorage = managedStorage;
    Renderer renderer(configuration);
    Client client;
    renderer.generate(client);
    std::vector<PerfVertex> vertices;
    for (const auto& layer : client.layers) {
        for (const std::array<PerfVertex, 3>& triangle : layer->triangles) {
            vertices.insert(vertices.end(), triangle.begin(), triangle.end());
        }
    }
    Pellix::MetalRenderer::BufferList& buffers = renderer.renderer->vertexBuffers();
    std::vector<Cocoa::shared_objc<MTL::Buffer>> used;
    for (auto _ : state) {
        for (size_t first = 0; first < vertices.size(); first += kVerticesPerBuffer) {
            const size_t bytes = std::min(kVerticesPerBuffer, vertices.size() - first) * sizeof(PerfVertex);
            Cocoa::shared_objc<MTL::Buffer> buffer = buffers.pop();
            if (buffer->length() < bytes) {
                state.SkipWithError("a recycled vertex buffer is too small");
                return;
            }
            std::memcpy(buffer->contents(), vertices.data() + first, bytes);
            if (buffer->storageMode() == MTL::StorageModeManaged) {
                buffer->didModifyRange({0, bytes});
            }
            used.push_back(std::move(buffer));
        }
        for (Cocoa::shared_objc<MTL::Buffer>& buffer : used) {
            buffers.push(std::move(buffer));
        }
        used.clear();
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
BENCHMARK_CAPTURE(copyIntoBuffersOurs, managed, true)
    ->Name("vertex_generation/ours/copy/managed")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(copyPeer)
    ->Name("vertex_generation/peer/copy/managed")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(copyIntoBuffersOurs, shared, false)
    ->Name("vertex_generation/ours/copy/shared")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(copyPeer)->Name("vertex_generation/peer/copy/shared")->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

TIDE_BENCHMARK_MAIN();
