/*
 * Keeps two process-wide tables under one mutex. One is a set of selector names; the address of
 * each set element is the selector's identity, since std::set elements never move. The other maps
 * class names to factories.
 */
#include <Foundation/NSObjCRuntime.h>

#include <map>
#include <mutex>
#include <set>

namespace NS {

namespace {

std::mutex gLock;

std::set<std::string>& selectorNames()
{
    static auto* names = new std::set<std::string>;
    return *names;
}

std::map<std::string, ClassFactory>& classes()
{
    static auto* registered = new std::map<std::string, ClassFactory>;
    return *registered;
}

} // namespace

SEL selectorFromString(const char* name)
{
    std::lock_guard lock(gLock);
    // insert returns the existing element for a name seen before, so equal names give equal
    // selectors.
    return SEL(&*selectorNames().insert(name).first);
}

void registerClass(const char* name, ClassFactory factory)
{
    std::lock_guard lock(gLock);
    classes()[name] = factory;
}

Object* createInstanceOfClassNamed(const char* name)
{
    ClassFactory factory = nullptr;
    {
        std::lock_guard lock(gLock);
        auto found = classes().find(name);
        factory = found != classes().end() ? found->second : nullptr;
    }
    // The factory runs after the lock is let go, so it may itself register classes or make
    // selectors.
    return factory != nullptr ? factory() : nullptr;
}

} // namespace NS
