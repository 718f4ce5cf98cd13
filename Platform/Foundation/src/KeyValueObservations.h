/*
 * Each observed object gets one lock and a list of observer entries. Each entry holds its own
 * reference to the key path, and the destructor releases those references.
 */
#pragma once

// The observers of one object's keys.

#include <Foundation/NSObject.h>

#include <mutex>
#include <vector>

namespace NS::detail {

struct Observation
{
    Object* fObserver;
    CFStringRef fKeyPath; // retained
    unsigned long fOptions;
    void* fContext;
};

struct Observations
{
    ~Observations()
    {
        for (const auto& entry : fList) {
            CFRelease(entry.fKeyPath);
        }
    }

    std::mutex fLock;
    std::vector<Observation> fList;
};

} // namespace NS::detail
