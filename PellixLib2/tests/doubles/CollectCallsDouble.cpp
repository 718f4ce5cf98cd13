// The record of collecting calls made with a layer collector.

#include "CollectCallsDouble.h"

#include "UI/Region.h"

#include <map>
#include <mutex>

namespace PaneDoubles {

namespace {

// Guards gCalls, which recordCollectCall and takeCollectCalls both read and change.
std::mutex gCallsLock;
// Keyed by the collector's address. An entry lives from the collector's first recorded call until
// takeCollectCalls removes it, so a later collector at the same address inherits any calls that
// were never taken.
std::map<const Pellix::LayerCollector*, std::vector<CollectCall>> gCalls;

} // namespace

void recordCollectCall(const Pellix::LayerCollector& collector, CollectCall call)
{
    std::lock_guard lock(gCallsLock);
    gCalls[&collector].push_back(std::move(call));
}

std::vector<CollectCall> takeCollectCalls(const Pellix::LayerCollector& collector)
{
    std::lock_guard lock(gCallsLock);
    auto entry = gCalls.find(&collector);
    if (entry == gCalls.end()) {
        return {};
    }
    // The calls are moved out and the entry erased, so a second take with no new calls returns
    // empty, as does a collector that never recorded.
    std::vector<CollectCall> calls = std::move(entry->second);
    gCalls.erase(entry);
    return calls;
}

} // namespace PaneDoubles
