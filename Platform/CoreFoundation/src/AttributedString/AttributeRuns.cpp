/*
 * Stores the attributes as a vector of runs that are edited in place. `replace` and `change` first
 * call `splitAt` at both ends of a range, so the range starts and ends on run boundaries, and then
 * rewrite the runs between the two indices. `coalesce` then merges neighbours that compare equal.
 * Each run owns one reference to its dictionary, so a split adds a retain and a merge or removal
 * adds a release.
 */
#include "AttributeRuns.h"

namespace CFPlatform {

AttributeRuns::AttributeRuns(CFIndex length, CFDictionaryRef attributes)
{
    // An empty string gets no run, so `attributes` is not used and may be NULL.
    if (length > 0) {
        fRuns.push_back({length, CFDictionaryCreateCopy(nullptr, attributes)});
    }
}

AttributeRuns::~AttributeRuns()
{
    for (const Run& run : fRuns) {
        CFRelease(run.attributes);
    }
}

CFDictionaryRef AttributeRuns::at(CFIndex location, CFRange* extent) const
{
    CFIndex start = 0;
    for (const Run& run : fRuns) {
        if (location < start + run.length) {
            if (extent) {
                *extent = CFRangeMake(start, run.length);
            }
            return run.attributes;
        }
        start += run.length;
    }
    // This is reached only when `location` is at or past the end of the string.
    return nullptr;
}

size_t AttributeRuns::splitAt(CFIndex location)
{
    CFIndex start = 0;
    for (size_t i = 0; i < fRuns.size(); ++i) {
        if (location == start) {
            return i;
        }
        if (location < start + fRuns[i].length) {
            CFIndex head = location - start;
            // Both halves keep the dictionary, so the tail takes its own reference. For example,
            // splitting a run of 5 at 3 leaves lengths 3 and 2 and answers index 1.
            Run tail{fRuns[i].length - head, static_cast<CFDictionaryRef>(CFRetain(fRuns[i].attributes))};
            fRuns[i].length = head;
            fRuns.insert(fRuns.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
            return i + 1;
        }
        start += fRuns[i].length;
    }
    return fRuns.size();
}

void AttributeRuns::replace(CFRange range, CFIndex length, CFDictionaryRef attributes)
{
    size_t first = splitAt(range.location);
    // The second split cannot move the runs before `first`, because its location is never smaller.
    // With a zero length it answers `first` again, so nothing is erased.
    size_t end = splitAt(range.location + range.length);
    for (size_t i = first; i < end; ++i) {
        CFRelease(fRuns[i].attributes);
    }
    fRuns.erase(fRuns.begin() + static_cast<std::ptrdiff_t>(first),
                fRuns.begin() + static_cast<std::ptrdiff_t>(end));
    if (length > 0) {
        fRuns.insert(fRuns.begin() + static_cast<std::ptrdiff_t>(first),
                     Run{length, static_cast<CFDictionaryRef>(CFRetain(attributes))});
    }
    coalesce();
}

void AttributeRuns::coalesce()
{
    std::vector<Run> merged;
    for (const Run& run : fRuns) {
        if (!merged.empty() && CFEqual(merged.back().attributes, run.attributes)) {
            merged.back().length += run.length;
            // CFEqual compares contents, so two equal dictionaries that are distinct objects still
            // merge. The earlier run keeps its dictionary.
            CFRelease(run.attributes);
        } else {
            merged.push_back(run);
        }
    }
    fRuns.swap(merged);
}

} // namespace CFPlatform
