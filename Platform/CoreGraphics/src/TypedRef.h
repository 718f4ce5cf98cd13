#pragma once

// Between the framework's opaque references and the objects behind them.

#include <CFPlatform/Object.h>

namespace CGPlatform {

// The object behind a reference, or nullptr for NULL or an object of another type.
template <typename T>
T* objectOf(const void* ref)
{
    return const_cast<T*>(CFPlatform::as<T>(ref));
}

template <typename Ref, typename T>
Ref refTo(T* object)
{
    return reinterpret_cast<Ref>(static_cast<CFPlatform::Object*>(object));
}

template <typename Ref>
Ref retainRef(Ref ref)
{
    if (ref) {
        CFRetain(ref);
    }
    return ref;
}

template <typename Ref>
void releaseRef(Ref ref)
{
    if (ref) {
        CFRelease(ref);
    }
}

// A registered type whose name is given by its class.
#define CGPLATFORM_TYPE(name)                                                                                \
    static CFTypeID staticTypeID()                                                                           \
    {                                                                                                        \
        static const CFTypeID type = CFPlatform::registerType(name);                                         \
        return type;                                                                                         \
    }                                                                                                        \
    CFTypeID typeID() const override                                                                         \
    {                                                                                                        \
        return staticTypeID();                                                                               \
    }

} // namespace CGPlatform
