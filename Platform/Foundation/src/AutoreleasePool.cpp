#include <Foundation/NSObject.h>

#include <vector>

namespace NS {

namespace {

// The pools of this thread, innermost last; the first holds what was autoreleased outside every
// pool and drains when the thread ends.
struct ThreadPools
{
    ThreadPools() : fPools(1) {}
    ~ThreadPools()
    {
        while (!fPools.empty()) {
            drainInnermost();
        }
    }

    void drainInnermost()
    {
        // A release may autorelease more into this same pool, which drains them too.
        while (!fPools.back().empty()) {
            std::vector<Object*> objects;
            objects.swap(fPools.back());
            for (Object* object : objects) {
                object->release();
            }
        }
        fPools.pop_back();
    }

    std::vector<std::vector<Object*>> fPools;
};

ThreadPools& threadPools()
{
    thread_local ThreadPools pools;
    return pools;
}

} // namespace

Object* Object::autorelease()
{
    threadPools().fPools.back().push_back(this);
    return this;
}

AutoreleasePool::AutoreleasePool()
{
    threadPools().fPools.emplace_back();
}

AutoreleasePool::~AutoreleasePool()
{
    threadPools().drainInnermost();
}

} // namespace NS
