/*
 * Condition is built on a std::mutex and a condition_variable. wait adopts the mutex the caller
 * already locked, so wait belongs between lock and unlock.
 */
#include <Foundation/NSCondition.h>

namespace NS {

Condition* Condition::alloc()
{
    return new Condition();
}

Condition* Condition::init()
{
    return this;
}

void Condition::lock()
{
    fMutex.lock();
}

void Condition::unlock()
{
    fMutex.unlock();
}

void Condition::wait()
{
    std::unique_lock held(fMutex, std::adopt_lock);
    fCondition.wait(held);
    // The caller keeps the lock it came with.
    held.release();
}

void Condition::signal()
{
    fCondition.notify_one();
}

void Condition::broadcast()
{
    fCondition.notify_all();
}

} // namespace NS
