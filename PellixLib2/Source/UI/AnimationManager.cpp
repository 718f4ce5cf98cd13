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
    // A copy: completion handlers may begin and end groups of their own.
    const std::vector<std::shared_ptr<AnimationGroup>> groups(fRunningGroups.begin(), fRunningGroups.end());
    for (const std::shared_ptr<AnimationGroup>& group : groups) {
        group->performAnimations(now);
    }
    fRunningGroups.remove_if([](const std::shared_ptr<AnimationGroup>& group) { return group->isEmpty(); });
    if (fRunningGroups.empty() && fRegisteredAsTimerClient && fView) {
        fView->unregisterTimerClient(this);
        fRegisteredAsTimerClient = false;
    }
}

} // namespace Pellix
