/*
 * Wraps each CFBundle in exactly one Bundle, kept in a process-wide table, so repeated lookups
 * return the same pointer. The accessors pass through to CFBundle.
 */
#include <Foundation/NSBundle.h>

#include <map>
#include <mutex>

namespace NS {

Bundle* Bundle::forBundle(CFBundleRef bundle)
{
    if (!bundle) {
        return nullptr;
    }
    // CFBundle keeps its bundles for the life of the process; so does this table, with one reference.
    static std::mutex sLock;
    static auto* sBundles = new std::map<CFBundleRef, Bundle*>;
    std::lock_guard lock(sLock);
    // operator[] inserts a null slot for an unseen bundle and the next line fills it, so lookup
    // and creation happen in one hold of sLock.
    Bundle*& found = (*sBundles)[bundle];
    if (!found) {
        found = new Bundle(bundle);
    }
    return found;
}

Bundle* Bundle::mainBundle()
{
    return forBundle(CFBundleGetMainBundle());
}

Bundle* Bundle::bundleWithIdentifier(String identifier)
{
    return forBundle(CFBundleGetBundleWithIdentifier(identifier));
}

String Bundle::bundleIdentifier() const
{
    return CFBundleGetIdentifier(fBundle);
}

String Bundle::resourcePath() const
{
    CFURLRef relative = CFBundleCopyResourcesDirectoryURL(fBundle);
    if (!relative) {
        return nullptr;
    }
    CFURLRef absolute = CFURLCopyAbsoluteURL(relative);
    CFRelease(relative);
    // The caller owns the returned path.
    String path = CFURLCopyFileSystemPath(absolute, kCFURLPOSIXPathStyle);
    CFRelease(absolute);
    return path;
}

} // namespace NS
