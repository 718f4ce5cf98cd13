#pragma once

// A lock with a condition to wait on: wait releases the lock, sleeps until signal or broadcast
// wakes it (or spuriously) and takes the lock again before it returns, so callers wait in a loop
// that re-tests their predicate. lock and unlock make it usable with std::lock_guard.

#include <Foundation/NSObject.h>

#include <condition_variable>
#include <mutex>

namespace NS {

class Condition : public Object
{
public:
    // Owned by the caller.
    static Condition* alloc();
    Condition* init();

    void lock();
    void unlock();
    // The caller holds the lock.
    void wait();
    // Wakes one waiter.
    void signal();
    // Wakes every waiter.
    void broadcast();

protected:
    ~Condition() override = default;

private:
    Condition() = default;

    std::mutex fMutex;
    std::condition_variable fCondition;
};

} // namespace NS
