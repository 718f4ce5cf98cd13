/*
 * Immutable descriptor object holding the display name and size that font creation looks up; both
 * are set once at construction and only read afterwards.
 */
#pragma once

#include <CoreText/CTFontDescriptor.h>

#include <CFPlatform/Object.h>

#include <string>

namespace CTPlatform {

class FontDescriptor final : public CFPlatform::Object
{
public:
    static CFTypeID staticTypeID();
    CFTypeID typeID() const override { return staticTypeID(); }

    FontDescriptor(std::string displayName, CGFloat size) : fDisplayName(std::move(displayName)), fSize(size)
    {}
    // May be empty, which matching turns into its fallback family.
    const std::string& displayName() const { return fDisplayName; }
    // 0 when the attributes had none.
    CGFloat size() const { return fSize; }

private:
    const std::string fDisplayName;
    const CGFloat fSize;
};

} // namespace CTPlatform
