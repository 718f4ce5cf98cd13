/*
 * Keeps the failures a test asks for in one process-wide Injection that is never destroyed. Every
 * getter and setter locks its mutex. The creation failure works as a countdown that one creation
 * consumes. The hidden libraries and functions are name sets, shared through member pointers by
 * isMember and setMember.
 */
#include "FailureInjection.h"

#include <mutex>
#include <set>

namespace MetalPlatform::FailureInjection {
namespace {

struct Injection
{
    std::mutex mutex;
    // 0 turns creation failures off; otherwise, the number of creations left before the one that
    // fails.
    unsigned long creationsUntilFailure = 0;
    bool pipelineFails = false;
    std::set<std::string> hiddenLibraries;
    std::set<std::string> hiddenFunctions;
    bool traceDocumentsUnsupported = false;
};

Injection& injection()
{
    static Injection* const shared = new Injection;
    return *shared;
}

// The member pointer picks which of the two name sets to use.
bool isMember(std::set<std::string> Injection::*set, const std::string& name)
{
    Injection& state = injection();
    std::lock_guard lock(state.mutex);
    return (state.*set).contains(name);
}

// Inserting a name already present, or erasing an absent one, leaves the set unchanged.
void setMember(std::set<std::string> Injection::*set, const std::string& name, bool member)
{
    Injection& state = injection();
    std::lock_guard lock(state.mutex);
    if (member) {
        (state.*set).insert(name);
    } else {
        (state.*set).erase(name);
    }
}

} // namespace

bool creationFails()
{
    Injection& state = injection();
    std::lock_guard lock(state.mutex);
    // Example: after failNthCreation(3), calls return false (2 left), false (1 left), then true (0
    // left). After that the counter stays 0, so exactly one creation fails.
    if (state.creationsUntilFailure == 0) {
        return false;
    }
    return --state.creationsUntilFailure == 0;
}

void failNthCreation(unsigned long n)
{
    Injection& state = injection();
    std::lock_guard lock(state.mutex);
    // Replaces any countdown already running.
    state.creationsUntilFailure = n;
}

bool pipelineCreationFails()
{
    Injection& state = injection();
    std::lock_guard lock(state.mutex);
    return state.pipelineFails;
}

void setPipelineCreationFails(bool fails)
{
    Injection& state = injection();
    std::lock_guard lock(state.mutex);
    state.pipelineFails = fails;
}

bool libraryHidden(const std::string& bundleIdentifier)
{
    return isMember(&Injection::hiddenLibraries, bundleIdentifier);
}

void setLibraryHidden(const std::string& bundleIdentifier, bool hidden)
{
    setMember(&Injection::hiddenLibraries, bundleIdentifier, hidden);
}

bool functionHidden(const std::string& name)
{
    return isMember(&Injection::hiddenFunctions, name);
}

void setFunctionHidden(const std::string& name, bool hidden)
{
    setMember(&Injection::hiddenFunctions, name, hidden);
}

bool traceDocumentsUnsupported()
{
    Injection& state = injection();
    std::lock_guard lock(state.mutex);
    return state.traceDocumentsUnsupported;
}

void setTraceDocumentsUnsupported(bool unsupported)
{
    Injection& state = injection();
    std::lock_guard lock(state.mutex);
    state.traceDocumentsUnsupported = unsupported;
}

} // namespace MetalPlatform::FailureInjection
