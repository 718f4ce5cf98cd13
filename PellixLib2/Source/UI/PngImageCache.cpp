/*
 * Lookup and load both run under the cache's lock, so a name's first load is recorded before any
 * other thread can look it up.
 */
#include "PngImageCache.h"

namespace Pellix {

std::shared_ptr<PngImageMac> PngImageCache::GetPngImage(const char* name)
{
    std::lock_guard held(fMutex);
    if (name) {
        const auto found = fImages.find(name);
        if (found != fImages.end()) {
            return found->second;
        }
    }
    std::shared_ptr<PngImageMac> loaded = PngImageMac::LoadNamed(name);
    fImages.emplace(name, loaded);
    return loaded;
}

} // namespace Pellix
