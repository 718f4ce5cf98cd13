// Colours between colour spaces and the comparison of rectangles.

#include <CoreGraphics/CGColor.h>
#include <CoreGraphics/CGGeometry.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Copies the first four components, enough for the RGB-plus-alpha colours here. A null result
// gives an empty vector.
std::vector<CGFloat> componentsOf(CGColorRef color)
{
    const CGFloat* components = CGColorGetComponents(color);
    return components ? std::vector<CGFloat>(components, components + 4) : std::vector<CGFloat>{};
}

TEST(Colors, MatchingBetweenRGBSpacesKeepsTheComponents)
{
    CGColorSpaceRef device = CGColorSpaceCreateDeviceRGB();
    CGColorSpaceRef srgb = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    const CGFloat components[] = {0.25, 0.5, 0.75, 0.125};
    CGColorRef color = CGColorCreate(device, components);
    // Matching device RGB to sRGB must give a new object whose components are unchanged.
    CGColorRef copy =
        CGColorCreateCopyByMatchingToColorSpace(srgb, kCGRenderingIntentDefault, color, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, color);
    EXPECT_EQ(componentsOf(copy), (std::vector<CGFloat>{0.25, 0.5, 0.75, 0.125}));
    CGColorRelease(color);
    // The copy outlives the colour it was made from.
    EXPECT_EQ(componentsOf(copy), (std::vector<CGFloat>{0.25, 0.5, 0.75, 0.125}));
    CGColorRelease(copy);
    CGColorSpaceRelease(srgb);
    CGColorSpaceRelease(device);
}

TEST(Colors, NullColoursAndSpacesGiveNull)
{
    CGColorSpaceRef device = CGColorSpaceCreateDeviceRGB();
    const CGFloat components[] = {1, 0, 0, 1};
    CGColorRef color = CGColorCreate(device, components);
    // A null space gives null, and so does a null colour below.
    EXPECT_EQ(CGColorCreateCopyByMatchingToColorSpace(nullptr, kCGRenderingIntentDefault, color, nullptr),
              nullptr);
    EXPECT_EQ(CGColorCreateCopyByMatchingToColorSpace(device, kCGRenderingIntentDefault, nullptr, nullptr),
              nullptr);
    // Something that is not a colour is no colour.
    EXPECT_EQ(CGColorCreateCopyByMatchingToColorSpace(device, kCGRenderingIntentDefault,
                                                      reinterpret_cast<CGColorRef>(device), nullptr),
              nullptr);
    // Components of a null colour are null.
    EXPECT_EQ(CGColorGetComponents(nullptr), nullptr);
    // Releasing null must not fail.
    CGColorRelease(nullptr);
    CGColorRelease(color);
    CGColorSpaceRelease(device);
}

TEST(Geometry, RectanglesAreEqualWhenTheyCoverTheSameArea)
{
    struct Case
    {
        CGRect a;
        CGRect b;
        bool equal;
    };
    // In order: identical rectangles; the same area given from the opposite corner with negative
    // sizes; a different height; a different x; two zero rectangles; null equal to null but not to
    // zero; NaN never equal, even to itself.
    const Case cases[] = {
        {CGRectMake(1, 2, 3, 4), CGRectMake(1, 2, 3, 4), true},
        {CGRectMake(1, 2, 3, 4), CGRectMake(4, 6, -3, -4), true},
        {CGRectMake(1, 2, 3, 4), CGRectMake(1, 2, 3, 5), false},
        {CGRectMake(1, 2, 3, 4), CGRectMake(0, 2, 3, 4), false},
        {CGRectZero, CGRectMake(0, 0, 0, 0), true},
        {CGRectNull, CGRectNull, true},
        {CGRectNull, CGRectZero, false},
        {CGRectMake(NAN, 0, 1, 1), CGRectMake(NAN, 0, 1, 1), false},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(CGRectEqualToRect(test.a, test.b), test.equal)
            << test.a.origin.x << ' ' << test.a.origin.y << ' ' << test.a.size.width << ' '
            << test.a.size.height;
        // Each case is checked in both orders, so equality must be symmetric.
        EXPECT_EQ(CGRectEqualToRect(test.b, test.a), test.equal);
    }
}

} // namespace
