#pragma once

// The shapes of an animation's progress: a timing function maps linear progress to eased progress;
// a timing curve does it along a cubic Bezier curve whose x is the linear progress and y the eased.

#include "UI/BezierCurve.h"

namespace Pellix {

class TimingFunction
{
public:
    virtual double getTransformedProgress(double progress) const = 0;

protected:
    ~TimingFunction() = default;
};

class TimingCurve final : public TimingFunction
{
public:
    TimingCurve(const Point& p0, const Point& p1, const Point& p2, const Point& p3);

    // The curve every animation starts with: slow out of its start, then easing into its end.
    static TimingCurve Default();

    // The y of the curve where its x is `progress`.
    double getTransformedProgress(double progress) const override;

private:
    BezierCurve fCurve;
};

} // namespace Pellix
