// The layer collector: passes closed in reverse visiting order, texture slots per pass, and the extra
// passes of stencil and filter scopes placed around their content.

#include "LayerCollector.h"

#include "UI/Metal/MetalRenderLayer.h"
#include "UI/Region.h"

#include <algorithm>

namespace Pellix {

// get_if yields null for a filter pass, which reads as 0, the value of kStencilContent.
uint32_t LayerCollector::RenderPass::getStencilOp() const
{
    const auto* pass = std::get_if<CompositePass>(&fPass);
    return pass ? pass->stencilOp : 0;
}

uint32_t LayerCollector::RenderPass::getFilterOp() const
{
    const auto* pass = std::get_if<FilterPass>(&fPass);
    return pass ? pass->filterOp : 0;
}

unsigned long LayerCollector::RenderPass::getStencilPassID() const
{
    // Both alternatives carry stencilPassID: the scope's level for a composite pass, the level at
    // closing for a filter pass.
    return std::visit([](const auto& pass) { return pass.stencilPassID; }, fPass);
}

const std::list<LayerCollector::LayerData>& LayerCollector::RenderPass::getLayers() const
{
    return std::visit([](const auto& pass) -> const std::list<LayerData>& { return pass.layers; }, fPass);
}

std::shared_ptr<GPU::ImageFilter> LayerCollector::RenderPass::getFilter() const
{
    const auto* pass = std::get_if<FilterPass>(&fPass);
    return pass ? pass->filter : nullptr;
}

Rect LayerCollector::RenderPass::getFilterRect() const
{
    const auto* pass = std::get_if<FilterPass>(&fPass);
    return pass ? pass->rect : Rect{};
}

// A maximum of 0 would hand out slot 0, which belongs to the backing texture and to filter results,
// and then wrap the budget below zero: it counts as 1.
LayerCollector::LayerCollector(unsigned long maximumTexturesPerPass)
    : fTexturesRemaining(std::max(maximumTexturesPerPass, 1ul)), fMaximumTexturesPerPass(fTexturesRemaining)
{}

// Slots go per distinct texture: with a maximum of 3, layers showing textures A, B, A, C get 3, 2,
// 3 and 1, and C closes the pass. A repeated texture takes no budget; a layer without a texture,
// or a null layer, never touches it.
void LayerCollector::addLayer(const Triangles& triangles, std::shared_ptr<MetalRenderLayer> layer,
                              const Region& region)
{
    const bool backedByTexture = layer && layer->isBackedByTexture();
    unsigned long slot = kNoTextureSlot;
    bool takesBudget = false;
    if (backedByTexture) {
        const auto [entry, inserted] =
            fTextureSlots.try_emplace(layer->getDisplayTexture(), fTexturesRemaining);
        slot = entry->second;
        takesBudget = inserted;
    }

    // One pass over the triangles: each is copied and given its slot while it is at hand.
    Triangles copied;
    copied.reserve(triangles.size());
    for (const auto& triangle : triangles) {
        auto& added = copied.emplace_back(triangle);
        for (PerfVertex& vertex : added) {
            vertex.textureIndex = static_cast<uint32_t>(slot);
        }
    }
    // Pushed to the front because layers arrive top-most first; the region gets its own copy.
    fOpenLayers.push_front({std::move(copied), std::move(layer), slot, std::make_shared<Region>(region)});

    // Checked after the push, so the layer taking slot 1 belongs to the pass it closes.
    if (takesBudget) {
        if (fTexturesRemaining == 1) {
            closeCurrentRenderPass();
        } else {
            --fTexturesRemaining;
        }
    }
}

// Content goes to the front of the collector's list at the current level; mask layers go to the
// innermost stencil scope's own list, which popStencil places later.
void LayerCollector::closeCurrentRenderPass()
{
    if (!fOpenLayers.empty()) {
        if (fStencilMode == 0) {
            fPasses.push_front(CompositePass{kStencilContent, fStencilLevel, std::move(fOpenLayers)});
            // A moved-from list is only valid, not surely empty: clearing it starts the next pass
            // with no layers.
            fOpenLayers.clear();
        } else if (!fStencilScopes.empty()) {
            fStencilScopes.back().passes.push_front(
                CompositePass{kStencilPush, fStencilLevel, std::move(fOpenLayers)});
            fOpenLayers.clear();
        }
    }
    fTexturesRemaining = fMaximumTexturesPerPass;
    fTextureSlots.clear();
}

void LayerCollector::beginStencilPush()
{
    // Closing first keeps earlier content outside the scope; insertPosition then marks the
    // boundary, since everything closed later goes in front of it.
    closeCurrentRenderPass();
    ++fStencilLevel;
    fStencilScopes.push_back({fStencilLevel, {}, fPasses.begin()});
    fStencilMode = 1;
}

void LayerCollector::endStencilPush()
{
    closeCurrentRenderPass();
    fStencilMode = 0;
}

void LayerCollector::popStencil()
{
    if (fStencilScopes.empty()) {
        fStencilMode = 0;
        return;
    }
    closeCurrentRenderPass();
    StencilPass scope = std::move(fStencilScopes.back());
    fStencilScopes.pop_back();

    // The result, in drawing order: mask passes (push), the scope's content, copies of the masks
    // (pop), then what was collected before the scope opened. The copies go just before
    // insertPosition, which is end() when the list was empty at opening.
    for (const RenderPass& mask : scope.passes) {
        fPasses.insert(scope.insertPosition,
                       CompositePass{kStencilPop, mask.getStencilPassID(), mask.getLayers()});
    }
    fPasses.splice(fPasses.begin(), scope.passes);

    --fStencilLevel;
    fStencilMode = 0;
}

void LayerCollector::pushFilter(std::shared_ptr<GPU::ImageFilter> filter,
                                std::shared_ptr<MetalRenderLayer> layer, const Rect& rect,
                                bool filterContents)
{
    closeCurrentRenderPass();
    fFilterScopes.push_back({std::move(filter), std::move(layer), rect, filterContents, fPasses.begin()});
}

void LayerCollector::popFilter()
{
    if (fFilterScopes.empty()) {
        return;
    }
    closeCurrentRenderPass();
    PendingFilter scope = std::move(fFilterScopes.back());
    fFilterScopes.pop_back();

    // The scope's content gets bracketed: kFilterBegin at the front before it, kFilterEnd with the
    // result geometry at insertPosition after it. The result uses slot 0 and the filter rect;
    // without a layer its triangles are empty.
    if (scope.filterContents) {
        Triangles result;
        if (scope.layer) {
            result = scope.layer->getVertices({scope.rect}, 0, 1.0);
        }
        std::list<LayerData> layers;
        layers.push_back({std::move(result), scope.layer, 0, std::make_shared<Region>(scope.rect)});
        fPasses.insert(scope.insertPosition,
                       FilterPass{kFilterEnd, scope.filter, scope.rect, std::move(layers), fStencilLevel});
        fPasses.push_front(FilterPass{kFilterBegin, std::move(scope.filter), scope.rect, {}, fStencilLevel});
    } else {
        // One marker goes before the scope's content and after the lower layers that are collected
        // later.
        fPasses.push_front(
            FilterPass{kFilterBeneath, std::move(scope.filter), scope.rect, {}, fStencilLevel});
    }
}

// The open pass closes only when it holds layers, so otherwise the texture budget stays as it is;
// the collector keeps its passes and can go on collecting.
LayerCollector::RenderPasses LayerCollector::finalize() &
{
    if (!fOpenLayers.empty()) {
        closeCurrentRenderPass();
    }
    return fPasses;
}

LayerCollector::RenderPasses LayerCollector::finalize() &&
{
    if (!fOpenLayers.empty()) {
        closeCurrentRenderPass();
    }
    return std::move(fPasses);
}

} // namespace Pellix
