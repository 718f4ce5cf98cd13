#pragma once

// A drawable of a Metal layer: a texture to render a frame into, and its presentation.

#include <Foundation/NSObject.h>
#include <Metal/MTLTexture.h>

#include <atomic>

namespace CA {

class MetalLayer;

class MetalDrawable : public NS::Object
{
public:
    // Owned by the drawable.
    MTL::Texture* texture() const { return fTexture; }
    // The layer that made the drawable, retained by it.
    MetalLayer* layer() const { return fLayer; }

    // Shows the texture on the layer once every command buffer committed before this call that
    // writes the texture has completed (at once when none does); the drawable then goes back to its
    // layer. Only the first call presents.
    void present();

protected:
    ~MetalDrawable() override;

private:
    friend class MetalLayer;
    MetalDrawable(MetalLayer* layer, MTL::Texture* texture);

    void show(double scale);
    void returnToLayer();

    MetalLayer* const fLayer;
    MTL::Texture* const fTexture;
    std::atomic<bool> fPresented{false};
    std::atomic<bool> fReturned{false};
};

} // namespace CA
