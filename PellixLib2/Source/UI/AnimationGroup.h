#pragma once

// A set of animations that run together and complete together. A group is filled while it is open
// on its AnimationManager's stack, then runs frame by frame until its last animation has ended;
// then, when a completion handler is set, the handler runs once and the listeners hear it.

#include "Animation.h"

#include <Observer.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace Pellix {

class AnimationGroup;

class AnimationGroupListener : public vork::Dependent<AnimationGroupListener>
{
public:
    virtual void animationGroupFinished(std::shared_ptr<AnimationGroup>) {}
};

class AnimationGroup : public vork::Provider<AnimationGroupListener>,
                       public std::enable_shared_from_this<AnimationGroup>
{
public:
    using CompletionHandler = std::function<void(AnimationGroup*)>;

    AnimationGroup() = default;
    AnimationGroup(const AnimationGroup&) = delete;
    AnimationGroup& operator=(const AnimationGroup&) = delete;

    // Ignored while the group is performing a frame; an animation is held once.
    void addAnimation(std::shared_ptr<Animation> animation);
    // While the group is performing a frame the removal takes effect at the end of the frame.
    void removeAnimation(std::shared_ptr<Animation> animation);
    // An empty optional removes the handler.
    void setCompletionHandler(std::optional<CompletionHandler> handler);

    // Runs one frame at system time `now`: every animation gets its key frame, finished ones are
    // ended and dropped, and the group completes when none is left.
    void performAnimations(unsigned long long now);

    bool isEmpty() const { return fAnimations.empty(); }

    // Set to cancel every animation at the next frame.
    bool cancelAll = false;

private:
    // Returns whether the animation is over and leaves the set.
    bool performAnimation(const std::shared_ptr<Animation>& animation, unsigned long long now);
    void applyPendingRemovals();
    void complete();

    bool fPerforming = false;
    // Ordered by address.
    std::set<std::shared_ptr<Animation>> fAnimations;
    std::set<std::shared_ptr<Animation>> fPendingRemovals;
    std::optional<CompletionHandler> fCompletionHandler;
};

} // namespace Pellix
