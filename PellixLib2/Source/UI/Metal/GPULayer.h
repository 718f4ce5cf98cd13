#pragma once

// The handle a view gives out for application GPU content: it keeps the layer view and its owning
// host view alive, places the layer, and detaches the layer view from the host when it goes. Every
// operation does nothing (or answers an all-zero rect) when the handle holds no layer view.

#include "UI/Geometry.h"

#include <memory>

namespace Pellix {

class GPULayerView;
class ViewMacCocoa;

class GPULayer
{
public:
    struct Impl;

    // Retains both; either may be nil.
    GPULayer(GPULayerView* layerView, ViewMacCocoa* owner);
    // Sends the owner removeGpuLayer with the layer view, then releases both.
    ~GPULayer();
    GPULayer(const GPULayer&) = delete;
    GPULayer& operator=(const GPULayer&) = delete;

    void setRect(const Rect& rect);
    Rect getRect() const;
    // The rect with its origin at (0, 0).
    Rect getLocalRect() const;
    // Cut to the rect as it is now.
    void setClipRect(const Rect& clipRect);
    Rect getClipRect() const;
    // Asks the owner for a new frame.
    void inval();

    // Where the application adds its clients.
    GPULayerView* layerView() const;
    ViewMacCocoa* owner() const;

private:
    std::unique_ptr<Impl> fImpl;
};

} // namespace Pellix
