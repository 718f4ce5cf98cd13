/*
 * Implements the attributed string calls on an object that pairs an immutable CFString with an
 * AttributeRuns. Each edit checks the range, rebuilds the characters, and then updates the runs
 * over the same range, so both keep one length. Reads go straight to the runs, whose extents are
 * maximal because equal neighbours are always merged. Mutating calls get the object through
 * `mutableObjectAs`; the tests expect an immutable object to end the process there with the call's
 * name.
 */
#include "AttributeRuns.h"
#include "TypedObject.h"

#include <CoreFoundation/CFAttributedString.h>

#include <string>

namespace {

class AttributedStringObject final : public CFPlatform::Object
{
public:
    // The runs are sized from the string. For the empty string from CreateMutable no run is made,
    // so NULL attributes are never copied.
    AttributedStringObject(CFStringRef string, CFDictionaryRef attributes, bool isMutable)
        : fString(CFStringCreateCopy(nullptr, string)), fRuns(CFStringGetLength(string), attributes),
          fMutable(isMutable)
    {}
    ~AttributedStringObject() override { CFRelease(fString); }

    static CFTypeID staticTypeID()
    {
        static const CFTypeID type = CFPlatform::registerType("CFAttributedString");
        return type;
    }
    CFTypeID typeID() const override { return staticTypeID(); }

    bool isMutable() const { return fMutable; }
    CFStringRef string() const { return fString; }
    CFIndex length() const { return CFStringGetLength(fString); }
    const CFPlatform::AttributeRuns& runs() const { return fRuns; }
    CFPlatform::AttributeRuns& runs() { return fRuns; }

    // Ends the process for a range that is not inside the string.
    void checkRange(CFRange range, const char* call) const
    {
        // The length is compared with what remains after the location instead of adding the two,
        // so a huge length cannot overflow. For a length of 11, (8,4) fails because 4 > 3, while
        // (11,0), an insertion at the end, passes.
        if (range.location < 0 || range.length < 0 || range.location > length() ||
            range.length > length() - range.location) {
            CFPlatform::fatal(call, "range outside the string");
        }
    }

    void replaceCharacters(CFRange range, CFStringRef replacement)
    {
        // Copies every unit out, splices the replacement in and builds a new string, so each edit
        // costs the whole length.
        std::u16string text(static_cast<size_t>(length()), u'\0');
        CFStringGetCharacters(fString, CFRangeMake(0, length()), reinterpret_cast<UniChar*>(text.data()));
        std::u16string inserted(static_cast<size_t>(CFStringGetLength(replacement)), u'\0');
        CFStringGetCharacters(replacement, CFRangeMake(0, CFStringGetLength(replacement)),
                              reinterpret_cast<UniChar*>(inserted.data()));
        text.replace(static_cast<size_t>(range.location), static_cast<size_t>(range.length), inserted);
        CFRelease(fString);
        fString = CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(text.data()),
                                               static_cast<CFIndex>(text.size()));
    }

private:
    CFStringRef fString;
    CFPlatform::AttributeRuns fRuns;
    const bool fMutable;
};

CFDictionaryRef emptyDictionary()
{
    return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

template <typename Ref>
Ref refTo(AttributedStringObject* object)
{
    // Casts through the Object base, so the ref holds the address of the Object subobject.
    return reinterpret_cast<Ref>(static_cast<CFPlatform::Object*>(object));
}

} // namespace

CFAttributedStringRef CFAttributedStringCreate(CFAllocatorRef, CFStringRef str, CFDictionaryRef attributes)
{
    // With NULL attributes a temporary empty dictionary is passed in. It is released once the runs
    // hold their own result of CFDictionaryCreateCopy.
    CFDictionaryRef none = attributes ? nullptr : emptyDictionary();
    auto* object = new AttributedStringObject(str, attributes ? attributes : none, false);
    if (none) {
        CFRelease(none);
    }
    return refTo<CFAttributedStringRef>(object);
}

CFMutableAttributedStringRef CFAttributedStringCreateMutable(CFAllocatorRef, CFIndex)
{
    // The allocator and the length hint are ignored; the empty string gets no runs.
    return refTo<CFMutableAttributedStringRef>(new AttributedStringObject(CFSTR(""), nullptr, true));
}

CFIndex CFAttributedStringGetLength(CFAttributedStringRef aStr)
{
    return CFPlatform::objectAs<AttributedStringObject>(aStr, "CFAttributedStringGetLength").length();
}

CFStringRef CFAttributedStringGetString(CFAttributedStringRef aStr)
{
    return CFPlatform::objectAs<AttributedStringObject>(aStr, "CFAttributedStringGetString").string();
}

CFDictionaryRef CFAttributedStringGetAttributes(CFAttributedStringRef aStr, CFIndex loc,
                                                CFRange* effectiveRange)
{
    const auto& object =
        CFPlatform::objectAs<AttributedStringObject>(aStr, "CFAttributedStringGetAttributes");
    // An empty string has no valid index, so any `loc` ends the process.
    if (loc < 0 || loc >= object.length()) {
        CFPlatform::fatal("CFAttributedStringGetAttributes", "index outside the string");
    }
    return object.runs().at(loc, effectiveRange);
}

void CFAttributedStringReplaceString(CFMutableAttributedStringRef aStr, CFRange range,
                                     CFStringRef replacement)
{
    const char* call = "CFAttributedStringReplaceString";
    auto& object = CFPlatform::mutableObjectAs<AttributedStringObject>(aStr, call);
    object.checkRange(range, call);
    CFIndex length = CFStringGetLength(replacement);
    // The attributes the new characters take; none when the string is empty.
    CFIndex source = range.length > 0 ? range.location : range.location - 1;
    // A replacement takes the attributes of the first replaced character. An insertion takes the
    // character before, clamped to 0 at the start: inserting at 0 gives -1, then 0, which is the
    // character after.
    if (source < 0) {
        source = 0;
    }
    // Retained before the edit because `runs().replace` releases the runs it removes, and the
    // source run may be one of them.
    CFDictionaryRef attributes =
        object.length() == 0 ? emptyDictionary()
                             : static_cast<CFDictionaryRef>(CFRetain(object.runs().at(source, nullptr)));
    object.replaceCharacters(range, replacement);
    object.runs().replace(range, length, attributes);
    CFRelease(attributes);
}

void CFAttributedStringSetAttributes(CFMutableAttributedStringRef aStr, CFRange range,
                                     CFDictionaryRef replacement, Boolean clearOtherAttributes)
{
    const char* call = "CFAttributedStringSetAttributes";
    auto& object = CFPlatform::mutableObjectAs<AttributedStringObject>(aStr, call);
    object.checkRange(range, call);
    // The closure answers a dictionary holding one reference of its own. `change` stores it after
    // releasing the run's old dictionary.
    object.runs().change(range, [&](CFDictionaryRef current) -> CFDictionaryRef {
        if (clearOtherAttributes) {
            return replacement ? CFDictionaryCreateCopy(nullptr, replacement) : emptyDictionary();
        }
        // Merging copies the run's current keys and overwrites the keys the replacement also has.
        // For example, bold over 0..5 and then red over 3..8 gives bold and red in 3..5.
        CFMutableDictionaryRef merged = CFDictionaryCreateMutableCopy(nullptr, 0, current);
        if (replacement) {
            CFDictionaryApplyFunction(
                replacement,
                [](const void* key, const void* value, void* context) {
                    CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(context), key, value);
                },
                merged);
        }
        return merged;
    });
}
