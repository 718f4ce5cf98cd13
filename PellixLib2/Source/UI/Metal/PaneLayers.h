#pragma once

// The GPU layers a pane may own. The texture layer holds what the pane's subtree draws on the CPU
// and is the backing manager of that subtree; the gradient layer is a GPU-drawn fill behind it; the
// stencil layers clip the pane's subtree to a mask; the filter layer filters the pane or what lies
// beneath it. Each is a handle owned through a shared pointer that keeps its compositor layer in its
// implementation and does nothing (or answers empty values) while it has none.

#include "UI/Geometry.h"
#include "UI/Pane.h"
#include "UI/UIBackingManager.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Pellix {

namespace GPU {
class ImageFilter;
class Texture;
} // namespace GPU

class Pane::TextureLayer : public UIBackingManager, public std::enable_shared_from_this<Pane::TextureLayer>
{
public:
    class Impl;

    TextureLayer();
    ~TextureLayer() override;

    // Both take root-view coordinates.
    void InvalRegion(const Region& region) override;
    void InvalRect(const Rect& rect) override;
    // Puts the context's origin and clip where `pane`, a strict descendant of this layer's pane,
    // lies in the layer's texture; nothing for any other pane.
    void initDrawContextClipAndTranslationForPane(std::shared_ptr<Pane> pane,
                                                  DrawingContext& context) override;
    // Makes the implementation for this layer; throws std::bad_weak_ptr when the layer is not owned
    // by a shared pointer.
    virtual std::shared_ptr<Impl> makeImpl();
    virtual void prepareBacking();
    // Redraws every dirty texture of the pane's subtree, so that an animation only moves textures.
    virtual void animationWillBegin();

    // Makes the implementation and sizes its texture to the pane.
    void init(std::shared_ptr<Pane> pane);
    // Tells the texture the pane's current size.
    void updateSize();
    void updateBackingProperties(const PlatformViewBackingProperties& properties);
    // While set, the layer shows the proxy instead of its own texture and never draws.
    void setSharedProxyTexture(std::shared_ptr<GPU::Texture> texture);
    std::shared_ptr<GPU::Texture> getSharedProxyTexture() const;
    void setDebugName(const std::string& name);
    std::string getDebugName() const;

    // Empty when the pane is gone.
    std::shared_ptr<Pane> getPane() const { return fPane.lock(); }
    std::shared_ptr<Impl> impl() const { return fImpl; }

private:
    std::weak_ptr<Pane> fPane;
    std::shared_ptr<Impl> fImpl;
};

class Pane::GradientLayer : public std::enable_shared_from_this<Pane::GradientLayer>
{
public:
    class Impl;

    // A linear fill from `start` to `end`: along y from the pane's minimum y when vertical, else
    // along x from its minimum x.
    struct Gradient
    {
        RGBAColor start{0, 0, 0, 1};
        RGBAColor end{0, 0, 0, 1};
        bool vertical = true;
    };

    GradientLayer();
    // Not virtual: the owner destroys the layer as its exact type.
    ~GradientLayer();
    GradientLayer(const GradientLayer&) = delete;
    GradientLayer& operator=(const GradientLayer&) = delete;

    // Throws std::bad_weak_ptr when the layer is not owned by a shared pointer.
    virtual std::shared_ptr<Impl> makeImpl();

    // Makes the implementation and applies the stored gradient to it.
    void init(std::shared_ptr<Pane> pane);
    // Stores the gradient; the implementation takes its colours, converted to the view's colour
    // space, when the pane is in a view whose properties carry a device.
    void setGradient(const Gradient& gradient);
    const Gradient& getGradient() const { return fGradient; }
    // Re-applies the stored gradient when the properties carry a device.
    void updateBackingProperties(const PlatformViewBackingProperties& properties);
    void setDebugName(const std::string& name);

    // Empty when the pane is gone.
    std::shared_ptr<Pane> getPane() const { return fPane.lock(); }
    std::shared_ptr<Impl> impl() const { return fImpl; }

private:
    std::weak_ptr<Pane> fPane;
    std::shared_ptr<Impl> fImpl;
    Gradient fGradient;
};

class Pane::StencilLayer : public std::enable_shared_from_this<Pane::StencilLayer>
{
public:
    class Impl;

    StencilLayer();
    ~StencilLayer();
    StencilLayer(const StencilLayer&) = delete;
    StencilLayer& operator=(const StencilLayer&) = delete;

    // Makes the implementation, a rectangle mask of size zero; does not add the layer to the pane.
    // Throws std::bad_weak_ptr when the layer is not owned by a shared pointer.
    void init(std::shared_ptr<Pane> pane);
    // The mask is the texture's pixels placed at `offset` in the pane.
    void setStencil(std::shared_ptr<GPU::Texture> texture, const Point& offset);
    // The mask is a rectangle of the pane.
    void setStencil(const Rect& rect);
    void updateSize();
    void updateBackingProperties(const PlatformViewBackingProperties& properties);

    // Empty when the pane is gone.
    std::shared_ptr<Pane> getPane() const { return fPane.lock(); }
    std::shared_ptr<Impl> impl() const { return fImpl; }

private:
    std::weak_ptr<Pane> fPane;
    std::shared_ptr<Impl> fImpl;
};

class Pane::FilterLayer : public std::enable_shared_from_this<Pane::FilterLayer>
{
public:
    class Impl;

    // 1 filters what lies beneath the pane; any other value the pane's own content.
    enum WhatToFilter : std::uint32_t
    {
        kFilterContents = 0,
        kFilterBeneath = 1
    };

    FilterLayer();
    ~FilterLayer();
    FilterLayer(const FilterLayer&) = delete;
    FilterLayer& operator=(const FilterLayer&) = delete;

    // Makes the implementation; throws std::bad_weak_ptr when the layer is not owned by a shared
    // pointer.
    void init(std::shared_ptr<Pane> pane);
    // Stores both and sizes the filter to the pane.
    void setFilter(std::shared_ptr<GPU::ImageFilter> filter, WhatToFilter whatToFilter);
    void setWhatToFilter(WhatToFilter whatToFilter);
    std::shared_ptr<GPU::ImageFilter> getFilter() const;
    // kFilterContents without implementation.
    WhatToFilter getWhatToFilter() const;
    // Gives the filter the pane's size and the implementation's backing properties.
    void updateSize();
    void updateBackingProperties(const PlatformViewBackingProperties& properties);

    // Empty when the pane is gone.
    std::shared_ptr<Pane> getPane() const { return fPane.lock(); }
    std::shared_ptr<Impl> impl() const { return fImpl; }

private:
    std::shared_ptr<Impl> fImpl;
    std::weak_ptr<Pane> fPane;
};

} // namespace Pellix
