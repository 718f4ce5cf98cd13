#pragma once

#include <CoreGraphics/CGBase.h>

// A CTFont.
CF_EXPORT const CFStringRef kCTFontAttributeName;
// A CGColor.
CF_EXPORT const CFStringRef kCTForegroundColorAttributeName;
// A CTParagraphStyle; typesetters and lines do not use it.
CF_EXPORT const CFStringRef kCTParagraphStyleAttributeName;
