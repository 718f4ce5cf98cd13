#pragma once

// The GPU layers a pane may own. The texture layer holds what the pane's subtree draws on the CPU
// and is the backing manager of that subtree; the gradient layer is a GPU-drawn fill behind it; the
// filter layer filters the pane or what lies beneath it. Each keeps its GPU object in its
// implementation and does nothing while it has none.

#include "UI/Geometry.h"
#include "UI/Pane.h"
#include "UI/UIBackingManager.h"

#include <memory>
#include <string>

namespace Pellix {

class Pane::TextureLayer : public UIBackingManager, public std::enable_shared_from_this<Pane::TextureLayer>
{
public:
    struct Impl;

    TextureLayer();
    ~TextureLayer() override;

    void init(std::shared_ptr<Pane> pane);
    void InvalRegion(const Region& region) override;
    void InvalRect(const Rect& rect) override;
    void initDrawContextClipAndTranslationForPane(std::shared_ptr<Pane> pane,
                                                  DrawingContext& context) override;
    // Tells the GPU object the pane's current size.
    void updateSize();
    void updateBackingProperties(const PlatformViewBackingProperties& properties);
    void setDebugName(const std::string& name);

    Impl* impl() const { return fImpl.get(); }

private:
    std::unique_ptr<Impl> fImpl;
};

class Pane::GradientLayer
{
public:
    struct Impl;

    // A linear gradient from one colour to the other.
    GradientLayer(const RGBAColor& from, const RGBAColor& to, bool horizontal);
    ~GradientLayer();

    void init(std::shared_ptr<Pane> pane);
    // Re-applies the gradient when the properties carry a device.
    void updateBackingProperties(const PlatformViewBackingProperties& properties);
    void setDebugName(const std::string& name);

    Impl* impl() const { return fImpl.get(); }

private:
    std::unique_ptr<Impl> fImpl;
};

class Pane::FilterLayer
{
public:
    struct Impl;

    FilterLayer();
    ~FilterLayer();

    void updateBackingProperties(const PlatformViewBackingProperties& properties);
    void setDebugName(const std::string& name);

    Impl* impl() const { return fImpl.get(); }

private:
    std::unique_ptr<Impl> fImpl;
};

} // namespace Pellix
