#pragma once

// Each View owns one AnimationManager. An application opens a group with beginAnimationGroup(),
// fills it through getCurrentAnimationGroup() and starts it with endAnimationGroup(); the manager
// then runs every running group from the view's render-loop timer, on the main thread, and is a
// timer client of its view exactly while it has running groups.

#include "AnimationGroup.h"
#include "View.h"

#include <deque>
#include <list>
#include <memory>

namespace Pellix {

class AnimationManager : public View::AnimationTimerClient
{
public:
    explicit AnimationManager(View* view) : fView(view) {}
    ~AnimationManager() override;
    AnimationManager(const AnimationManager&) = delete;
    AnimationManager& operator=(const AnimationManager&) = delete;

    // Opens a new empty group on top of the stack of open groups.
    void beginAnimationGroup();
    // The newest open group; null when none is open.
    std::shared_ptr<AnimationGroup> getCurrentAnimationGroup() const;
    // Closes the newest open group and runs it, unless it holds no animation (then it is dropped
    // and never completes).
    void endAnimationGroup();

    // One frame of every running group at the current system time.
    void animate() override;

private:
    View* fView;
    // In the order they were ended.
    std::list<std::shared_ptr<AnimationGroup>> fRunningGroups;
    std::deque<std::shared_ptr<AnimationGroup>> fOpenGroups;
    bool fRegisteredAsTimerClient = false;
    // Expires with the manager: what animate() watches across the completion handlers.
    std::shared_ptr<const bool> fAlive = std::make_shared<const bool>(true);
};

} // namespace Pellix
