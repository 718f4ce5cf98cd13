/*
 * Creates paragraph style objects that store alignment, line break mode and line spacing from a
 * settings array. Each style starts from natural alignment, word wrapping and zero spacing.
 */
#include <CoreText/CTParagraphStyle.h>

#include <CFPlatform/Object.h>

// Kept for the attributes that carry it: as on the platform, typesetters and lines do not read it.

namespace {

class ParagraphStyle final : public CFPlatform::Object
{
public:
    static CFTypeID staticTypeID()
    {
        static const CFTypeID type = CFPlatform::registerType("CTParagraphStyle");
        return type;
    }
    CFTypeID typeID() const override { return staticTypeID(); }

    CTTextAlignment alignment = kCTTextAlignmentNatural;
    CTLineBreakMode lineBreakMode = kCTLineBreakByWordWrapping;
    CGFloat lineSpacing = 0;
};

// Copies only when the value is present and its size matches the field exactly: alignment and
// break mode need 1 byte, line spacing needs sizeof(CGFloat).
template <typename T>
void take(const CTParagraphStyleSetting& setting, T& field)
{
    if (setting.value && setting.valueSize == sizeof(T)) {
        field = *static_cast<const T*>(setting.value);
    }
}

} // namespace

CTParagraphStyleRef CTParagraphStyleCreate(const CTParagraphStyleSetting* settings, size_t settingCount)
{
    auto* style = new ParagraphStyle;
    // NULL settings give the default style; a later setting of the same specifier overrides an
    // earlier one.
    for (size_t i = 0; settings && i < settingCount; ++i) {
        switch (settings[i].spec) {
        case kCTParagraphStyleSpecifierAlignment:
            take(settings[i], style->alignment);
            break;
        case kCTParagraphStyleSpecifierLineBreakMode:
            take(settings[i], style->lineBreakMode);
            break;
        case kCTParagraphStyleSpecifierLineSpacing:
            take(settings[i], style->lineSpacing);
            break;
        default:
            break;
        }
    }
    return reinterpret_cast<CTParagraphStyleRef>(static_cast<CFPlatform::Object*>(style));
}
