/*
 * Calls a selector on the main run loop. A caller on the main thread that asks to wait gets it
 * inline, since it would otherwise wait on a block only it could run. Otherwise the receiver and
 * argument are retained, a block is queued for the common modes and the loop is woken. A waiting
 * caller then sleeps until the block has called the selector and released both.
 */
#include <Foundation/NSObject.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace NS {

namespace {

struct Completion
{
    std::mutex fLock;
    std::condition_variable fDone;
    bool fFinished = false;
};

} // namespace

void Object::performSelectorOnMainThread(Selector selector, Object* argument, bool waitUntilDone)
{
    CFRunLoopRef main = CFRunLoopGetMain();
    if (waitUntilDone && CFRunLoopGetCurrent() == main) {
        selector(this, argument);
        return;
    }
    retain();
    if (argument != nullptr) {
        argument->retain();
    }
    // Shared, so the flag lives until both the block and the waiting caller are done with it;
    // without waiting there is none to signal.
    auto completion = waitUntilDone ? std::make_shared<Completion>() : nullptr;
    CFRunLoopPerformBlock(main, kCFRunLoopCommonModes, [this, selector, argument, completion] {
        selector(this, argument);
        if (argument != nullptr) {
            argument->release();
        }
        release();
        if (completion) {
            std::lock_guard lock(completion->fLock);
            completion->fFinished = true;
            completion->fDone.notify_all();
        }
    });
    CFRunLoopWakeUp(main);
    if (completion) {
        std::unique_lock lock(completion->fLock);
        completion->fDone.wait(lock, [&] { return completion->fFinished; });
    }
}

} // namespace NS
