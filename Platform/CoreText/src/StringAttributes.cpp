/*
 * Defines the attribute keys under which attributed strings carry a font, a foreground colour and
 * a paragraph style.
 */
#include <CoreText/CTStringAttributes.h>

const CFStringRef kCTFontAttributeName = CFSTR("NSFont");
const CFStringRef kCTForegroundColorAttributeName = CFSTR("CTForegroundColor");
const CFStringRef kCTParagraphStyleAttributeName = CFSTR("NSParagraphStyle");
