/*
 * Tests the runtime helpers. Selectors built from equal names compare equal and keep their name.
 * createInstanceOfClassNamed uses the factory most recently registered for a name and returns null
 * for a name that was never registered.
 */
#include <Foundation/NSObjCRuntime.h>

#include <gtest/gtest.h>

namespace {

struct RegisteredThing : NS::Object
{
    static NS::Object* make() { return new RegisteredThing; }
};

struct OtherThing : NS::Object
{
    static NS::Object* make() { return new OtherThing; }
};

TEST(ObjCRuntime, SelectorsOfTheSameNameAreEqual)
{
    std::string name = "mouseDown:";
    EXPECT_EQ(NS::selectorFromString(name.c_str()), NS::selectorFromString("mouseDown:"));
    EXPECT_FALSE(NS::selectorFromString("mouseUp:") == NS::selectorFromString("mouseDown:"));
    EXPECT_EQ(NS::selectorFromString("mouseUp:").name(), "mouseUp:");
}

TEST(ObjCRuntime, AClassIsMadeByTheNameItWasLastRegisteredUnder)
{
    EXPECT_EQ(NS::createInstanceOfClassNamed("NeverRegisteredThing"), nullptr);
    NS::registerClass("RuntimeTestThing", OtherThing::make);
    // Registering the same name a second time replaces OtherThing::make, so the dynamic_cast below
    // must find a RegisteredThing.
    NS::registerClass("RuntimeTestThing", RegisteredThing::make);
    NS::Object* made = NS::createInstanceOfClassNamed("RuntimeTestThing");
    EXPECT_NE(dynamic_cast<RegisteredThing*>(made), nullptr);
    EXPECT_EQ(made->retainCount(), 1u);
    made->release();
}

} // namespace
