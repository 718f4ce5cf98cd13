/*
 * Declares the built-in display set and the call that replaces it.
 */
#pragma once

#include <CGPlatform/Displays.h>

#include <vector>

namespace CGPlatform {

std::vector<Display> defaultDisplays();
void replaceDisplays(std::vector<Display> displays);

} // namespace CGPlatform
