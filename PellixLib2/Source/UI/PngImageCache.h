#pragma once

// The process-wide cache of PNG resources by name. Entries are never removed. Panes drawn on the
// drawing threads look images up too, so lookups and loads hold the cache's lock: a name is loaded
// once however many threads ask for it at the same time.

#include "PngImageMac.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Pellix {

class PngImageCache
{
public:
    virtual ~PngImageCache() = default;

    // The image loaded earlier under the same name text, else a newly loaded one.
    std::shared_ptr<PngImageMac> GetPngImage(const char* name);

private:
    // Keyed by the text, not the address: a name in a reused buffer must not find another name's image.
    std::map<std::string, std::shared_ptr<PngImageMac>> fImages;
    std::mutex fMutex;
};

} // namespace Pellix
