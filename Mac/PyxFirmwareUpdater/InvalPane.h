#pragma once

// Has the area of `pane` that lies in `area` shown again: through a screen update where the pane is
// composited as a GPU layer, else by invalidating the pane. Nothing for a null or detached pane.

#include <UI/Geometry.h>
#include <UI/Pane.h>

#include <memory>

void InvalPane(const std::shared_ptr<Pellix::Pane>& pane, const Pellix::Rect& area);
