/*
 * Reference counting with an atomic count. retain only increments. The acquire-release decrement
 * in release lets the thread that reaches zero see earlier writes before it deletes.
 */
#include <Foundation/NSObject.h>

#include "KeyValueObservations.h"

namespace NS {

Object::~Object()
{
    delete fObservations;
}

Object* Object::retain()
{
    fRetainCount.fetch_add(1, std::memory_order_relaxed);
    return this;
}

void Object::release()
{
    if (fRetainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

unsigned long Object::retainCount() const
{
    return fRetainCount.load(std::memory_order_relaxed);
}

} // namespace NS
