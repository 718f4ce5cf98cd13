// The view suites' display links tick only when a test fires them, so that no tick of the real
// clock reaches a test's main loop.

#include <CoreVideoTesting/DisplayLinks.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

class ManualDisplayLinks : public testing::Environment
{
public:
    void SetUp() override { fLinks = std::make_unique<CoreVideoTesting::ManualLinks>(); }
    void TearDown() override { fLinks.reset(); }

private:
    std::unique_ptr<CoreVideoTesting::ManualLinks> fLinks;
};

const testing::Environment* const gManualDisplayLinks =
    testing::AddGlobalTestEnvironment(new ManualDisplayLinks);

} // namespace
