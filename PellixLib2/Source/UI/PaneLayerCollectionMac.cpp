// The layer walk of a frame over a pane tree, front to back with occlusion culling, and the making
// and removing of a pane's texture and gradient layers.

#include "Pane.h"

#include "Metal/LayerCollector.h"
#include "PaneFilterLayerMac.h"
#include "PaneGradientLayerMac.h"
#include "PaneStencilLayerMac.h"
#include "PaneTextureLayerMac.h"

namespace Pellix {

namespace {

// The walk's offset is the negative of the pane's root-view position, so layers get
// negated(offset). A child at (10, 5) under an offset of (0, 0) gets offset (-10, -5) and root
// offset (10, 5).
Point negated(const Point& p)
{
    return {-p.x, -p.y};
}

// Closes a stencil scope, also while an exception passes; a scope that cannot be closed leaves the
// collector unbalanced for good, which ends the program.
void closeStencilScope(LayerCollector& collector, bool pushOpen) noexcept
{
    if (pushOpen) {
        collector.endStencilPush();
    }
    collector.popStencil();
}

void closeFilterScope(LayerCollector& collector) noexcept
{
    collector.popFilter();
}

} // namespace

void Pane::dispatchCollectLayers(LayerCollector& collector, Region& remaining, const Point& offset,
                                 double alpha)
{
    // A hidden pane, or one without a root view, adds nothing and leaves `remaining` untouched.
    if (isHidden() || !fRootView) {
        return;
    }
    prepareLayer(fRootView->getBackingProperties());
    std::vector<std::shared_ptr<StencilLayer::Impl>> masks;
    // Null stencils, and stencils without an impl, are skipped; with none left, the pane is walked
    // without a stencil scope.
    for (const std::shared_ptr<StencilLayer>& stencil : fStencilLayers) {
        if (std::shared_ptr<StencilLayer::Impl> mask = stencil ? stencil->impl() : nullptr) {
            masks.push_back(std::move(mask));
        }
    }
    if (masks.empty()) {
        doDispatchCollectLayers(collector, remaining, offset, alpha);
        return;
    }
    collector.beginStencilPush();
    bool pushOpen = true;
    try {
        // Each mask covers the pane's whole local rect in root-view coordinates.
        const std::vector<Rect> paneRect{rectToRootView(GetLocalRect())};
        for (const std::shared_ptr<StencilLayer::Impl>& mask : masks) {
            mask->setRootViewOffset(negated(offset));
            collector.addLayer(mask->getVertices(paneRect, 0, 1.0), mask, remaining);
        }
        collector.endStencilPush();
        // Cleared before the subtree is walked, so a throw from there closes the scope with
        // popStencil alone.
        pushOpen = false;
        // The masks may leave out any part of the subtree, so what it covers hides nothing behind it.
        Region unhidden(remaining);
        doDispatchCollectLayers(collector, unhidden, offset, alpha);
    } catch (...) {
        closeStencilScope(collector, pushOpen);
        throw;
    }
    // The normal path closes with the push already ended.
    closeStencilScope(collector, false);
}

void Pane::doDispatchCollectLayers(LayerCollector& collector, Region& remaining, const Point& offset,
                                   double alpha)
{
    // A filter layer opens its scope only with a filter to apply.
    const std::shared_ptr<FilterLayer::Impl> filter = fFilterLayer ? fFilterLayer->impl() : nullptr;
    const bool filtered = filter && filter->getFilter();
    // A filtered content may be seen through where the pane was opaque (a blur's soft edges), so its
    // subtree hides nothing behind it.
    const bool filtersContent = filtered && filter->getWhatToFilter() != FilterLayer::kFilterBeneath;
    if (filtered) {
        // The filter's rect is the pane's local rect in root-view coordinates: local (0, 0) under
        // offset (-10, -5) becomes (10, 5).
        filter->setRootViewOffset(negated(offset));
        Rect rect = GetLocalRect();
        rect.origin = {rect.origin.x - offset.x, rect.origin.y - offset.y};
        collector.pushFilter(filter->getFilter(), filter, rect,
                             filter->getWhatToFilter() != FilterLayer::kFilterBeneath);
    }
    try {
        // The clip starts as the pane's area and, unless the pane opts out, only keeps what is
        // still uncovered.
        Region clip(GetLocalRect());
        if (shouldClipLayerVerticesIfOccluded()) {
            clip.Intersect(remaining);
        }
        // Alpha multiplies down the tree: 0.5 over 0.5 gives 0.25.
        const double subtreeAlpha = alpha * fAlpha;
        // Children are walked front-most first, so each one's opaque parts leave the clip before
        // the panes behind it are walked.
        ReverseIterateAllSubPanes([&](const std::shared_ptr<Pane>& child) {
            if (child->isHidden() || !clip.Contains(child->GetRect())) {
                return;
            }
            const Point childOffset = child->localOffset();
            // The clip is shifted by the child's origin around the call and shifted back
            // afterwards.
            clip.Translate(childOffset);
            child->dispatchCollectLayers(collector, clip,
                                         {offset.x - childOffset.x, offset.y - childOffset.y}, subtreeAlpha);
            clip.Offset(childOffset);
        });
        // The pane's own layers come after its children, so what opaque children cover is not
        // drawn.
        collectLayers(collector, clip, offset, subtreeAlpha);
        if (!filtersContent) {
            // The opaque region, minus what is still visible in the clip, is what the pane and its
            // subtree hide, and it is taken from the caller's remaining region.
            Region covered = getOpaqueRegion();
            covered.Diff(clip);
            remaining.Diff(covered);
        }
    } catch (...) {
        if (filtered) {
            closeFilterScope(collector);
        }
        throw;
    }
    if (filtered) {
        closeFilterScope(collector);
    }
}

void Pane::collectLayers(LayerCollector& collector, Region& remaining, const Point& offset, double alpha)
{
    // A snapshot taken before this pane's own opaque parts leave `remaining`.
    const Region visible(remaining);
    std::vector<Rect> rootRects;
    bool haveRootRects = false;
    // The visible rects are converted to root-view coordinates once, on first use, and shared by
    // the texture and gradient layers.
    const auto visibleRootRects = [&]() -> const std::vector<Rect>& {
        if (!haveRootRects) {
            visible.GetRects(rootRects);
            for (Rect& rect : rootRects) {
                rect.origin = {rect.origin.x - offset.x, rect.origin.y - offset.y};
            }
            haveRootRects = true;
        }
        return rootRects;
    };
    bool added = false;
    const std::shared_ptr<TextureLayer::Impl> texture = fTextureLayer ? fTextureLayer->impl() : nullptr;
    // The texture shows only with a non-empty visible region and a valid backing size, and only
    // when it has a shared proxy texture or the pane contributes to the backing render.
    if (!visible.IsEmpty() && texture && texture->backingSizeIsValid() &&
        (texture->getSharedProxyTexture() || contributesToBackingRender())) {
        // The texture is redrawn only when its visible part is dirty.
        if (texture->isDirty(visible)) {
            texture->drawLayer(visible);
        }
        texture->setRootViewOffset(negated(offset));
        collector.addLayer(texture->getVertices(visibleRootRects(), 0, alpha), texture, visible);
        added = true;
    }
    if (const std::shared_ptr<GradientLayer::Impl> gradient =
            fGradientLayer ? fGradientLayer->impl() : nullptr) {
        gradient->setRootViewOffset(negated(offset));
        collector.addLayer(gradient->getVertices(visibleRootRects(), 0, alpha), gradient, visible);
        added = true;
    }
    // Only an opaque pane that actually added a layer hides its opaque area, limited to what it
    // could see.
    if (added && isOpaque()) {
        Region covered = getOpaqueRegion();
        covered.Intersect(visible);
        remaining.Diff(covered);
    }
}

void Pane::setupTextureLayer()
{
    std::shared_ptr<Pane> self;
    try {
        // shared_from_this throws bad_weak_ptr when the pane is not yet owned by a shared_ptr;
        // then no layer is made.
        self = shared_from_this();
    } catch (const std::bad_weak_ptr&) {
        return;
    }
    if (fWantsTextureLayer && !fTextureLayer) {
        fTextureLayer = createTextureLayer();
        fTextureLayer->init(self);
        if (fRootView) {
            fTextureLayer->updateBackingProperties(fRootView->getBackingProperties());
        }
        fTextureLayer->setDebugName(fDebugName);
        doSetBackingManager(fTextureLayer);
    } else if (fRootView && fTextureLayer) {
        fTextureLayer->updateBackingProperties(fRootView->getBackingProperties());
    }
}

void Pane::setupGradientLayer()
{
    // Needs a root view; an existing gradient layer is kept.
    if (!fRootView || !fWantsGradientLayer || fGradientLayer) {
        return;
    }
    fGradientLayer = createGradientLayer();
    fGradientLayer->init(shared_from_this());
    fGradientLayer->setDebugName(fDebugName);
}

void Pane::tearDownTextureLayer()
{
    // Nothing happens without a root view. The backing manager is cleared before the layer is
    // dropped.
    if (fRootView && fTextureLayer) {
        doSetBackingManager(nullptr);
        fTextureLayer.reset();
    }
}

void Pane::tearDownGradientLayer()
{
    if (fRootView && fGradientLayer) {
        fGradientLayer.reset();
    }
}

} // namespace Pellix
