#pragma once

// The attributes of an attributed string as runs: consecutive characters sharing one dictionary.
// Runs cover the string exactly, none is empty, and no two neighbours have equal dictionaries.

#include <CoreFoundation/CFDictionary.h>

#include <vector>

namespace CFPlatform {

class AttributeRuns
{
public:
    AttributeRuns() = default;
    AttributeRuns(CFIndex length, CFDictionaryRef attributes);
    AttributeRuns(const AttributeRuns&) = delete;
    AttributeRuns& operator=(const AttributeRuns&) = delete;
    ~AttributeRuns();

    // The dictionary at `location` (inside the string) and the extent of its run.
    CFDictionaryRef at(CFIndex location, CFRange* extent) const;
    // `range` replaced by `length` characters with the given attributes.
    void replace(CFRange range, CFIndex length, CFDictionaryRef attributes);
    // Each run within `range` gets the dictionary `change` makes of its own.
    template <typename Change>
    void change(CFRange range, Change&& makeAttributes);

private:
    struct Run
    {
        CFIndex length;
        CFDictionaryRef attributes; // retained
    };
    // Splits the run containing `location` so that one starts there; answers its index.
    size_t splitAt(CFIndex location);
    void coalesce();

    std::vector<Run> fRuns;
};

template <typename Change>
void AttributeRuns::change(CFRange range, Change&& makeAttributes)
{
    if (range.length == 0) {
        return;
    }
    size_t first = splitAt(range.location);
    size_t end = splitAt(range.location + range.length);
    for (size_t i = first; i < end; ++i) {
        CFDictionaryRef changed = makeAttributes(fRuns[i].attributes);
        CFRelease(fRuns[i].attributes);
        fRuns[i].attributes = changed;
    }
    coalesce();
}

} // namespace CFPlatform
