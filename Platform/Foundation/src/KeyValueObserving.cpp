/*
 * Key-value observing for Object. addObserver makes the object's observation list on first use
 * under a global lock, then appends an entry under the list's own lock. removeObserver drops one
 * matching entry. didChangeValueForKey copies the entries for the changed key and calls each
 * observer after that lock is let go, so an observer may add or remove observers during its call.
 */
#include <Foundation/NSObject.h>

#include "KeyValueObservations.h"

#include <algorithm>

namespace NS {

const CFStringRef KeyValueChangeNewKey = CFSTR("new");

namespace {

// Guards the creation of an object's observation list, which then lives as long as the object.
std::mutex gCreationLock;

} // namespace

void Object::addObserver(Object* observer, CFStringRef keyPath, unsigned long options, void* context)
{
    detail::Observations* observations = nullptr;
    {
        // The global lock makes two racing first calls agree on one list. After that,
        // fObservations only changes when the destructor deletes it.
        std::lock_guard lock(gCreationLock);
        if (fObservations == nullptr) {
            fObservations = new detail::Observations;
        }
        observations = fObservations;
    }
    std::lock_guard lock(observations->fLock);
    observations->fList.push_back(
        detail::Observation{observer, static_cast<CFStringRef>(CFRetain(keyPath)), options, context});
}

void Object::removeObserver(Object* observer, CFStringRef keyPath)
{
    detail::Observations* observations = nullptr;
    {
        std::lock_guard lock(gCreationLock);
        observations = fObservations;
    }
    if (observations == nullptr) {
        return;
    }
    std::lock_guard lock(observations->fLock);
    // Only the first entry matching both the observer and the key path goes. An observer added
    // twice for one key must therefore be removed twice.
    auto found = std::find_if(observations->fList.begin(), observations->fList.end(), [&](const auto& entry) {
        return entry.fObserver == observer && CFEqual(entry.fKeyPath, keyPath);
    });
    if (found != observations->fList.end()) {
        CFRelease(found->fKeyPath);
        observations->fList.erase(found);
    }
}

void Object::observeValueForKeyPath(CFStringRef, Object*, CFDictionaryRef, void*) {}

void Object::didChangeValueForKey(CFStringRef key, CFTypeRef newValue)
{
    detail::Observations* observations = nullptr;
    {
        std::lock_guard lock(gCreationLock);
        observations = fObservations;
    }
    if (observations == nullptr) {
        return;
    }
    // Observers are called from a copy, without fLock held. An entry removed after the copy is
    // taken is still called this once.
    std::vector<detail::Observation> interested;
    {
        std::lock_guard lock(observations->fLock);
        for (const auto& entry : observations->fList) {
            if (CFEqual(entry.fKeyPath, key)) {
                interested.push_back(entry);
            }
        }
    }
    for (const auto& entry : interested) {
        // The dictionary stays empty unless the observer asked for KeyValueObservingOptionNew and
        // newValue is non-null. For example, options 0 always gives an empty dictionary.
        const bool withNew = (entry.fOptions & KeyValueObservingOptionNew) != 0 && newValue != nullptr;
        const void* keys[] = {KeyValueChangeNewKey};
        const void* values[] = {newValue};
        CFDictionaryRef change =
            CFDictionaryCreate(nullptr, keys, values, withNew ? 1 : 0, &kCFTypeDictionaryKeyCallBacks,
                               &kCFTypeDictionaryValueCallBacks);
        entry.fObserver->observeValueForKeyPath(key, this, change, entry.fContext);
        CFRelease(change);
    }
}

} // namespace NS
