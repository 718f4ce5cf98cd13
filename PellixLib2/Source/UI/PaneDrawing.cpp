// CPU drawing of a pane and its sub-panes into a drawing context: clip, alpha, rotation, the
// optional cached render, and the hand-over of the sub-panes to the drawing threads.

#include "Pane.h"

#include "DrawingContext.h"
#include "Metal/PaneLayers.h"
#include "PngImage.h"
#include "ScratchDrawingContext.h"

namespace Pellix {

namespace {

Region clipOf(const Rect& localRect, const Region& region)
{
    Region clip(localRect);
    clip.Intersect(region);
    return clip;
}

} // namespace

void Pane::Draw(DrawingContext& context, const Region& region)
{
    if (isHidden() || fRect.width <= 0 || fRect.height <= 0) {
        return;
    }
    const Region clip = clipOf(GetLocalRect(), region);
    if (clip.IsEmpty()) {
        return;
    }
    context.Clip(clip);
    if (!supportsMultithreadedDrawing()) {
        if (!drawFromCachedRender(context, region)) {
            renderToContext(context, region);
        }
        return;
    }
    {
        DrawingContext::WithSavedState saved(context);
        if (!fTextureLayer) {
            context.SetAlpha(GetRealAlpha());
        }
        if (doesDraw()) {
            DoDraw(context, clip);
        }
    }
    std::vector<std::shared_ptr<Pane>> panes;
    for (const std::shared_ptr<Pane>& child : fSubPanes) {
        if (!child->fWantsTextureLayer && clip.Contains(child->GetRect())) {
            panes.push_back(child);
        }
    }
    dispatchDrawingThreads(context, region, panes);
}

void Pane::drawChild(DrawingContext& context, const Region& clip, const std::shared_ptr<Pane>& child)
{
    DrawingContext::WithSavedState saved(context);
    const Point offset = child->localOffset();
    Region childRegion(clip);
    childRegion.Offset(-offset.x, -offset.y);
    childRegion.Intersect(Region(child->GetLocalRect()));
    context.TranslateCTM(offset.x, offset.y);
    child->Draw(context, childRegion);
}

void Pane::renderToContext(DrawingContext& context, const Region& region)
{
    if (isHidden()) {
        return;
    }
    const Rect local = GetLocalRect();
    const Region clip = clipOf(local, region);
    if (clip.IsEmpty()) {
        return;
    }
    context.Clip(clip);
    if (!fTextureLayer) {
        const Point centre{local.origin.x + local.width / 2, local.origin.y + local.height / 2};
        context.TranslateCTM(centre.x, centre.y);
        context.RotateCTM(fRotation);
        context.TranslateCTM(-centre.x, -centre.y);
    }
    {
        DrawingContext::WithSavedState saved(context);
        if (!fTextureLayer) {
            context.SetAlpha(GetRealAlpha());
        }
        if (doesDraw()) {
            DoDraw(context, clip);
        }
    }
    // Read afresh at each step: a child may add or remove children while it draws.
    for (size_t i = 0; i < fSubPanes.size(); ++i) {
        const std::shared_ptr<Pane> child = fSubPanes[i];
        if (!child->fWantsTextureLayer) {
            drawChild(context, clip, child);
        }
    }
}

float Pane::GetRealAlpha() const
{
    const std::shared_ptr<UIBackingManager> manager = getBackingManager();
    if (std::shared_ptr<Pane> parent = fContainer.getPane()) {
        // A parent that owns a texture layer starts a new product: its alpha is the layer's, which the
        // compositor applies to everything drawn in it.
        const bool sameProduct = parent->getBackingManager() == manager && !parent->fTextureLayer;
        return sameProduct ? fAlpha * parent->GetRealAlpha() : fAlpha;
    }
    float alpha = fAlpha;
    for (View* view = fContainer.getView(); view && view->getBackingManager() == manager;
         view = view->getContainer()) {
        alpha *= view->GetAlpha();
    }
    return alpha;
}

void Pane::SetAlpha(float alpha)
{
    fAlpha = alpha;
}

float Pane::GetAlpha() const
{
    return fAlpha;
}

void Pane::setRotation(double radians)
{
    fRotation = radians;
}

double Pane::getRotation() const
{
    return fRotation;
}

void Pane::setScaleAboutPoint(double scale, const Point& aboutPoint)
{
    fScale = scale;
    fScalePoint = aboutPoint;
}

void Pane::getScaleAboutPoint(double& scale, Point& aboutPoint) const
{
    scale = fScale;
    aboutPoint = fScalePoint;
}

void Pane::maybeCacheRender(DrawingContext&)
{
    if (!renderIsCachable() || (fCachedRender && !fCachedRenderDirty) || !fRootView) {
        return;
    }
    const Rect r = fRootView->deviceAlignedLocalRect(rectToRootView(GetLocalRect()), Rect::AlignOutset);
    // A context of another size would cut or stretch the image of a resized pane.
    const Size size{r.width, r.height};
    if (!fRenderCacheContext || fRenderCacheContext->getSize().width != size.width ||
        fRenderCacheContext->getSize().height != size.height) {
        fRenderCacheContext = std::make_unique<ScratchDrawingContext>(fRootView, size);
    }
    Region region;
    region.Union(GetLocalRect());
    fRenderCacheContext->beginDraw();
    {
        DrawingContext::WithSavedState saved(*fRenderCacheContext);
        fRenderCacheContext->ClearRect(GetLocalRect());
        renderToContext(*fRenderCacheContext, region);
    }
    fRenderCacheContext->endDraw();
    fCachedRender = fRenderCacheContext->getBitmap();
    fCachedRenderDirty = false;
}

bool Pane::drawFromCachedRender(DrawingContext& context, const Region&)
{
    maybeCacheRender(context);
    if (!fRenderCachable || !fCachedRender) {
        return false;
    }
    DrawingContext::WithSavedState saved(context);
    Rect device = context.localToDevice(GetLocalRect());
    device.AlignEdges(Rect::AlignNearest);
    const Rect snapped = context.deviceToLocal(device);
    context.Clip(snapped);
    // The image holds the pane at the backing's resolution: drawn into the rectangle in points it
    // lands one to one on the device pixels.
    context.DrawImage(fCachedRender, snapped);
    return true;
}

} // namespace Pellix
