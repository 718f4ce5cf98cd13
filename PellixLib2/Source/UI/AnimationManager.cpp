#include "AnimationManager.h"

#include "Basics/SystemTime.h"

#include <vector>

namespace Pellix {

AnimationManager::~AnimationManager()
{
    fOpenGroups.clear();
    fRunningGroups.clear();
    // The view's frame loop must not call a manager that is gone.
    if (View* view = getView()) {
        view->unregisterTimerClient(this);
    }
}

void AnimationManager::beginAnimationGroup()
{
    fOpenGroups.push_back(std::make_shared<AnimationGroup>());
}

std::shared_ptr<AnimationGroup> AnimationManager::getCurrentAnimationGroup() const
{
    return fOpenGroups.empty() ? nullptr : fOpenGroups.back();
}

void AnimationManager::endAnimationGroup()
{
    if (fOpenGroups.empty()) {
        return;
    }
    std::shared_ptr<AnimationGroup> group = std::move(fOpenGroups.back());
    fOpenGroups.pop_back();
    if (!group->isEmpty()) {
        fRunningGroups.push_back(std::move(group));
    }
    if (!fRunningGroups.empty() && !fRegisteredAsTimerClient && fView) {
        fView->registerTimerClient(this);
        fRegisteredAsTimerClient = true;
    }
}

void AnimationManager::animate()
{
    const unsigned long long now = GetSystemTime();
    // A completion handler may destroy this manager with its view (fade out, then close); the walk
    // ends as soon as it has.
    const std::weak_ptr<const bool> alive = fAlive;
    // A copy: completion handlers may begin and end groups of their own.
    const std::vector<std::shared_ptr<AnimationGroup>> groups(fRunningGroups.begin(), fRunningGroups.end());
    for (const std::shared_ptr<AnimationGroup>& group : groups) {
        group->performAnimations(now);
        if (alive.expired()) {
            return;
        }
    }
    fRunningGroups.remove_if([](const std::shared_ptr<AnimationGroup>& group) { return group->isEmpty(); });
    if (fRunningGroups.empty() && fRegisteredAsTimerClient && fView) {
        fView->unregisterTimerClient(this);
        fRegisteredAsTimerClient = false;
    }
}

} // namespace Pellix
