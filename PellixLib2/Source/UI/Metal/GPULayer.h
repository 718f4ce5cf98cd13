#pragma once

// The handle a view gives out for application GPU content: it keeps the layer view and its owning
// host view alive, and detaches the layer view from the host when it goes.

namespace Pellix {

class GPULayerView;
class ViewMacCocoa;

class GPULayer
{
public:
    // Retains both.
    GPULayer(GPULayerView* layerView, ViewMacCocoa* owner);
    // Sends the owner removeGpuLayer with the layer view, then releases both.
    ~GPULayer();
    GPULayer(const GPULayer&) = delete;
    GPULayer& operator=(const GPULayer&) = delete;

    GPULayerView* layerView() const { return fLayerView; }
    ViewMacCocoa* owner() const { return fOwner; }

private:
    GPULayerView* const fLayerView;
    ViewMacCocoa* const fOwner;
};

} // namespace Pellix
