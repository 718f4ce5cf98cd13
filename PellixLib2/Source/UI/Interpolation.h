#pragma once

// An animation that moves a value from one end to the other along the animation's eased progress,
// handing every step to a setter; it always ends exactly on its end value.

#include "UI/Animation.h"

#include <functional>
#include <utility>

namespace Pellix {

struct DoubleInterpolator
{
    static double interpolate(const double& from, const double& to, double progress)
    {
        return (to - from) * progress + from;
    }
};

template <typename Value, typename Interpolator>
class Interpolation : public Animation
{
public:
    Interpolation(unsigned long long duration, const Value& from, const Value& to,
                  std::function<void(const Value&)> setter)
        : Animation(duration), from(from), to(to), setter(std::move(setter))
    {}

    void animationDidFinish() override { setter(to); }
    void performKeyFrame(double progress) override { setter(Interpolator::interpolate(from, to, progress)); }

    Value from;
    Value to;
    std::function<void(const Value&)> setter;
};

} // namespace Pellix
