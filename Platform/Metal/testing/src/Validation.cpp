/*
 * Collects violations for tests. A ValidationLog owns a Collector whose ViolationObserver appends
 * each reported violation, flagged as not expected, to a mutex-guarded list. expect flags and
 * counts one rule's entries, and the accessors filter the list.
 */
#include <MetalTesting/Validation.h>

#include "Validation.h"

#include <mutex>

namespace MetalTesting {

class ValidationLog::Collector
{
public:
    Collector()
        : fObserver([this](const MetalPlatform::Violation& violation) {
              std::lock_guard lock(fMutex);
              fViolations.push_back({Violation{violation.rule, violation.detail}, false});
          })
    {}

    std::vector<Violation> select(bool onlyUnexpected) const
    {
        std::lock_guard lock(fMutex);
        std::vector<Violation> result;
        for (const auto& [violation, expected] : fViolations) {
            if (!onlyUnexpected || !expected) {
                result.push_back(violation);
            }
        }
        return result;
    }

    size_t expect(const std::string& rule)
    {
        std::lock_guard lock(fMutex);
        size_t count = 0;
        for (auto& [violation, expected] : fViolations) {
            if (violation.rule == rule) {
                // Entries already marked are counted again, so a second expect on a rule returns
                // the running total, not only the new ones.
                expected = true;
                ++count;
            }
        }
        return count;
    }

private:
    mutable std::mutex fMutex;
    std::vector<std::pair<Violation, bool>> fViolations;
    // Last: it stops reporting into the members before they go.
    MetalPlatform::ViolationObserver fObserver;
};

ValidationLog::ValidationLog() : fCollector(std::make_unique<Collector>()) {}

ValidationLog::~ValidationLog() = default;

std::vector<Violation> ValidationLog::violations() const
{
    return fCollector->select(false);
}

size_t ValidationLog::expect(const std::string& rule)
{
    return fCollector->expect(rule);
}

std::vector<Violation> ValidationLog::unexpected() const
{
    return fCollector->select(true);
}

// The process-wide count includes violations reported before any log existed.
uint64_t violationCount(const std::string& rule)
{
    return MetalPlatform::violationCount(rule);
}

} // namespace MetalTesting
