/*
 * Keeps the process-wide pointer location and an optional posted-move handler behind one mutex.
 * postMove stores the location and calls a copy of the handler taken under the lock. A handler
 * replaced meanwhile therefore does not affect a call already in progress.
 */
#include <CGPlatform/Pointer.h>

#include "PostedMove.h"

#include <mutex>

namespace CGPlatform {
namespace {

std::mutex gLock;
CGPoint gLocation = CGPointMake(0, 0);
PostedMoveHandler gHandler;

} // namespace

CGPoint pointerLocation()
{
    std::lock_guard lock(gLock);
    return gLocation;
}

void setPointerLocation(CGPoint location)
{
    std::lock_guard lock(gLock);
    gLocation = location;
}

void setPostedMoveHandler(PostedMoveHandler handler)
{
    std::lock_guard lock(gLock);
    gHandler = std::move(handler);
}

void postMove(CGPoint location)
{
    PostedMoveHandler handler;
    {
        std::lock_guard lock(gLock);
        gLocation = location;
        handler = gHandler;
    }
    // Outside the lock: the handler may read the pointer or post again.
    if (handler) {
        handler(location);
    }
}

} // namespace CGPlatform
