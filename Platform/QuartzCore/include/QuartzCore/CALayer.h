#pragma once

// Layers: what a view shows on screen. A layer marked with setNeedsDisplay is displayed by its
// delegate in a pass on the main run loop; every mark made before the pass runs is served by it,
// once per layer.

#include <CoreGraphics/CGColor.h>
#include <Foundation/NSObject.h>

namespace CAPlatform {
struct LayerAccess;
}

namespace CA {

class Layer;

class LayerDelegate
{
public:
    // Gives the layer its contents; on the main thread.
    virtual void displayLayer(Layer* layer) = 0;

protected:
    ~LayerDelegate() = default;
};

enum AutoresizingMask : unsigned int
{
    LayerNotSizable = 0,
    LayerMinXMargin = 1,
    LayerWidthSizable = 2,
    LayerMaxXMargin = 4,
    LayerMinYMargin = 8,
    LayerHeightSizable = 16,
    LayerMaxYMargin = 32,
};

enum EdgeAntialiasingMask : unsigned int
{
    LayerLeftEdge = 1,
    LayerRightEdge = 2,
    LayerBottomEdge = 4,
    LayerTopEdge = 8,
};

// Observable by key-value observing: "contentsAreFlipped".
class Layer : public NS::Object
{
public:
    Layer();

    // Not retained: a delegate clears itself before it goes.
    LayerDelegate* delegate() const { return fDelegate; }
    void setDelegate(LayerDelegate* delegate) { fDelegate = delegate; }

    void setNeedsDisplay();

    bool needsDisplayOnBoundsChange() const { return fNeedsDisplayOnBoundsChange; }
    void setNeedsDisplayOnBoundsChange(bool needs) { fNeedsDisplayOnBoundsChange = needs; }
    unsigned int autoresizingMask() const { return fAutoresizingMask; }
    void setAutoresizingMask(unsigned int mask) { fAutoresizingMask = mask; }
    double contentsScale() const { return fContentsScale; }
    void setContentsScale(double scale) { fContentsScale = scale; }
    // Retained by the layer; NULL by default.
    CGColorRef backgroundColor() const { return fBackgroundColor; }
    void setBackgroundColor(CGColorRef color);
    bool isOpaque() const { return fOpaque; }
    void setOpaque(bool opaque) { fOpaque = opaque; }
    unsigned int edgeAntialiasingMask() const { return fEdgeAntialiasingMask; }
    void setEdgeAntialiasingMask(unsigned int mask) { fEdgeAntialiasingMask = mask; }
    // YES when the layer's pixels run from the top row down in memory.
    bool contentsAreFlipped() const { return fContentsAreFlipped; }

protected:
    ~Layer() override;

private:
    friend struct CAPlatform::LayerAccess;

    LayerDelegate* fDelegate = nullptr;
    bool fNeedsDisplayOnBoundsChange = false;
    unsigned int fAutoresizingMask = LayerNotSizable;
    double fContentsScale = 1.0;
    CGColorRef fBackgroundColor = nullptr;
    bool fOpaque = false;
    unsigned int fEdgeAntialiasingMask = LayerLeftEdge | LayerRightEdge | LayerBottomEdge | LayerTopEdge;
    bool fContentsAreFlipped = false;
};

} // namespace CA
