#include "Animation.h"

namespace Pellix {

void Animation::setIsDone()
{
    done = true;
    animationDidFinish();
    if (completionHandler) {
        // A copy, so that a handler that replaces the stored one does not destroy itself.
        const std::function<void(Animation*)> handler = *completionHandler;
        handler(this);
    }
    if (std::shared_ptr<Animation> self = weak_from_this().lock()) {
        vork::BroadcastMessage(static_cast<vork::Provider<AnimationListener>*>(this),
                               &AnimationListener::animationFinished, self);
    }
}

} // namespace Pellix
