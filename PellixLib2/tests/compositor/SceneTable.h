#pragma once

// The scenes whose frames pixman composes: textured panes at whole device pixels, translucent and
// opaque, plain colours and opaque linear gradients, over a view backing drawn on the CPU.

#include "CompositorScenes.h"

#include <vector>

namespace CompositorTests {

const std::vector<SceneSpec>& pixmanScenes();

// The device of the smallest pass budget (31 textures), so that the scene of many textures takes
// several passes.
Environment smallestTier();

} // namespace CompositorTests
