#pragma once

// A time-based animation of some application value: a duration and a key-frame operation that
// receives the progress from 0 to 1. Animations run inside an AnimationGroup, which the view's
// AnimationManager drives from the view's render-loop timer on the main thread.

#include "UI/TimingCurve.h"

#include <Observer.h>

#include <functional>
#include <memory>
#include <optional>

namespace Pellix {

class Animation;

class AnimationListener : public vork::Dependent<AnimationListener>
{
public:
    // The animation has ended (it was not cancelled).
    virtual void animationFinished(std::shared_ptr<Animation>) {}
};

class Animation : public vork::Provider<AnimationListener>, public std::enable_shared_from_this<Animation>
{
public:
    // In system-time units (NanosecondsToSystemTime).
    explicit Animation(unsigned long long duration)
        : duration(duration), timingCurve(std::make_shared<TimingCurve>(TimingCurve::Default()))
    {}
    ~Animation() override = default;

    // Called once when the animation ends, before the completion handler and the listeners.
    virtual void animationDidFinish() {}
    // `progress` is already shaped by the timing curve and lies in [0, 1].
    virtual void performKeyFrame(double progress) = 0;
    // A repeating animation starts over in phase when its time is up and never finishes.
    virtual bool doesRepeat() const { return false; }

    // Marks the animation done and tells, in order: animationDidFinish, the completion handler,
    // then the listeners (only when the animation is owned by a shared_ptr).
    void setIsDone();

    unsigned long long duration;
    // System time of the first frame the animation took part in.
    std::optional<unsigned long long> startTime;
    // A cancelled animation is dropped at its group's next frame without a last key frame.
    bool cancelled = false;
    bool done = false;
    std::optional<std::function<void(Animation*)>> completionHandler;
    // The default curve unless replaced; null for linear progress.
    std::shared_ptr<const TimingFunction> timingCurve;
};

} // namespace Pellix
