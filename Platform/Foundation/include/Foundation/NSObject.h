#pragma once

// The root of the Foundation and AppKit classes: reference counted, created with a count of one
// and destroyed by the release that takes the count to zero, on the releasing thread.
//
// Every object can be observed by key (key-value observing): a class whose property changes calls
// didChangeValueForKey, which sends each observer of that key its observeValueForKeyPath on the
// changing thread, with a change dictionary holding the new value under KeyValueChangeNewKey when the
// observer asked for it.

#include <CoreFoundation/CoreFoundation.h>

#include <atomic>

namespace NS {

class Object;

// A method called by name: the receiver and one argument.
using Selector = void (*)(Object* target, Object* argument);

enum KeyValueObservingOptions : unsigned long
{
    KeyValueObservingOptionNew = 1,
};

// The key of the new value in a change dictionary.
extern const CFStringRef KeyValueChangeNewKey;

namespace detail {
struct Observations;
}

class Object
{
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    Object* retain();
    void release();
    unsigned long retainCount() const;
    // Released when the innermost AutoreleasePool of this thread drains (without one in scope, when
    // the thread ends).
    Object* autorelease();

    // Sends `selector` with `argument` to this object in a turn of the main run loop, which is woken
    // for it. The object and the argument are retained until it ran. With `waitUntilDone` the call
    // returns after it ran; on the main thread it then runs at once.
    void performSelectorOnMainThread(Selector selector, Object* argument, bool waitUntilDone);

    // The observer is not retained; it must be removed before it goes.
    void addObserver(Object* observer, CFStringRef keyPath, unsigned long options, void* context);
    void removeObserver(Object* observer, CFStringRef keyPath);
    // The default does nothing.
    virtual void observeValueForKeyPath(CFStringRef keyPath, Object* object, CFDictionaryRef change,
                                        void* context);

protected:
    virtual ~Object();

    // For the observed classes: `key` now holds `newValue`.
    void didChangeValueForKey(CFStringRef key, CFTypeRef newValue);

private:
    std::atomic<unsigned long> fRetainCount{1};
    // Made by the first addObserver, deleted with the object.
    detail::Observations* fObservations = nullptr;
};

// A scope: the objects autoreleased on this thread while it is the innermost pool are released
// when it ends.
class AutoreleasePool
{
public:
    AutoreleasePool();
    ~AutoreleasePool();
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;
};

} // namespace NS
