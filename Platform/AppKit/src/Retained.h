#pragma once

// Holding CoreFoundation values and framework objects: a retained copy, and replacing a held one.

#include <CoreFoundation/CoreFoundation.h>

#include <type_traits>

namespace AppKit {

template <typename Ref>
Ref retained(Ref value)
{
    return value != nullptr ? static_cast<Ref>(CFRetain(value)) : nullptr;
}

template <typename Ref>
void replaceRetained(Ref& held, std::type_identity_t<Ref> value)
{
    Ref old = held;
    held = retained(value);
    if (old != nullptr) {
        CFRelease(old);
    }
}

// For framework objects (anything with retain and release).
template <typename Object>
void replaceHeld(Object*& held, Object* value)
{
    if (value != nullptr) {
        value->retain();
    }
    Object* old = held;
    held = value;
    if (old != nullptr) {
        old->release();
    }
}

} // namespace AppKit
