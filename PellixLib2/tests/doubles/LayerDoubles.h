#pragma once

// Layers for the pane tests that record each call made on them, with its arguments, in order:
// "init", "InvalRect x y w h", "InvalRegion x y w h", "initDrawContext", "updateSize",
// "updateBackingProperties (scale: s, isFlipped: f)", "setDebugName name"; the gradient layer's
// first entry is "gradient r g b a -> r g b a horizontal|vertical".

#include "UI/Metal/PaneLayers.h"

#include <mutex>
#include <string>
#include <vector>

namespace PaneDoubles {

// Drawing threads may call a layer at the same time.
struct CallRecord
{
    std::mutex mutex;
    std::vector<std::string> calls;

    void record(std::string call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
};

} // namespace PaneDoubles

namespace Pellix {

struct Pane::TextureLayer::Impl : PaneDoubles::CallRecord
{};

struct Pane::GradientLayer::Impl : PaneDoubles::CallRecord
{};

struct Pane::FilterLayer::Impl : PaneDoubles::CallRecord
{};

} // namespace Pellix

namespace PaneDoubles {

// How many layers of each kind have been made in this process.
int texturesMade();
int gradientsMade();

} // namespace PaneDoubles
