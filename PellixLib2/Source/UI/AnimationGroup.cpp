#include "AnimationGroup.h"

#include <algorithm>
#include <utility>

namespace Pellix {

void AnimationGroup::addAnimation(std::shared_ptr<Animation> animation)
{
    if (fPerforming) {
        return;
    }
    fAnimations.insert(std::move(animation));
}

void AnimationGroup::removeAnimation(std::shared_ptr<Animation> animation)
{
    if (fPerforming) {
        fPendingRemovals.insert(std::move(animation));
    } else {
        fAnimations.erase(animation);
    }
}

void AnimationGroup::setCompletionHandler(std::optional<CompletionHandler> handler)
{
    fCompletionHandler = std::move(handler);
}

void AnimationGroup::performAnimations(unsigned long long now)
{
    fPerforming = true;
    // However the frame ends, a throwing key frame or handler included, removals asked for during
    // it take effect and the group accepts changes again.
    struct EndOfFrame
    {
        AnimationGroup& fGroup;
        ~EndOfFrame()
        {
            fGroup.applyPendingRemovals();
            fGroup.fPerforming = false;
        }
    } endOfFrame{*this};

    if (cancelAll) {
        for (const std::shared_ptr<Animation>& animation : fAnimations) {
            animation->cancelled = true;
        }
    }
    for (auto it = fAnimations.begin(); it != fAnimations.end();) {
        // Held here so that an animation outlives its last key frame and completion.
        const std::shared_ptr<Animation> animation = *it;
        if (performAnimation(animation, now)) {
            it = fAnimations.erase(it);
        } else {
            ++it;
        }
    }
    applyPendingRemovals();
    if (fAnimations.empty() && fCompletionHandler) {
        complete();
    }
}

bool AnimationGroup::performAnimation(const std::shared_ptr<Animation>& animation, unsigned long long now)
{
    const unsigned long long duration = animation->duration;
    if (duration == 0 || animation->cancelled || fPendingRemovals.count(animation) != 0) {
        return true;
    }
    if (!animation->startTime) {
        animation->startTime = now;
    }
    unsigned long long start = *animation->startTime;
    if (start + duration <= now) {
        if (!animation->doesRepeat()) {
            animation->performKeyFrame(1.0);
            animation->setIsDone();
            return true;
        }
        // The next cycle starts where it would have started had no frame been skipped.
        start = now - (now - start) % duration;
        animation->startTime = start;
    }
    double progress = std::min(double((now - start) % duration) / double(duration), 1.0);
    if (animation->timingCurve) {
        progress = animation->timingCurve->getTransformedProgress(progress);
    }
    animation->performKeyFrame(std::clamp(progress, 0.0, 1.0));
    return false;
}

// A removal asked for during a frame would otherwise stay pending for good: the animation, added
// again later, would be dropped at its next frame, and the pending set would keep it alive.
void AnimationGroup::applyPendingRemovals()
{
    for (const std::shared_ptr<Animation>& animation : fPendingRemovals) {
        fAnimations.erase(animation);
    }
    fPendingRemovals.clear();
}

void AnimationGroup::complete()
{
    // Taken out before the call, so that a handler that sets a new one keeps it.
    const CompletionHandler handler = *std::exchange(fCompletionHandler, std::nullopt);
    handler(this);
    vork::BroadcastMessage(static_cast<vork::Provider<AnimationGroupListener>*>(this),
                           &AnimationGroupListener::animationGroupFinished, shared_from_this());
}

} // namespace Pellix
