#pragma once

// An ordered list of Foundation objects, each retained while it is in the list (the toll-free
// NS::Array of NSTypes.h holds CoreFoundation values instead). Not thread-safe.

#include <Foundation/NSObject.h>

#include <climits>
#include <vector>

namespace NS {

// What indexOfObjectIdenticalTo answers for an object not in the list.
constexpr unsigned long NotFound = LONG_MAX;

class MutableArray : public Object
{
public:
    // Owned by the caller.
    static MutableArray* alloc();
    MutableArray* init();

    // Retains the object and appends it; a null object is ignored.
    void addObject(Object* object);
    // The first index holding this very object, or NotFound.
    unsigned long indexOfObjectIdenticalTo(const Object* object) const;
    // Removes (and releases) every occurrence of the object.
    void removeObject(Object* object);
    unsigned long count() const;
    // Not retained for the caller; an index past the end throws std::out_of_range.
    Object* objectAtIndex(unsigned long index) const;

protected:
    ~MutableArray() override;

private:
    MutableArray() = default;

    std::vector<Object*> fObjects;
};

} // namespace NS
