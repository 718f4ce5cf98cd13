/*
 * Keeps weak references to every created Link, so tests can fire manual links by display without
 * keeping released links alive.
 */
#include "LinkRegistry.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace CVPlatform {
namespace {

std::mutex gLock;
std::vector<std::weak_ptr<Link>> gLinks;

} // namespace

void registerLink(const std::shared_ptr<Link>& link)
{
    std::lock_guard lock(gLock);
    // Expired entries are pruned only when a link registers, so released links stay in the list as
    // empty entries until then.
    std::erase_if(gLinks, [](const auto& entry) { return entry.expired(); });
    gLinks.push_back(link);
}

void fireManualLinks(CGDirectDisplayID display)
{
    std::vector<std::shared_ptr<Link>> links;
    {
        std::lock_guard lock(gLock);
        for (const auto& entry : gLinks) {
            if (auto link = entry.lock()) {
                links.push_back(std::move(link));
            }
        }
    }
    // Outside the lock: a callback may create, start or release links.
    for (const auto& link : links) {
        link->fireManual(display);
    }
}

} // namespace CVPlatform
