// The animation building blocks: the default ease curve against a solver of the test's own, the
// interpolation of a value, one-shot events on the periodic event list, and the rectangle tests.

#include "UI/BezierCurve.h"
#include "UI/Geometry.h"
#include "UI/Interpolation.h"
#include "UI/OneShotLambda.h"
#include "UI/PeriodicEventList.h"
#include "UI/TimingCurve.h"

#include <DarwinTesting/ManualClock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using Pellix::Point;
using Pellix::Rect;

namespace {

// The y of the curve where its x is `x`, the parameter found by bisection: x rises with t on the
// default curve.
double BisectedProgress(const Pellix::BezierCurve& curve, double x)
{
    // Bisection keeps `low` below the wanted x and `high` at or above it, starting from the whole
    // parameter range 0 to 1.
    double low = 0.0;
    double high = 1.0;
    // 200 halvings are far more than a double's 53-bit mantissa can resolve, so the bounds settle
    // on neighbouring doubles long before the loop ends; the extra steps cost time, not accuracy.
    for (int step = 0; step < 200; ++step) {
        const double middle = (low + high) / 2;
        (curve.evaluate(middle).x < x ? low : high) = middle;
    }
    // The y is read at the final midpoint. For x = 0 the curve's x is never below 0 for t above 0,
    // so only `high` moves, the bounds close on 0 and y comes out 0, as in the first table row.
    return curve.evaluate((low + high) / 2).y;
}

TEST(TimingCurveTest, TheDefaultCurveEasesAsItsBezierDoes)
{
    // The reference curve: the default timing curve is checked against bisection on these control
    // points, independently of how TimingCurve finds its parameter.
    const Pellix::BezierCurve bezier{{0, 0}, {0.25, 0.1}, {0.25, 1.0}, {1, 1}};
    const Pellix::TimingCurve curve = Pellix::TimingCurve::Default();
    const struct
    {
        double progress;
        double eased;
    } rows[] = {{0, 0}, {0.25, 0.40851}, {0.5, 0.80240}, {0.75, 0.96046}, {1, 1}};
    for (const auto& row : rows) {
        EXPECT_NEAR(curve.getTransformedProgress(row.progress), row.eased, 1e-5) << row.progress;
        // The 1e-9 tolerance is far tighter than the table's 1e-5, so TimingCurve's own solver
        // must match bisection, not merely round to the table's five places.
        EXPECT_NEAR(curve.getTransformedProgress(row.progress), BisectedProgress(bezier, row.progress), 1e-9)
            << row.progress;
    }
    // 1001 samples in steps of 0.001, both ends included, so a drift of the solver between the
    // table rows is caught too.
    for (int step = 0; step <= 1000; ++step) {
        const double x = step / 1000.0;
        EXPECT_NEAR(curve.getTransformedProgress(x), BisectedProgress(bezier, x), 1e-9) << x;
    }
}

TEST(TimingCurveTest, ACurveNotStartingAtZeroIsShiftedToIt)
{
    // The default control points moved 2 along x. Progress 2.5 sits at the same relative place as
    // 0.5 on the default curve, so both must give the same eased value.
    const Pellix::TimingCurve shifted({2, 0}, {2.25, 0.1}, {2.25, 1.0}, {3, 1});
    EXPECT_NEAR(shifted.getTransformedProgress(2.5),
                Pellix::TimingCurve::Default().getTransformedProgress(0.5), 1e-12);
}

TEST(InterpolationTest, StepsAlongTheProgressAndEndsExactlyOnItsEndValue)
{
    // Collects every value handed to either setter, in call order.
    std::vector<double> set;
    Pellix::Interpolation<double, Pellix::DoubleInterpolator> fade(
        1000, 0.0, 1.0, [&](const double& value) { set.push_back(value); });
    // 0.25 is recorded as 0.25, not the default curve's 0.40851, so the key-frame argument is
    // mapped linearly from start to end here, not eased again.
    fade.performKeyFrame(0.25);
    fade.performKeyFrame(0.9999999);
    // Progress just short of 1 still yields its own value; only animationDidFinish delivers
    // exactly the end value 1.0.
    fade.animationDidFinish();
    EXPECT_EQ(set, (std::vector<double>{0.25, 0.9999999, 1.0}));

    Pellix::Interpolation<double, Pellix::DoubleInterpolator> down(
        1000, 3.0, -1.0, [&](const double& value) { set.push_back(value); });
    // From 3 down to -1, halfway is 3 + 0.5 × (−1 − 3) = 1.
    down.performKeyFrame(0.5);
    EXPECT_EQ(set.back(), 1.0);
}

TEST(InterpolationTest, AnAnimationStartsWithTheDefaultCurve)
{
    Pellix::Interpolation<double, Pellix::DoubleInterpolator> fade(1000, 0.0, 1.0, [](const double&) {});
    ASSERT_NE(fade.timingCurve, nullptr);
    // 0.80240 is the default curve's value at 0.5 from the table in the first test, so the curve
    // set at construction is the default one.
    EXPECT_NEAR(fade.timingCurve->getTransformedProgress(0.5), 0.80240, 1e-5);
}

class OneShotLambdaTest : public testing::Test
{
protected:
    // The tests add their events to the list returned by Get(), not to one the fixture owns, so
    // the list is told the application is exiting after each test.
    void TearDown() override { Pellix::PeriodicEventList::ApplicationExiting(); }

    // Time moves only when a test calls advance, which keeps the 250 ms delay below deterministic.
    DarwinTesting::ManualClock fClock;
};

TEST_F(OneShotLambdaTest, ReportsItsDelayAsAFrequency)
{
    // A 250 ms delay is 1000 / 250 = 4 per second; a delay of 0 gives infinity rather than
    // failing.
    EXPECT_EQ(Pellix::OneShotLambda([] {}, 250).getFrequency(), 4.0);
    EXPECT_EQ(Pellix::OneShotLambda([] {}, 0).getFrequency(), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(Pellix::OneShotLambda([] {}, 0).isOneShot());
}

TEST_F(OneShotLambdaTest, RunsOnceAfterItsDelay)
{
    fClock.advance(1s);
    int atOnce = 0;
    int later = 0;
    Pellix::PeriodicEventList& list = Pellix::PeriodicEventList::Get();
    list.addEvent(std::make_shared<Pellix::OneShotLambda>([&] { ++atOnce; }, 0));
    list.addEvent(std::make_shared<Pellix::OneShotLambda>([&] { ++later; }, 250));
    // The first run fires only the zero-delay event; the 250 ms one is not yet due.
    list.runEvents();
    EXPECT_EQ(atOnce, 1);
    EXPECT_EQ(later, 0);
    fClock.advance(250ms);
    list.runEvents();
    // A second run after the delay shows that each one-shot event fires once and is not repeated.
    list.runEvents();
    EXPECT_EQ(atOnce, 1);
    EXPECT_EQ(later, 1);
}

TEST_F(OneShotLambdaTest, AnEmptyFunctionThrows)
{
    // An empty std::function is accepted at construction; the throw comes only when doEvent calls
    // it.
    Pellix::OneShotLambda empty(std::function<void()>(), 0);
    EXPECT_THROW(empty.doEvent(), std::bad_function_call);
}

TEST(RectTest, ContainsEqualsAndIntersects)
{
    // NaN compares false with everything, so a rectangle or point carrying NaN is expected to
    // contain nothing and equal nothing.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        Rect rect;
        Point point;
        bool contained;
    } points[] = {
        {{{0, 0}, 10, 10}, {10, 10}, true},      {{{0, 0}, 10, 10}, {0, 0}, true},
        {{{0, 0}, 10, 10}, {10.0001, 5}, false}, {{{0, 0}, 0, 10}, {0, 5}, false},
        {{{0, 0}, 10, 10}, {nan, 5}, false},     {{{0, 0}, 10, 10}, {5, nan}, false},
        {{{10, 0}, -10, 5}, {5, 2}, false},      {{{0, 0}, 10, nan}, {5, 5}, false},
    };
    // Edges count as inside ((0, 0) and (10, 10) are both true). A zero width contains nothing,
    // and so does a negative width, even though its span covers (5, 2).
    for (const auto& row : points) {
        EXPECT_EQ(row.rect.Contains(row.point), row.contained)
            << row.rect.origin.x << "," << row.rect.origin.y << " " << row.rect.width << "x"
            << row.rect.height << " (" << row.point.x << ", " << row.point.y << ")";
    }

    const struct
    {
        Rect a;
        Rect b;
        bool equal;
        Rect intersection;
    } pairs[] = {
        {{{10, 0}, -10, 5}, {{0, 0}, 10, 5}, true, {{0, 0}, 10, 5}},
        {{{0, 0}, 10, 10}, {{10, 0}, 5, 5}, false, {}},
        {{{0, 0}, 10, 10}, {{5, -5}, 10, 10}, false, {{5, 0}, 5, 5}},
        {{{0, 0}, 10, 10}, {{20, 20}, 5, 5}, false, {}},
        {{{0, 0}, 10, 10}, {{0, 0}, 10, nan}, false, {}},
        {{{0, 0}, 0, 10}, {{0, 0}, 0, 10}, true, {}},
    };
    // Origin (10, 0) with width −10 equals (0, 0) with width 10, and its intersection is that
    // normalised rectangle. Rectangles that only touch at an edge, and a zero-width rectangle even
    // with itself, intersect to an empty Rect. Intersecting (5, −5) 10 × 10 with (0, 0) 10 × 10
    // leaves x 5 to 10 and y 0 to 5.
    for (const auto& row : pairs) {
        EXPECT_EQ(row.a == row.b, row.equal) << row.b.origin.x << "," << row.b.origin.y;
        const Rect both = row.a.CopyIntersect(row.b);
        // The fields are compared one by one, apart from the operator== under test. An empty
        // result must have exactly the fields of a default-constructed Rect.
        EXPECT_TRUE(both.origin.x == row.intersection.origin.x &&
                    both.origin.y == row.intersection.origin.y && both.width == row.intersection.width &&
                    both.height == row.intersection.height)
            << both.origin.x << "," << both.origin.y << " " << both.width << "x" << both.height;
    }
}

} // namespace
