/*
 * Keeps a process-wide map, never destroyed, from bundle identifier to an immutable list of
 * function records. Both registering and looking up lock its mutex.
 */
#include <Metal/platform/Shading.h>

#include <map>
#include <mutex>

namespace MetalPlatform {
namespace {

struct Registry
{
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const std::vector<FunctionRecord>>> libraries;
};

Registry& registry()
{
    static Registry* const shared = new Registry;
    return *shared;
}

} // namespace

void registerDefaultLibrary(const std::string& bundleIdentifier, std::vector<FunctionRecord> functions)
{
    // The list is built before the lock. Registering an identifier again replaces its entry, and
    // libraries made earlier keep the old list through their own shared pointer.
    auto library = std::make_shared<const std::vector<FunctionRecord>>(std::move(functions));
    Registry& libraries = registry();
    std::lock_guard lock(libraries.mutex);
    libraries.libraries[bundleIdentifier] = std::move(library);
}

std::shared_ptr<const std::vector<FunctionRecord>>
registeredDefaultLibrary(const std::string& bundleIdentifier)
{
    Registry& libraries = registry();
    std::lock_guard lock(libraries.mutex);
    const auto found = libraries.libraries.find(bundleIdentifier);
    // Null for an identifier that was never registered.
    return found == libraries.libraries.end() ? nullptr : found->second;
}

} // namespace MetalPlatform
