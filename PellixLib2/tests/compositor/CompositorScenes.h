#pragma once

// The compositor's scenes: pane trees in a view filling a window of the headless AppKit model, on a
// software Metal device of a configuration the scene's run chooses. A run draws a frame through the
// host's renderer (drawInMetalLayer:forView:), and one more after each of the scene's changes, and
// keeps what the layer presented last, with what pixman needs to compose the same frame: the view's
// backing and each layer's pixels, top row first, where they lie and how they are clipped.

#include "FrameLayers.h"

#include "UI/Metal/PaneLayers.h"
#include "UI/Pane.h"
#include "UI/PaneDerivedFrom.h"
#include "UI/View.h"

#include <MetalTesting/SystemDevice.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CompositorTests {

using Pellix::Rect;
using Pellix::RGBAColor;

enum class Content
{
    Texture, // drawn into a texture layer of its own
    Backing, // drawn into the view's backing
    Colour,  // a gradient layer, drawing nothing itself
};

using Gradient = Pellix::Pane::GradientLayer::Gradient;

struct PaneSpec
{
    Rect rect;       // in the parent's coordinates
    int parent = -1; // an earlier pane of the scene, or -1 for the root pane
    Content content = Content::Texture;
    RGBAColor fill{1, 0, 0, 1};
    bool opaque = false;
    float alpha = 1.0f;
    // A rectangle stencil clipping the pane and its subtree, in the pane's coordinates; none when
    // empty.
    Rect mask{};
    // A colour pane's gradient; without one the pane is the plain fill colour.
    std::optional<Gradient> gradient{};
};

struct SceneTree;

struct SceneSpec
{
    std::string name;
    // Back to front: each pane after its parent and before its parent's later children.
    std::vector<PaneSpec> panes;
    // How far pixman's bytes may be from the frame's, per channel.
    int tolerance = 0;
    double width = 160;
    double height = 120;
    // Why an unflipped layer does not show the scene as pixman composes it, when it does not.
    const char* unflippedFault = nullptr;
    // Adds what plain panes cannot show (masks, filters, GPU layers) once the panes are in the view.
    std::function<void(SceneTree&)> dress{};
    // What changes after the first frame, one change a frame; the frame kept is the last.
    std::vector<std::function<void(SceneTree&)>> changes{};
};

// How the frame is made; none of it may change a byte of the frame.
struct Environment
{
    std::string name;
    MetalTesting::DeviceConfiguration device{};
    bool manualClock = false;
    unsigned executorThreads = 1;
};

// What a run of a scene leaves.
struct Rendering
{
    GoldenImages::Pixels frame;
    // The backing and the layers as the frame should compose them.
    GoldenImages::Pixels backing;
    std::vector<PixmanLayer> layers;
};

// A pane that fills its rect and marks its top-left corner, translucent or opaque as the scene says.
class ScenePane : public Pellix::PaneDerivedFrom<ScenePane, Pellix::Pane>
{
public:
    explicit ScenePane(const PaneSpec& spec) : fSpec(spec) {}

    void DoDraw(Pellix::DrawingContext& context, const Pellix::Region& clip) override;

    // How many times the pane has drawn its content.
    int draws() const { return fDraws; }

    void addStencilLayer(std::shared_ptr<StencilLayer> layer) { fStencilLayers.push_back(std::move(layer)); }
    const std::vector<std::shared_ptr<StencilLayer>>& stencilLayers() const { return fStencilLayers; }
    void setFilterLayer(std::shared_ptr<FilterLayer> layer) { fFilterLayer = std::move(layer); }

private:
    PaneSpec fSpec;
    std::atomic<int> fDraws{0};
};

// The scene as it is built, for its dressing.
struct SceneTree
{
    Pellix::View& view;
    // The scene's panes, in the order of its specs.
    std::vector<std::shared_ptr<ScenePane>> panes;
    // What the dressing made that must live as long as the frame.
    std::vector<std::shared_ptr<void>> kept;
};

// Adds the scene's panes to the view and dresses them.
SceneTree buildScene(Pellix::View& view, const SceneSpec& scene);

// Builds the scene in a new window at the scale (1 or 2) on a device of the environment's
// configuration, with the view's layer flipped or not, draws one frame and waits until it is shown;
// an empty frame when none is shown.
Rendering render(const SceneSpec& scene, int scale, bool flipped, const Environment& environment);

} // namespace CompositorTests
