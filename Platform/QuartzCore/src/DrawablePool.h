#pragma once

#include <condition_variable>
#include <mutex>

namespace CAPlatform {

// The drawables a layer has out: at most three at a time.
class DrawablePool
{
public:
    static constexpr unsigned kCapacity = 3;

    // Takes a place, waiting while all are taken: for ever, or, with `timeoutAllowed`, until one
    // second of the Platform clock has passed, and then answers false.
    bool take(bool timeoutAllowed);
    // Gives a place back, waking a waiting take. Any thread.
    void giveBack();

private:
    std::mutex fLock;
    std::condition_variable fReturned;
    unsigned fOut = 0;
};

} // namespace CAPlatform
