// What every layer of the compositor answers unless it knows better.

#include "MetalRenderLayer.h"

#include "UI/GPUTextureMac.h"
#include "UI/View.h"

#include <Metal/MTLDevice.h>

namespace Pellix {

MetalRenderLayer::MetalRenderLayer() = default;

MetalRenderLayer::~MetalRenderLayer() = default;

std::shared_ptr<GPU::Texture> MetalRenderLayer::getDisplayTexture() const
{
    // An empty pointer: this layer holds no CPU-drawn texture.
    return nullptr;
}

bool MetalRenderLayer::isBackedByTexture()
{
    return false;
}

MTL::Texture* MetalRenderLayer::getTexture(std::vector<std::shared_ptr<RenderTransaction>>&)
{
    // Nil, and nothing is added to the transactions.
    return nullptr;
}

std::string MetalRenderLayer::getDebugName() const
{
    // Built once, on first use; each call returns a copy of this empty string.
    static const std::string noName;
    return noName;
}

void MetalRenderLayer::requestScreenUpdate(View* view)
{
    // With a null view nothing is asked for.
    if (view) {
        view->requestScreenUpdate();
    }
}

void MetalRenderLayer::setDevice(MTL::Device* device)
{
    fDevice.reset(device, Cocoa::Retain{});
}

} // namespace Pellix
