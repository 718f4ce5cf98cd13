#pragma once

// Application GPU content drawn into a view's frame after the compositor has drawn it: the object
// behind a Pellix::GPULayer, kept in the host view's list of GPU layers. It holds the layer's frame
// and clip rect and the clients that encode the drawing; once per frame the host asks it to render
// into the frame's texture and it passes the request on to each client, in the order they were
// added. Main thread only.

#include "UI/Geometry.h"
#include "UI/Metal/MetalRenderer.h"

#include <CoreGraphics/CGGeometry.h>
#include <Foundation/NSObject.h>

namespace MTL {
class Device;
}

namespace NS {
class MutableArray;
class View;
} // namespace NS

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

// What the application supplies to draw into a GPU layer; retained by the layers it is added to.
class GPULayerClient : public NS::Object
{
public:
    // The layer's frame or its owner's backing changed.
    virtual void updateBacking() = 0;
    // Encodes the client's drawing into the texture on the command buffer. Transactions appended to
    // the frame's vector are released once the command buffer has completed.
    virtual void enqueueCommands(MTL::CommandBuffer* commandBuffer, MTL::Texture* texture,
                                 RenderTransactions* transactions) = 0;
};

class GPULayerView : public NS::Object
{
public:
    // Retained once for the caller. The frame is not kept: it stays all zeros until setFrame.
    static GPULayerView* initWithFrame(CGRect frame);
    // Starts an empty client list, dropping any clients added before.
    void initCommon();

    CGRect frame() const { return fFrame; }
    // A different frame is kept and announced to the clients (updateBacking).
    void setFrame(CGRect frame);

    // Neither is retained; nil detaches.
    void setDelegate(GPULayerDelegate* delegate);
    void setOwner(ViewMacCocoa* owner);
    ViewMacCocoa* getOwner() const { return fParent; }

    // Appends the client unless this very client is already in the list.
    void addClient(GPULayerClient* client);

    // Keeps the part of the rect inside the current frame (all zeros when they do not overlap): set
    // the frame first.
    void setClipRect(const Rect& clipRect);
    Rect clipRect() const { return fClipRect; }

    // Device pixels per point of the view's window; 1.0 without a window.
    static double getBackingScaleFactor(NS::View* view);
    // That of the owner; 1.0 without one.
    double getBackingScaleFactor() const;

    // The owner's backing changed: tells every client.
    void updateBacking();
    // Has every client encode its drawing into the frame's texture, unless the clip rect is less
    // than one device pixel wide or high.
    void renderIntoTexture(MTL::Texture* texture, MTL::CommandBuffer* commandBuffer,
                           RenderTransactions* transactions);
    // Asks the delegate for a new frame.
    void inval();

    // The device of the owner's Metal layer; the process's default device without one.
    MTL::Device* getMetalDevice() const;

private:
    GPULayerView() = default;
    ~GPULayerView() override;

    CGRect fFrame{};
    NS::MutableArray* fClients = nullptr;
    Rect fClipRect;
    ViewMacCocoa* fParent = nullptr;
    GPULayerDelegate* fDelegate = nullptr;
};

} // namespace Pellix
