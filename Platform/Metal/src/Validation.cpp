/*
 * Records API validation violations for the whole process. reportViolation logs a violation, bumps
 * its rule's count and hands it to each registered observer. violationCount reads the counts, and
 * a ViolationObserver adds itself to the list on construction and removes itself on destruction.
 * All of this goes through one mutex in a shared state that is never freed.
 */
#include "Validation.h"

#include <Foundation/NSLog.h>

#include <map>
#include <mutex>
#include <vector>

namespace MetalPlatform {
namespace {

struct ValidationState
{
    std::mutex mutex;
    std::map<std::string, uint64_t> counts;
    std::vector<const ViolationObserver*> observers;
};

ValidationState& state()
{
    // Kept for the life of the process: the executor may report while statics are destroyed.
    static ValidationState* const shared = new ValidationState;
    return *shared;
}

} // namespace

void reportViolation(const char* rule, const std::string& detail)
{
    NSLog(CFSTR("Metal validation: %s: %s"), rule, detail.c_str());
    ValidationState& validation = state();
    std::lock_guard lock(validation.mutex);
    // operator[] starts a rule at zero the first time it is reported.
    ++validation.counts[rule];
    const Violation violation{rule, detail};
    // Observers are called with the non-recursive mutex held, so a callback must not report,
    // count, register or unregister.
    for (const ViolationObserver* observer : validation.observers) {
        observer->observe(violation);
    }
}

uint64_t violationCount(const std::string& rule)
{
    ValidationState& validation = state();
    std::lock_guard lock(validation.mutex);
    const auto found = validation.counts.find(rule);
    // A rule never reported answers 0.
    return found == validation.counts.end() ? 0 : found->second;
}

ViolationObserver::ViolationObserver(std::function<void(const Violation&)> observe)
    : fObserve(std::move(observe))
{
    ValidationState& validation = state();
    std::lock_guard lock(validation.mutex);
    validation.observers.push_back(this);
}

ViolationObserver::~ViolationObserver()
{
    ValidationState& validation = state();
    std::lock_guard lock(validation.mutex);
    std::erase(validation.observers, this);
}

} // namespace MetalPlatform
