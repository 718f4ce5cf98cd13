// The backing-properties value: its defaults, ordering, description, the references it holds, and
// what a view on a 2x screen answers.

#include "RecordingView.h"
#include "ViewWindow.h"

#include "UI/Metal/MetalUtils.h"
#include "UI/PlatformViewBackingProperties.h"

#include <CoreFoundation/CFBase.h>
#include <Metal/MTLDevice.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

namespace {

using Pellix::PlatformViewBackingProperties;
using Impl = PlatformViewBackingProperties::Impl;

// Each default value makes its own colour space, yet two defaults compare equal, because equality
// does not look at which colour space a value holds.
TEST(BackingPropertiesTest, DefaultsWithTheSameDeviceAreEqualDespiteTheirOwnColourSpaces)
{
    const PlatformViewBackingProperties a;
    const PlatformViewBackingProperties b;

    ASSERT_NE(a.impl()->colorSpace, nullptr);
    EXPECT_NE(a.impl()->colorSpace, b.impl()->colorSpace);
    // A default value takes the device that demandMetalDevice returns.
    EXPECT_EQ(a.impl()->device, Pellix::MetalUtils::demandMetalDevice());
    EXPECT_EQ(a.impl()->scale, 1.0);
    EXPECT_FALSE(a.impl()->isFlipped);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_FALSE(a < b);
}

// A pair of raw Impl values in which less must order before more; name labels failures.
struct OrderCase
{
    const char* name;
    Impl less;
    Impl more;
};

TEST(BackingPropertiesTest, OrderTable)
{
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGColorSpaceRef other = CGColorSpaceCreateDeviceRGB();
    // Made-up addresses that are only compared inside raw Impl values and are never wrapped in a
    // value.
    auto* lowDevice = reinterpret_cast<MTL::Device*>(0x1000);
    auto* highDevice = reinterpret_cast<MTL::Device*>(0x2000);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The rows fix the comparison order: device address, then scale, then whether a colour space
    // is present, then flipped. In the presence row, the side without a colour space is less even
    // though it is flipped, so presence outranks flipping.
    const std::vector<OrderCase> cases = {
        {"the device by address decides first",
         {lowDevice, 2.0, space, true},
         {highDevice, 1.0, nullptr, false}},
        {"then the scale", {nullptr, 1.0, space, true}, {nullptr, 2.0, nullptr, false}},
        {"a NaN scale is less than a number", {nullptr, nan, space, true}, {nullptr, 1.0, nullptr, false}},
        {"then having a colour space at all", {nullptr, 1.0, nullptr, true}, {nullptr, 1.0, space, false}},
        {"then flipping, unflipped first", {nullptr, 1.0, space, false}, {nullptr, 1.0, other, true}},
    };
    for (const OrderCase& test : cases) {
        // First compares the raw Impl values directly.
        EXPECT_TRUE(test.less < test.more) << test.name;
        EXPECT_FALSE(test.more < test.less) << test.name;
        EXPECT_FALSE(test.less == test.more) << test.name;
        if (test.less.device || test.more.device) {
            continue; // values retain their devices: only real ones
        }
        // Wrapping the Impl values checks that the wrapper's operators give the same order as the
        // raw comparison.
        const PlatformViewBackingProperties less(test.less);
        const PlatformViewBackingProperties more(test.more);
        EXPECT_TRUE(less < more) << test.name;
        EXPECT_FALSE(more < less) << test.name;
        EXPECT_TRUE(less != more) << test.name;
        EXPECT_FALSE(less == more) << test.name;
    }
    const PlatformViewBackingProperties one(Impl{nullptr, 1.0, space, false});
    const PlatformViewBackingProperties another(Impl{nullptr, 1.0, other, false});
    EXPECT_TRUE(one == another) << "which colour space does not count";
    // one and another still hold their own references here, so these releases drop only the test's
    // references.
    CGColorSpaceRelease(other);
    CGColorSpaceRelease(space);
}

TEST(BackingPropertiesTest, Descriptions)
{
    // The scale is printed in its shortest form (2, 1.5) and isFlipped as 0 or 1.
    EXPECT_EQ(PlatformViewBackingProperties(Impl{nullptr, 2.0, nullptr, false}).getDescription(),
              "(scale: 2, isFlipped: 0)");
    EXPECT_EQ(PlatformViewBackingProperties(Impl{nullptr, 1.5, nullptr, true}).getDescription(),
              "(scale: 1.5, isFlipped: 1)");
}

TEST(BackingPropertiesTest, MovedFromValueEqualsEveryValue)
{
    // After the move, the value has a null impl and describes itself as "(null)". It compares
    // equal to every value and is less than none, in both directions.
    PlatformViewBackingProperties moved(Impl{nullptr, 3.0, nullptr, true});
    const PlatformViewBackingProperties taker(std::move(moved));
    const PlatformViewBackingProperties other(Impl{nullptr, 1.0, nullptr, false});

    EXPECT_EQ(moved.impl(), nullptr);
    EXPECT_EQ(moved.getDescription(), "(null)");
    EXPECT_EQ(taker.getDescription(), "(scale: 3, isFlipped: 1)");
    for (const PlatformViewBackingProperties* value : {&taker, &other}) {
        EXPECT_TRUE(moved == *value);
        EXPECT_TRUE(*value == moved);
        EXPECT_FALSE(moved != *value);
        EXPECT_FALSE(moved < *value);
        EXPECT_FALSE(*value < moved);
    }
    // Copying a moved-from value gives another null impl.
    const PlatformViewBackingProperties copyOfMoved(moved);
    EXPECT_EQ(copyOfMoved.impl(), nullptr);
}

TEST(BackingPropertiesTest, CopiesMovesAndDestructionBalanceTheReferences)
{
    MTL::Device* device = Pellix::MetalUtils::demandMetalDevice();
    ASSERT_NE(device, nullptr);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    // Retain counts taken before any wrapping, so every step can be checked against them.
    const unsigned long devices = device->retainCount();
    const CFIndex spaces = CFGetRetainCount(space);
    {
        // Wrapping an Impl retains its device and its colour space once each.
        PlatformViewBackingProperties value(Impl{device, 2.0, space, true});
        EXPECT_EQ(device->retainCount(), devices + 1);
        EXPECT_EQ(CFGetRetainCount(space), spaces + 1);

        PlatformViewBackingProperties copy(value);
        PlatformViewBackingProperties assigned;
        assigned = copy;
        // Self-assignment must leave the reference count unchanged.
        assigned = assigned;
        PlatformViewBackingProperties moved(std::move(copy));
        PlatformViewBackingProperties moveAssigned;
        moveAssigned = std::move(moved);
        // value, assigned and moveAssigned each hold a reference. copy's reference passed to moved
        // and then to moveAssigned, so the total is three more than the starting count.
        EXPECT_EQ(CFGetRetainCount(space), spaces + 3);
        EXPECT_TRUE(moveAssigned == value);
    }
    // Once all the values are gone, both counts are back to where they started.
    EXPECT_EQ(device->retainCount(), devices);
    EXPECT_EQ(CFGetRetainCount(space), spaces);
    CGColorSpaceRelease(space);
}

TEST(BackingPropertiesTest, ViewOnTheRetinaScreenAnswersItsLayersProperties)
{
    ViewTesting::RecordingView view;
    // A 100 x 50 view on a 2x screen.
    ViewTesting::ViewWindow window(view, ViewTesting::onRetinaScreen(100, 50));
    CA::MetalLayer* layer = view.getHostView()->metalLayer();
    ASSERT_NE(layer, nullptr);

    const PlatformViewBackingProperties properties = view.getBackingProperties();

    // Each field of the view's properties comes from its Metal layer.
    EXPECT_EQ(properties.impl()->device, layer->device());
    EXPECT_EQ(properties.impl()->scale, 2.0);
    EXPECT_EQ(properties.impl()->colorSpace, layer->colorspace());
    EXPECT_EQ(properties.impl()->isFlipped, layer->contentsAreFlipped());
    EXPECT_EQ(view.getBackingScale(), 2.0);
    // The free function answers the same as the view's own method.
    const PlatformViewBackingProperties free = Pellix::getBackingProperties(&view);
    EXPECT_EQ(free.impl()->device, properties.impl()->device);
    EXPECT_EQ(free.impl()->colorSpace, properties.impl()->colorSpace);
    EXPECT_EQ(free.getDescription(), properties.getDescription());
    // A null view gets the default properties: scale 1, unflipped.
    EXPECT_EQ(Pellix::getBackingProperties(nullptr).getDescription(), "(scale: 1, isFlipped: 0)");
}

} // namespace
