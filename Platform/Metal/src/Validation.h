#pragma once

// API validation: a misuse of the interfaces is logged ("Metal validation: <rule>: <detail>") and
// counted under its rule's name, and the offending call is ignored or its command skipped.

#include <cstdint>
#include <functional>
#include <string>

namespace MetalPlatform {

// Rule names, as logged.
namespace Rule {
inline constexpr const char* pipelineFormats = "pipelineFormats";
inline constexpr const char* usage = "usage";
inline constexpr const char* framebufferOnly = "framebufferOnly";
inline constexpr const char* blitBounds = "blitBounds";
inline constexpr const char* blitFormats = "blitFormats";
inline constexpr const char* encoderOpen = "encoderOpen";
inline constexpr const char* commitWithEncoderOpen = "commitWithEncoderOpen";
inline constexpr const char* handlerAfterCommit = "handlerAfterCommit";
inline constexpr const char* secondCommit = "secondCommit";
inline constexpr const char* vertexBufferBounds = "vertexBufferBounds";
inline constexpr const char* vertexBytesLength = "vertexBytesLength";
inline constexpr const char* alignment = "alignment";
inline constexpr const char* storageMode = "storageMode";
inline constexpr const char* argumentSlot = "argumentSlot";
inline constexpr const char* staleHandle = "staleHandle";
inline constexpr const char* missingUseResource = "missingUseResource";
inline constexpr const char* missingPipeline = "missingPipeline";
inline constexpr const char* encoderEnded = "encoderEnded";
inline constexpr const char* waitBeforeCommit = "waitBeforeCommit";
inline constexpr const char* primitiveType = "primitiveType";
} // namespace Rule

struct Violation
{
    std::string rule;
    std::string detail;
};

void reportViolation(const char* rule, const std::string& detail);
// Violations reported so far under the rule, in the whole process.
uint64_t violationCount(const std::string& rule);

// While registered, an observer is called for every violation, on the reporting thread.
class ViolationObserver
{
public:
    explicit ViolationObserver(std::function<void(const Violation&)> observe);
    ~ViolationObserver();
    ViolationObserver(const ViolationObserver&) = delete;
    ViolationObserver& operator=(const ViolationObserver&) = delete;

    void observe(const Violation& violation) const { fObserve(violation); }

private:
    std::function<void(const Violation&)> fObserve;
};

} // namespace MetalPlatform
