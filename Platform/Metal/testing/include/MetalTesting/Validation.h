#pragma once

// API validation in tests: every violation is logged as "Metal validation: <rule>: <detail>" and
// counted under its rule's name. A ValidationLog collects those reported while it lives; a test
// marks the ones it provoked as expected, and whatever is left is a fault of the code under test.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace MetalTesting {

struct Violation
{
    std::string rule;
    std::string detail;
};

class ValidationLog
{
public:
    ValidationLog();
    ~ValidationLog();
    ValidationLog(const ValidationLog&) = delete;
    ValidationLog& operator=(const ValidationLog&) = delete;

    // Every violation reported since the log began, in order.
    std::vector<Violation> violations() const;
    // Marks every violation so far under the rule as expected, and answers how many there were.
    size_t expect(const std::string& rule);
    // Violations not marked as expected.
    std::vector<Violation> unexpected() const;

private:
    class Collector;
    std::unique_ptr<Collector> fCollector;
};

// Violations reported under the rule in the whole process so far.
uint64_t violationCount(const std::string& rule);

} // namespace MetalTesting
