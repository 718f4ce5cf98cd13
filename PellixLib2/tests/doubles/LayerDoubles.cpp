// The pane's GPU layers and the pane members that live with them, as recording doubles until the
// GPU compositor is built. setupTextureLayer and setupGradientLayer behave as the real ones.

#include "LayerDoubles.h"

#include "UI/Region.h"
#include "UI/View.h"

#include <sstream>

namespace Pellix {

namespace {

// Counted in the constructors and never decreased, so they total every layer made in the process,
// not the live ones.
int gTexturesMade = 0;
int gGradientsMade = 0;

// Components are written with the stream's default formatting, separated by spaces, as the
// gradient layer's first entry shows.
std::string describe(const RGBAColor& color)
{
    std::ostringstream text;
    text << color.red << ' ' << color.green << ' ' << color.blue << ' ' << color.alpha;
    return text.str();
}

// "x y w h" with the shortest forms of the numbers.
std::string describe(const Rect& rect)
{
    std::ostringstream text;
    text << rect.origin.x << ' ' << rect.origin.y << ' ' << rect.width << ' ' << rect.height;
    return text.str();
}

} // namespace

// Constructing only counts the layer; nothing is recorded until a call is made on it.
Pane::TextureLayer::TextureLayer() : fImpl(std::make_unique<Impl>())
{
    ++gTexturesMade;
}

Pane::TextureLayer::~TextureLayer() = default;

void Pane::TextureLayer::init(std::shared_ptr<Pane>)
{
    fImpl->record("init");
}

void Pane::TextureLayer::InvalRegion(const Region& region)
{
    // Only the region's bounding box is kept, so regions with the same bounds record the same
    // entry.
    fImpl->record("InvalRegion " + describe(region.GetBoundingBox()));
}

void Pane::TextureLayer::InvalRect(const Rect& rect)
{
    fImpl->record("InvalRect " + describe(rect));
}

void Pane::TextureLayer::initDrawContextClipAndTranslationForPane(std::shared_ptr<Pane>, DrawingContext&)
{
    fImpl->record("initDrawContext");
}

void Pane::TextureLayer::updateSize()
{
    fImpl->record("updateSize");
}

void Pane::TextureLayer::updateBackingProperties(const PlatformViewBackingProperties& properties)
{
    fImpl->record("updateBackingProperties " + properties.getDescription());
}

void Pane::TextureLayer::setDebugName(const std::string& name)
{
    fImpl->record("setDebugName " + name);
}

// The first entry is written at construction, before init, e.g. from 1 0 0 1 to 0 0 1 1, not
// horizontal, records "gradient 1 0 0 1 -> 0 0 1 1 vertical".
Pane::GradientLayer::GradientLayer(const RGBAColor& from, const RGBAColor& to, bool horizontal)
    : fImpl(std::make_unique<Impl>())
{
    ++gGradientsMade;
    fImpl->record("gradient " + describe(from) + " -> " + describe(to) +
                  (horizontal ? " horizontal" : " vertical"));
}

Pane::GradientLayer::~GradientLayer() = default;

void Pane::GradientLayer::init(std::shared_ptr<Pane>)
{
    fImpl->record("init");
}

void Pane::GradientLayer::updateBackingProperties(const PlatformViewBackingProperties& properties)
{
    fImpl->record("updateBackingProperties " + properties.getDescription());
}

void Pane::GradientLayer::setDebugName(const std::string& name)
{
    fImpl->record("setDebugName " + name);
}

Pane::FilterLayer::FilterLayer() : fImpl(std::make_unique<Impl>()) {}

Pane::FilterLayer::~FilterLayer() = default;

void Pane::FilterLayer::updateBackingProperties(const PlatformViewBackingProperties& properties)
{
    fImpl->record("updateBackingProperties " + properties.getDescription());
}

void Pane::FilterLayer::setDebugName(const std::string& name)
{
    fImpl->record("setDebugName " + name);
}

void Pane::setupTextureLayer()
{
    // The pane must already be owned by a shared_ptr. Otherwise shared_from_this throws
    // bad_weak_ptr, and the method returns without making or updating a layer.
    std::shared_ptr<Pane> self;
    try {
        self = shared_from_this();
    } catch (const std::bad_weak_ptr&) {
        return;
    }
    // The first call that finds a wanted but missing layer creates it and records "init", then
    // "updateBackingProperties ..." only if there is a root view, then "setDebugName ...", before
    // the layer becomes the backing manager. Later calls with a layer and a root view only refresh
    // its backing properties.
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
    // A gradient layer is made at most once, and only when there is a root view. Unlike the
    // texture layer, its backing properties are never set here.
    if (!fRootView || !fWantsGradientLayer || fGradientLayer) {
        return;
    }
    fGradientLayer = createGradientLayer();
    fGradientLayer->init(shared_from_this());
    fGradientLayer->setDebugName(fDebugName);
}

// Records nothing and adds nothing to the collector; only dispatchCollectLayers and overrides such
// as ScrollPane's record a call.
void Pane::collectLayers(LayerCollector&, Region&, const Point&, double) {}

} // namespace Pellix

namespace PaneDoubles {

// The counts never reset, so one test's count is the difference of two reads.
int texturesMade()
{
    return Pellix::gTexturesMade;
}

int gradientsMade()
{
    return Pellix::gGradientsMade;
}

} // namespace PaneDoubles
