// How a text field draws itself: its background where it draws one, then its text (the editor's
// while it is edited) on one line in its font and colour, aligned as set and vertically centred,
// clipped to the field.

#include <AppKit/NSGraphicsContext.h>
#include <AppKit/NSTextField.h>

#include "FontMatching.h"

#include <CoreText/CTFont.h>
#include <CoreText/CTLine.h>
#include <CoreText/CTStringAttributes.h>

namespace NS {

namespace {

// The space between the field's edges and its text.
constexpr double kTextInset = 2;

CGColorRef createColor(const Color& color)
{
    const CGFloat components[] = {color.red, color.green, color.blue, color.alpha};
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGColorRef cgColor = CGColorCreate(space, components);
    CGColorSpaceRelease(space);
    return cgColor;
}

CTLineRef createLine(CFStringRef text, CTFontRef font, CGColorRef color)
{
    const void* keys[] = {kCTFontAttributeName, kCTForegroundColorAttributeName};
    const void* values[] = {font, color};
    CFDictionaryRef attributes = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks);
    CFAttributedStringRef string = CFAttributedStringCreate(nullptr, text, attributes);
    CTLineRef line = CTLineCreateWithAttributedString(string);
    CFRelease(string);
    CFRelease(attributes);
    return line;
}

double lineStart(TextAlignment alignment, double fieldWidth, double lineWidth)
{
    switch (alignment) {
    case TextAlignmentRight:
        return fieldWidth - kTextInset - lineWidth;
    case TextAlignmentCenter:
        return (fieldWidth - lineWidth) / 2;
    case TextAlignmentLeft:
        break;
    }
    return kTextInset;
}

} // namespace

void TextField::drawRect(Rect)
{
    GraphicsContext* current = GraphicsContext::currentContext();
    if (current == nullptr) {
        return;
    }
    CGContextRef context = current->CGContext();
    const Rect bounds = this->bounds();
    CGContextSaveGState(context);
    CGContextClipToRect(context, CGRectMake(0, 0, bounds.size.width, bounds.size.height));
    if (fDrawsBackground) {
        CGContextSetRGBFillColor(context, fBackgroundColor.red, fBackgroundColor.green, fBackgroundColor.blue,
                                 fBackgroundColor.alpha);
        CGContextFillRect(context, CGRectMake(0, 0, bounds.size.width, bounds.size.height));
    }
    const String text = stringValue();
    if (text != nullptr && CFStringGetLength(text) > 0) {
        CTFontRef font = AppKitPlatform::createFont(fFont);
        CGColorRef color = createColor(fTextColor);
        CTLineRef line = createLine(text, font, color);
        CGFloat ascent = 0;
        CGFloat descent = 0;
        const double width = CTLineGetTypographicBounds(line, &ascent, &descent, nullptr);
        // The baseline from the field's bottom edge; a flipped field counts down from its top.
        const double baseline = (bounds.size.height - (ascent + descent)) / 2 + descent;
        if (isFlipped()) {
            CGContextTranslateCTM(context, 0, bounds.size.height);
            CGContextScaleCTM(context, 1, -1);
        }
        CGContextSetTextPosition(context, lineStart(fAlignment, bounds.size.width, width), baseline);
        CTLineDraw(line, context);
        CFRelease(line);
        CGColorRelease(color);
        CFRelease(font);
    }
    CGContextRestoreGState(context);
}

} // namespace NS
