#pragma once

// Methods and classes by name. A selector is an interned name: two selectors from the same string
// are equal. A class registered under a name can be made by that name, as a program's main
// interface makes its application delegate.

#include <Foundation/NSObject.h>

#include <string>

namespace NS {

class SEL
{
public:
    const std::string& name() const { return *fName; }
    bool operator==(const SEL&) const = default;

private:
    friend SEL selectorFromString(const char* name);
    explicit SEL(const std::string* name) : fName(name) {}

    const std::string* fName;
};

SEL selectorFromString(const char* name);

using ClassFactory = Object* (*)();
// Replaces what was registered under the name.
void registerClass(const char* name, ClassFactory factory);
// A new instance (retain count one) of the class registered under the name; NULL for none.
Object* createInstanceOfClassNamed(const char* name);

} // namespace NS
