/*
 * Public font calls over the shared font cache: creation turns a descriptor's name and size into a
 * cached, retained font, and the metric getters read that font's fixed vertical metrics.
 */
#include "FontCache.h"
#include "FontDescriptor.h"

namespace {

using CTPlatform::Font;
using CTPlatform::FontMetrics;

// All zero when `as` finds no Font behind the reference, so every getter then returns 0.
FontMetrics metricsOf(CTFontRef font)
{
    const Font* object = CFPlatform::as<Font>(font);
    return object ? object->metrics() : FontMetrics{};
}

} // namespace

CTFontRef CTFontCreateWithFontDescriptor(CTFontDescriptorRef descriptor, CGFloat size,
                                         const CGAffineTransform* matrix)
{
    const auto* object = CFPlatform::as<CTPlatform::FontDescriptor>(descriptor);
    if (!object) {
        return nullptr;
    }
    // A size of 0 falls back to the descriptor's size, then to the default, so a descriptor
    // without a size gives 12.
    if (size == 0) {
        size = object->size() != 0 ? object->size() : CTPlatform::kDefaultFontSize;
    }
    return CTPlatform::FontCache::shared().font(object->displayName(), size,
                                                matrix ? *matrix : CGAffineTransformIdentity);
}

CGFloat CTFontGetAscent(CTFontRef font)
{
    return metricsOf(font).ascent;
}

CGFloat CTFontGetDescent(CTFontRef font)
{
    return metricsOf(font).descent;
}

CGFloat CTFontGetLeading(CTFontRef font)
{
    return metricsOf(font).leading;
}

CGFloat CTFontGetXHeight(CTFontRef font)
{
    return metricsOf(font).xHeight;
}
