#pragma once

// The scenes shown only by their reviewed goldens: what pixman does not compose as the compositor
// does (rotation, translucent gradients, masks, blurs, a GPU layer of the application, a scroll pane
// scrolled across its buffered edge).

#include "CompositorScenes.h"

#include <string>
#include <vector>

namespace CompositorTests {

const std::vector<SceneSpec>& goldenOnlyScenes();

// The golden-only scene of that name.
const SceneSpec& goldenOnlyScene(const std::string& name);

// The panes the "gradients" scene lays over its stripes, back to front, each filled with its
// gradient.
struct GradientFill
{
    Rect rect;
    Gradient gradient;
};
const std::vector<GradientFill>& gradientFills();

// The pane the "rotated-texture" scene turns about its centre by `degrees` and scales there by
// `scale`. Its texture is its fill a point inside its edges, transparent outside, with half-transparent
// white over the fill's top-left corner, half the pane's width and a quarter of its height.
struct TurnedTexture
{
    PaneSpec pane;
    double degrees;
    double scale;
};
const TurnedTexture& turnedTexture();

// Every scene with a golden: the pixman table's, then those above.
const std::vector<SceneSpec>& everyScene();

} // namespace CompositorTests
