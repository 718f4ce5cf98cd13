#pragma once

#include "Path.h"

#include <cairo.h>

namespace CGPlatform {

// Appends the path's elements to cairo's current path, in cairo's user space; quadratic curves
// become the equal cubic ones.
void replayPath(cairo_t* cairo, const Path& path);

} // namespace CGPlatform
