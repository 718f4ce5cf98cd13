/*
 * DrawResolver takes a snapshot of the views of the textures made resident for a draw, keyed by
 * handle. resolve checks the slot first and then looks up the handle. On a miss it reports
 * missingUseResource when the handle belongs to a live texture and staleHandle when it does not.
 * Reports are deduplicated per resolver by rule and detail, under a mutex, because resolve is
 * const.
 */
#include "HandleResolver.h"

#include "Validation.h"

namespace MetalPlatform {

DrawResolver::DrawResolver(const std::map<uint64_t, Retained<SoftwareTexture>>& resident,
                           unsigned declaredSlots)
    : fDeclaredSlots(declaredSlots)
{
    for (const auto& [handle, texture] : resident) {
        // The views are taken at construction; later changes to the resident map do not reach this
        // resolver.
        fViews.emplace(handle, texture->view());
    }
}

const TextureView* DrawResolver::resolve(uint64_t handle, unsigned slot) const
{
    // Checked before the lookup: with 4 declared slots, slot 4 is reported even if its handle is
    // resident.
    if (slot >= fDeclaredSlots) {
        reportOnce(Rule::argumentSlot, "argument buffer slot " + std::to_string(slot) + " beyond the " +
                                           std::to_string(fDeclaredSlots) + " the function declares");
        return nullptr;
    }
    const auto found = fViews.find(handle);
    if (found != fViews.end()) {
        return &found->second;
    }
    if (SoftwareTexture::handleAlive(handle)) {
        reportOnce(Rule::missingUseResource,
                   "texture handle " + std::to_string(handle) + " sampled without useResource");
    } else {
        reportOnce(Rule::staleHandle, "texture handle " + std::to_string(handle) + " of no live texture");
    }
    return nullptr;
}

void DrawResolver::reportOnce(const char* rule, const std::string& detail) const
{
    {
        std::lock_guard lock(fMutex);
        // The key joins the rule and the detail; insert returns false in second when the same
        // report was already made.
        if (!fReported.insert(std::string(rule) + detail).second) {
            return;
        }
    }
    // Reported outside the lock.
    reportViolation(rule, detail);
}

} // namespace MetalPlatform
