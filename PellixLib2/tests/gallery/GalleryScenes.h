#pragma once

// The compositor's scenes as its golden tests draw them: each scene's pane tree in a window of its
// own, one frame through the host view's renderer on the software GPU, at scales 1 and 2. Not while
// a manual clock lives: each scene runs on its own.

#include <GoldenImages/PngFile.h>

#include <functional>
#include <string>

namespace Gallery {

// Hands each frame to `shown` with its name, "compositor-<scene>-<scale>x"; an empty frame when the
// scene showed none.
void showCompositorScenes(const std::function<void(const std::string&, const GoldenImages::Pixels&)>& shown);

} // namespace Gallery
