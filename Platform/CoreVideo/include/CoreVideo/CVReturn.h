/*
 * Result codes of the display link calls: zero for success, a distinct negative value for each
 * failure.
 */
#pragma once

#include <cstdint>

typedef int32_t CVReturn;

enum : CVReturn
{
    kCVReturnSuccess = 0,
    kCVReturnError = -6660,
    kCVReturnInvalidDisplay = -6670,
    kCVReturnDisplayLinkAlreadyRunning = -6671,
    kCVReturnDisplayLinkNotRunning = -6672,
    kCVReturnDisplayLinkCallbacksNotSet = -6673,
};
