/*
 * A drawable retains its layer. On present it waits for committed writes to its texture, then
 * copies the pixels into a frame the layer shows and gives its pool place back. returnToLayer runs
 * both from show and from the destructor; fReturned makes only the first of them give the place
 * back, so a presented drawable is not counted twice.
 */
#include "LayerAccess.h"

#include <Metal/platform/Presentation.h>

namespace CA {

MetalDrawable::MetalDrawable(MetalLayer* layer, MTL::Texture* texture) : fLayer(layer), fTexture(texture)
{
    fLayer->retain();
}

MetalDrawable::~MetalDrawable()
{
    returnToLayer();
    fTexture->release();
    fLayer->release();
}

void MetalDrawable::present()
{
    // Only the first present goes on; later calls, from any thread, return here.
    if (fPresented.exchange(true)) {
        return;
    }
    const double scale = fLayer->contentsScale();
    // Kept until shown, whoever else lets go of it meanwhile.
    retain();
    MetalPlatform::whenCommittedWritesComplete(fTexture, [this, scale] {
        show(scale);
        release();
    });
}

void MetalDrawable::show(double scale)
{
    CAPlatform::PresentedFrame frame;
    frame.width = fTexture->width();
    frame.height = fTexture->height();
    frame.scale = scale;
    frame.pixels = MetalPlatform::presentedPixels(fTexture);
    CAPlatform::present(fLayer, std::move(frame));
    returnToLayer();
}

void MetalDrawable::returnToLayer()
{
    if (!fReturned.exchange(true)) {
        CAPlatform::LayerAccess::drawables(*fLayer).giveBack();
    }
}

} // namespace CA
