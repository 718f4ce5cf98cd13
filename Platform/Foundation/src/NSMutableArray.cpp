/*
 * Holds retained pointers in a vector. addObject retains, and removeObject and the destructor
 * release once per stored slot. Lookups compare pointers, not contents.
 */
#include <Foundation/NSMutableArray.h>

#include <algorithm>
#include <stdexcept>

namespace NS {

MutableArray* MutableArray::alloc()
{
    return new MutableArray();
}

MutableArray* MutableArray::init()
{
    return this;
}

MutableArray::~MutableArray()
{
    for (Object* object : fObjects) {
        object->release();
    }
}

void MutableArray::addObject(Object* object)
{
    if (object) {
        fObjects.push_back(object->retain());
    }
}

unsigned long MutableArray::indexOfObjectIdenticalTo(const Object* object) const
{
    const auto found = std::find(fObjects.begin(), fObjects.end(), object);
    return found == fObjects.end() ? NotFound : static_cast<unsigned long>(found - fObjects.begin());
}

void MutableArray::removeObject(Object* object)
{
    // std::remove moves the kept pointers forward and leaves the removed slots past its result.
    // For example, removing a from [a,b,a] gives count 2, so a is released twice, and only after
    // the erase.
    const auto removed = std::remove(fObjects.begin(), fObjects.end(), object);
    const auto count = fObjects.end() - removed;
    fObjects.erase(removed, fObjects.end());
    for (auto n = count; n > 0; --n) {
        object->release();
    }
}

unsigned long MutableArray::count() const
{
    return fObjects.size();
}

Object* MutableArray::objectAtIndex(unsigned long index) const
{
    if (index >= fObjects.size()) {
        throw std::out_of_range("index past the end of the array");
    }
    return fObjects[index];
}

} // namespace NS
