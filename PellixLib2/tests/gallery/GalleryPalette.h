/*
 * Opaque RGBA colours, with components from 0 to 1, that the gallery's panes and window share by
 * name, so each surface, text, frame, row and scroll-bar part takes the same shade wherever it is
 * drawn.
 */
#pragma once

// The colours of the gallery's window.

#include "UI/Geometry.h"

namespace Gallery::Palette {

inline constexpr Pellix::RGBAColor kBackground{0.94, 0.945, 0.95, 1};
inline constexpr Pellix::RGBAColor kInk{0.13, 0.14, 0.16, 1};
inline constexpr Pellix::RGBAColor kFrame{0.45, 0.47, 0.5, 1};
inline constexpr Pellix::RGBAColor kFace{1, 1, 1, 1};
inline constexpr Pellix::RGBAColor kSelectedFace{0.78, 0.86, 0.98, 1};
inline constexpr Pellix::RGBAColor kAccent{0.16, 0.42, 0.85, 1};
inline constexpr Pellix::RGBAColor kAlternateRow{0.92, 0.94, 0.97, 1};
inline constexpr Pellix::RGBAColor kTrack{0.9, 0.91, 0.92, 1};
inline constexpr Pellix::RGBAColor kThumb{0.55, 0.57, 0.6, 1};

} // namespace Gallery::Palette
