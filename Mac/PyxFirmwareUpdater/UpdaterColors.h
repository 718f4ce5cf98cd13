/*
 * Components run from 0 to 1 in the order red, green, blue, alpha. Every colour except kClearColor
 * is opaque. The two text colours and LightWindowColor are greys, and WarningTextColor is pure
 * red.
 */
#pragma once

// The colours of the updater window.

#include <UI/Geometry.h>

constexpr Pellix::RGBAColor TextColor{0.7529411764705882, 0.7529411764705882, 0.7529411764705882, 1.0};
constexpr Pellix::RGBAColor DimmedTextColor{0.43137254901960786, 0.43137254901960786, 0.43137254901960786,
                                            1.0};
constexpr Pellix::RGBAColor WarningTextColor{1.0, 0.0, 0.0, 1.0};
constexpr Pellix::RGBAColor LightWindowColor{0.19607843137254902, 0.19607843137254902, 0.19607843137254902,
                                             1.0};
// Darker in every component than LightWindowColor.
constexpr Pellix::RGBAColor WindowColor{0.06666666666666667, 0.08235294117647059, 0.09411764705882353, 1.0};
constexpr Pellix::RGBAColor ButtonFillColor{0.22745098039215686, 0.27450980392156865, 0.41568627450980394,
                                            1.0};
// Lighter in every component than ButtonFillColor.
constexpr Pellix::RGBAColor ButtonClickColor{0.3861023538309898, 0.45560020056710426, 0.6640937407754472,
                                             1.0};

namespace Colors {

constexpr Pellix::RGBAColor kClearColor{0.0, 0.0, 0.0, 0.0};
constexpr Pellix::RGBAColor kBlackColor{0.0, 0.0, 0.0, 1.0};

} // namespace Colors
