// A driver's teardown may still be ending on its threads while the process exits: the kernel's
// registries keep serving calls made after the exit has run the destructors of statics.

#include <IOKit/IOService.h>
#include <libkern/c++/OSIterator.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class KernelIOKitExitService : public IOService
{
    OSDeclareDefaultStructors(KernelIOKitExitService)
};

OSDefineMetaClassAndStructors(KernelIOKitExitService, IOService)

    constexpr int kPublishedBeforeExit = 3;

KernelIOKitExitService* PublishService()
{
    auto* service = new KernelIOKitExitService;
    if (!service->init()) {
        std::_Exit(2);
    }
    service->registerService();
    return service;
}

int PublishedServices()
{
    OSDictionary* matching = IOService::serviceMatching("KernelIOKitExitService");
    OSIterator* services = IOService::getMatchingServices(matching);
    matching->release();
    int count = 0;
    while (services->getNextObject() != nullptr) {
        ++count;
    }
    services->release();
    return count;
}

// Runs after the destructors of every static made once it was armed, as a driver thread that is
// still ending its teardown would: it publishes a service, then terminates it, and counts.
void PublishAndTerminateDuringTheExit()
{
    KernelIOKitExitService* late = PublishService();
    const int published = PublishedServices();
    late->terminate();
    late->release();
    const int afterTermination = PublishedServices();
    std::_Exit(published == kPublishedBeforeExit + 1 && afterTermination == kPublishedBeforeExit ? 0 : 1);
}

// In a process of its own, where nothing was published before the exit handler was armed.
void PublishThenExit()
{
    std::atexit(PublishAndTerminateDuringTheExit);
    for (int index = 0; index < kPublishedBeforeExit; ++index) {
        PublishService();
    }
    std::exit(3);
}

TEST(KernelIOKitExitTests, ServicesPublishAndTerminateWhileTheProcessExits)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(PublishThenExit(), testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace
