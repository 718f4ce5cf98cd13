#pragma once

// The process-wide cache of PNG resources by name. Entries are never removed. It has no lock:
// images are loaded on the main thread.

#include "PngImageMac.h"

#include <map>
#include <memory>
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
};

} // namespace Pellix
