#pragma once

// Resolves the texture handles a draw's fragment function reads from its argument buffer, with the
// argument-buffer rules: a slot beyond the function's declared count, a stale handle and a texture
// not made resident with useResource are each reported once per draw and resolve to null.

#include "Retained.h"
#include "Texture.h"

#include <Metal/platform/Shading.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace MetalPlatform {

class DrawResolver final : public HandleResolver
{
public:
    DrawResolver(const std::map<uint64_t, Retained<SoftwareTexture>>& resident, unsigned declaredSlots);

    const TextureView* resolve(uint64_t handle, unsigned slot) const override;

private:
    void reportOnce(const char* rule, const std::string& detail) const;

    std::map<uint64_t, TextureView> fViews;
    unsigned fDeclaredSlots;
    mutable std::mutex fMutex;
    mutable std::set<std::string> fReported;
};

} // namespace MetalPlatform
