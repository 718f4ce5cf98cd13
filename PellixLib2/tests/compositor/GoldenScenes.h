#pragma once

// The scenes shown only by their reviewed goldens: what pixman does not compose as the compositor
// does (rotation, translucent gradients, masks, blurs, a GPU layer of the application, a scroll pane
// scrolled across its buffered edge).

#include "CompositorScenes.h"

#include <vector>

namespace CompositorTests {

const std::vector<SceneSpec>& goldenOnlyScenes();

// Every scene with a golden: the pixman table's, then those above.
const std::vector<SceneSpec>& everyScene();

} // namespace CompositorTests
