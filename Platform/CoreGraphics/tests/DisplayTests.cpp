/*
 * Checks the platform display list: the default pair of displays, replacing the list through the
 * testing hooks, refusal of lists that break its rules, and the per-display colour space and Metal
 * device queries. The Displays fixture restores the default list after every test, so a list set
 * by one test never reaches the next. fieldsOf flattens a display into a tuple, so one EXPECT_EQ
 * compares every field and prints them all on a mismatch.
 */
#include <CGPlatform/Displays.h>
#include <CoreGraphics/CGDirectDisplayMetal.h>
#include <CoreGraphicsTesting/Displays.h>
#include <MetalTesting/SystemDevice.h>

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <vector>

namespace {

// The tuple order is id, origin x and y, width, height, scale, refresh period, time scale and the
// Metal flag; expected tuples must follow the same order and types, which is why the period is
// written as int64_t.
auto fieldsOf(const CGPlatform::Display& display)
{
    return std::make_tuple(display.id, display.bounds.origin.x, display.bounds.origin.y,
                           display.bounds.size.width, display.bounds.size.height, display.scale,
                           display.refreshPeriod, display.refreshTimeScale, display.hasMetalDevice);
}

class Displays : public testing::Test
{
protected:
    // Runs even after tests that call setDisplays or die in a child process, so later tests always
    // start from the default pair.
    void TearDown() override { CoreGraphicsTesting::resetDisplays(); }
};

TEST_F(Displays, TheMainDisplayAndASharperOneToItsRight)
{
    const auto displays = CGPlatform::displays();
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(fieldsOf(displays[0]),
              std::make_tuple(1u, 0.0, 0.0, 1920.0, 1080.0, 1.0, int64_t{10}, 600, true));
    // The second display starts at x 1920, the right edge of the first, and has twice its scale.
    EXPECT_EQ(fieldsOf(displays[1]),
              std::make_tuple(2u, 1920.0, 0.0, 1280.0, 800.0, 2.0, int64_t{10}, 600, true));
    EXPECT_EQ(CGMainDisplayID(), 1u);
}

TEST_F(Displays, AReplacedListAnswersEveryQueryUntilItIsReset)
{
    CGPlatform::Display only;
    only.id = 7;
    only.bounds = CGRectMake(0, 0, 800, 600);
    only.scale = 1.5;
    only.refreshPeriod = 1;
    only.refreshTimeScale = 1000;
    only.hasMetalDevice = false;
    // The new list replaces the default one entirely, so ids 1 and 2 stop answering below.
    CoreGraphicsTesting::setDisplays({only});

    EXPECT_EQ(CGMainDisplayID(), 7u);
    ASSERT_TRUE(CGPlatform::displayWithID(7));
    EXPECT_EQ(fieldsOf(*CGPlatform::displayWithID(7)), fieldsOf(only));
    // An unknown id gives an empty result from every lookup, and null from the copying functions
    // rather than a fallback display.
    EXPECT_FALSE(CGPlatform::displayWithID(1));
    EXPECT_EQ(CGDisplayCopyColorSpace(1), nullptr);
    EXPECT_EQ(CGDirectDisplayCopyCurrentMetalDevice(1), nullptr);

    CoreGraphicsTesting::resetDisplays();
    EXPECT_EQ(CGMainDisplayID(), 1u);
    EXPECT_EQ(CGPlatform::displays().size(), 2u);
}

TEST_F(Displays, WithoutDisplaysThereIsNoMainDisplay)
{
    CoreGraphicsTesting::setDisplays({});
    EXPECT_EQ(CGMainDisplayID(), kCGNullDirectDisplay);
    EXPECT_TRUE(CGPlatform::displays().empty());
}

TEST_F(Displays, ListsThatNoDisplayCouldHaveAreRefused)
{
    // Each case names the broken rule, changes one field of a fresh default list, and gives the
    // text the death message must contain.
    struct Case
    {
        const char* what;
        std::function<void(std::vector<CGPlatform::Display>&)> spoil;
        const char* message;
    };
    const Case cases[] = {
        {"a duplicate id", [](auto& displays) { displays[1].id = displays[0].id; }, "unique"},
        {"a null id", [](auto& displays) { displays[1].id = kCGNullDirectDisplay; }, "not null"},
        {"a zero refresh period", [](auto& displays) { displays[0].refreshPeriod = 0; }, "positive"},
        {"a negative time scale", [](auto& displays) { displays[1].refreshTimeScale = -600; }, "positive"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps every earlier change out, so each death is caused by
        // one broken rule only.
        auto displays = CoreGraphicsTesting::defaultDisplays();
        c.spoil(displays);
        // EXPECT_DEATH runs the call in a child process and matches the message against what it
        // writes to stderr.
        EXPECT_DEATH(CoreGraphicsTesting::setDisplays(displays), c.message) << c.what;
    }
}

TEST_F(Displays, EachDisplayShowsSRGB)
{
    for (CGDirectDisplayID id : {1u, 2u}) {
        CGColorSpaceRef space = CGDisplayCopyColorSpace(id);
        CGColorSpaceRef sRGB = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
        ASSERT_NE(space, nullptr) << id;
        // Only the types are compared: the display's colour space must be a colour space object,
        // not necessarily the very object the name gives.
        EXPECT_EQ(CFGetTypeID(space), CFGetTypeID(sRGB));
        EXPECT_EQ(CFGetRetainCount(space), 1) << "a new reference for the caller";
        CGColorSpaceRelease(sRGB);
        CGColorSpaceRelease(space);
    }
    EXPECT_EQ(CGDisplayCopyColorSpace(3), nullptr);
}

TEST_F(Displays, TheSystemDeviceDrivesEveryDisplay)
{
    MTL::Device* system = MTLCreateSystemDefaultDevice();
    ASSERT_NE(system, nullptr);
    // The baseline lets each copy be checked for adding exactly one retain, and the releases for
    // taking it back.
    const unsigned long held = system->retainCount();
    for (CGDirectDisplayID id : {1u, 2u}) {
        MTL::Device* device = CGDirectDisplayCopyCurrentMetalDevice(id);
        EXPECT_EQ(device, system) << id;
        EXPECT_EQ(system->retainCount(), held + 1) << "retained for the caller";
        device->release();
    }
    EXPECT_EQ(CGDirectDisplayCopyCurrentMetalDevice(3), nullptr);
    auto displays = CoreGraphicsTesting::defaultDisplays();
    displays[1].hasMetalDevice = false;
    CoreGraphicsTesting::setDisplays(displays);
    EXPECT_EQ(CGDirectDisplayCopyCurrentMetalDevice(2), nullptr) << "a display without a device";
    // Back at the baseline: the null answers above retained nothing.
    EXPECT_EQ(system->retainCount(), held);
    {
        // While this guard lives there is no system device, so even a display marked with a device
        // answers null.
        MetalTesting::NoSystemDevice noDevice;
        EXPECT_EQ(CGDirectDisplayCopyCurrentMetalDevice(1), nullptr);
    }
    system->release();
}

} // namespace
