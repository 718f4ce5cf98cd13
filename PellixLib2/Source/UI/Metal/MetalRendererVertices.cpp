// Vertex generation: once per frame the view's layers are collected into render passes, and each
// pass becomes one or more lists of at most 819 vertices in recycled vertex buffers, with its
// textures by argument-buffer slot and the render op the encoder acts on. The view's own backing
// texture is drawn first, wherever no opaque layer covers it.

#include "UI/Metal/MetalRenderer.h"

#include "UI/Metal/LayerCollector.h"
#include "UI/Metal/MetalRenderLayer.h"
#include "UI/Metal/MetalUtils.h"
#include "UI/Metal/PassVertices.h"
#include "UI/Region.h"

#include <Foundation/NSObject.h>
#include <Metal/MTLBuffer.h>
#include <Metal/MTLDevice.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace Pellix {

namespace {

// A layer's triangles lie in memory as one array of vertices.
static_assert(sizeof(std::array<PerfVertex, 3>) == 3 * sizeof(PerfVertex));

constexpr uint64_t kVerticesPerBuffer = 819;
constexpr uint64_t kMaximumTexturesPerPass = 1024;

uint64_t chunkCount(uint64_t vertexCount)
{
    return (vertexCount + kVerticesPerBuffer - 1) / kVerticesPerBuffer;
}

// The lists a pass of that many vertices may make: a chunk of at most 819 vertices each, and a filter's
// marker without vertices, whose end draws and so takes an argument buffer, counts as one.
uint64_t listCount(uint64_t vertexCount)
{
    return std::max<uint64_t>(1, chunkCount(vertexCount));
}

uint64_t vertexCountOf(const LayerCollector::RenderPass& pass)
{
    uint64_t count = 0;
    for (const LayerCollector::LayerData& layer : pass.getLayers()) {
        count += 3 * layer.vertices.size();
    }
    return count;
}

// Whether the pass is the plain composite pass the backing texture is drawn in.
bool isPlainComposite(const LayerCollector::RenderPass& pass)
{
    return pass.isCompositePass() && pass.getStencilOp() == LayerCollector::kStencilContent;
}

} // namespace

void MetalRenderer::updateVertices(std::list<RenderPassLayerList>* lists, MetalRendererClient* client,
                                   bool* outUseEffectRenderTarget)
{
    NS::AutoreleasePool pool;
    *outUseEffectRenderTarget = false;
    maybeInitBuffers();
    if (!getBackingStoreImmediately()) {
        return;
    }
    const uint64_t budget =
        std::min(MetalUtils::getMaxNumTexturesPerRenderPass(getMetalDevice()), kMaximumTexturesPerPass);
    if (budget == 0) {
        return;
    }
    LayerCollector collector(budget - 1);
    Region region;
    client->collectLayers(&collector, &region);
    LayerCollector::RenderPasses passes = std::move(collector).finalize();
    if (passes.empty() || !isPlainComposite(passes.front())) {
        passes.emplace_front(LayerCollector::CompositePass{});
    }

    uint64_t layerCount = 0;
    uint64_t vertexCount = 0;
    uint64_t listsNeeded = 0;
    for (const LayerCollector::RenderPass& pass : passes) {
        layerCount += pass.getLayers().size();
        vertexCount += vertexCountOf(pass);
        listsNeeded += listCount(vertexCountOf(pass));
    }
    // A frame holds what it takes until its GPU work completes: one that needs more than the lists
    // hold would wait on itself for ever, so without them it draws nothing.
    if (!maybeGrowFreeLists(layerCount) || !maybeGrowFreeListsForVertexCount(vertexCount) ||
        !maybeGrowFreeListsForRenderPassCount(listsNeeded)) {
        return;
    }

    RenderTransactions transactions;
    bool firstPass = true;
    for (const LayerCollector::RenderPass& pass : passes) {
        std::set<MTL::Texture*> distinctTextures;
        std::map<int, RenderPassTextureData> textures;
        for (const LayerCollector::LayerData& layer : pass.getLayers()) {
            if (layer.layer && layer.layer->isBackedByTexture()) {
                const Cocoa::scoped_objc<MTL::Texture> texture(layer.layer->getTexture(transactions));
                if (texture) {
                    distinctTextures.insert(texture.get());
                }
                textures[static_cast<int>(layer.textureSlot)] = {layer.layer, layer.region};
            }
        }
        // The backing texture is drawn first, under the layers.
        std::vector<PerfVertex> backing;
        if (firstPass && distinctTextures.size() < budget && !region.IsEmpty()) {
            std::vector<Rect> rects;
            region.GetRects(rects);
            for (const Rect& rect : rects) {
                const std::array<PerfVertex, 6> quad = getVerticesForRect(&rect, client);
                backing.insert(backing.end(), quad.begin(), quad.end());
            }
            if (!maybeGrowFreeListsForVertexCount(vertexCount + backing.size()) ||
                !maybeGrowFreeListsForRenderPassCount(listsNeeded +
                                                      listCount(backing.size() + vertexCountOf(pass)))) {
                return;
            }
        }
        PassVertices vertices;
        vertices.append(backing.data(), backing.size());
        for (const LayerCollector::LayerData& layer : pass.getLayers()) {
            if (!layer.vertices.empty()) {
                vertices.append(layer.vertices.front().data(), 3 * layer.vertices.size());
            }
        }
        firstPass = false;
        // The op is known before any buffer is taken, so a pass that makes no list takes none.
        const std::optional<int> op = renderOpFor(pass);
        if (!op) {
            continue;
        }
        if (vertices.size() == 0) {
            // A filter's markers are lists without vertices; an end always pops what its begin pushed.
            if (*op >= 4) {
                if (*op == 6) {
                    *outUseEffectRenderTarget = true;
                }
                RenderPassLayerList list;
                list.renderOp = *op;
                list.stencilPassID = pass.getStencilPassID();
                list.filter = pass.getFilter();
                list.filterRect = pass.getFilterRect();
                lists->push_back(std::move(list));
            }
            continue;
        }
        if (*op == 6) {
            *outUseEffectRenderTarget = true;
        }
        appendLists(lists, vertices, textures, *op, pass);
    }
}

void MetalRenderer::appendLists(std::list<RenderPassLayerList>* lists, PassVertices& vertices,
                                const std::map<int, RenderPassTextureData>& textures, int op,
                                const LayerCollector::RenderPass& pass)
{
    for (uint64_t first = 0; first < vertices.size(); first += kVerticesPerBuffer) {
        const uint64_t count = std::min<uint64_t>(kVerticesPerBuffer, vertices.size() - first);
        const unsigned long bytes = count * sizeof(PerfVertex);
        Cocoa::shared_objc<MTL::Buffer> buffer = fVertBuffers.pop();
        if (buffer->length() / sizeof(PerfVertex) >= count) {
            vertices.copyNext(static_cast<PerfVertex*>(buffer->contents()), count);
            if (buffer->storageMode() == MTL::StorageModeManaged) {
                buffer->didModifyRange({0, bytes});
            }
        } else {
            // The buffer that was too small goes; the new one takes its place in the list. Without
            // a new one the small one stays, and the rest of the pass is not drawn this frame.
            std::vector<PerfVertex> chunk(count);
            vertices.copyNext(chunk.data(), count);
            Cocoa::shared_objc<MTL::Buffer> larger(
                getMetalDevice()->newBufferWithBytes(chunk.data(), bytes, MTL::ResourceStorageModeManaged));
            if (!larger) {
                fVertBuffers.push(std::move(buffer));
                return;
            }
            buffer = std::move(larger);
        }
        RenderPassLayerList list;
        list.vertexCount = count;
        list.vertexBuffer = std::move(buffer);
        list.textures = textures;
        list.renderOp = op;
        list.stencilPassID = pass.getStencilPassID();
        list.filter = pass.getFilter();
        list.filterRect = pass.getFilterRect();
        lists->push_back(std::move(list));
    }
}

std::array<PerfVertex, 6> MetalRenderer::getVerticesForRect(const Rect* rect, MetalRendererClient* client)
{
    const std::shared_ptr<GpuRenderTransaction> transaction = newGpuRenderTransaction();
    const std::shared_ptr<BackingStore> store = transaction->getBackingStore();
    const double width = store ? store->getPixelWidth() : 0.0;
    const double height = store ? store->getPixelHeight() : 0.0;
    const double scale = fViewportScaleFactor;
    const float alpha = client->getMainTextureAlpha();
    const double minX = rect->origin.x;
    const double minY = rect->origin.y;
    const double maxX = rect->origin.x + rect->width;
    const double maxY = rect->origin.y + rect->height;
    const auto corner = [&](double x, double y) {
        PerfVertex vertex;
        vertex.position = {static_cast<float>(x), static_cast<float>(y)};
        vertex.textureIndex = 0;
        vertex.textureCoordinate = {static_cast<float>(x * scale / width),
                                    static_cast<float>(y * scale / height)};
        vertex.alpha = alpha;
        return vertex;
    };
    return {corner(maxX, maxY), corner(minX, maxY), corner(minX, minY),
            corner(maxX, maxY), corner(minX, minY), corner(maxX, minY)};
}

} // namespace Pellix
