#pragma once

// A label (NS::String) an object keeps its own reference to.

#include <Foundation/NSString.h>

#include <string>

namespace MetalPlatform {

// Stores a CoreFoundation object (a string, a URL) in `slot`, retaining the new one and releasing
// the old one.
template <typename Reference>
void assignReference(Reference& slot, Reference value)
{
    if (value) {
        CFRetain(value);
    }
    if (slot) {
        CFRelease(slot);
    }
    slot = value;
}

class Label
{
public:
    Label() = default;
    Label(const Label&) = delete;
    Label& operator=(const Label&) = delete;
    ~Label() { set(nullptr); }

    NS::String get() const { return fString; }
    void set(NS::String string) { assignReference(fString, string); }
    std::string text() const { return NS::UTF8String(fString); }

private:
    NS::String fString = nullptr;
};

} // namespace MetalPlatform
