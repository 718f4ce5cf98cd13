#pragma once

// Application GPU content drawn into a view's frame after the view itself: the object behind a
// Pellix::GPULayer, owned by the host view's list of GPU layers.

#include <CoreGraphics/CGGeometry.h>
#include <Foundation/NSObject.h>

#include "UI/Metal/MetalRenderer.h"

#include <memory>

namespace Pellix {

class GPULayerView;
class ViewMacCocoa;

// Told when a GPU layer needs a new frame.
class GPULayerDelegate
{
public:
    virtual void invalForGPULayer(GPULayerView* layer) = 0;

protected:
    ~GPULayerDelegate() = default;
};

class GPULayerView : public NS::Object
{
public:
    struct Impl;

    // Retained once for the caller.
    static GPULayerView* initWithFrame(CGRect frame);

    // Neither is retained; nil detaches.
    void setOwner(ViewMacCocoa* owner);
    ViewMacCocoa* getOwner() const;
    void setDelegate(GPULayerDelegate* delegate);
    // The owner's backing changed.
    void updateBacking();
    // Encodes the layer's drawing into the frame's texture.
    void renderIntoTexture(MTL::Texture* texture, MTL::CommandBuffer* commandBuffer,
                           RenderTransactions* transactions);

    Impl& impl() const { return *fImpl; }

private:
    explicit GPULayerView(std::unique_ptr<Impl> impl);
    ~GPULayerView() override;

    std::unique_ptr<Impl> fImpl;
};

} // namespace Pellix
