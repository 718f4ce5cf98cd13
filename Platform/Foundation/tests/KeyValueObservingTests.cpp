/*
 * Checks key-value observing on NS::Object. A KvoOwner reports changes through
 * didChangeValueForKey, and a KvoObserver records every observeValueForKeyPath call as one
 * KvoHeard row. Each test registers the observer for one key, drives setters on the owner, removes
 * the observer and then inspects the rows, so the order addObserver, changes, removeObserver,
 * release matters. The tests check three things: only the registered key is delivered, delivery
 * stops after removal, and the new value is in the change dictionary only when the New option was
 * requested.
 */
#include <Foundation/NSObject.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A property owner that tells its observers about changes of "flipped".
struct KvoOwner : NS::Object
{
    void setFlipped(bool flipped)
    {
        didChangeValueForKey(CFSTR("flipped"), flipped ? kCFBooleanTrue : kCFBooleanFalse);
    }
    void setOpaque(bool opaque)
    {
        didChangeValueForKey(CFSTR("opaque"), opaque ? kCFBooleanTrue : kCFBooleanFalse);
    }
};

struct KvoHeard
{
    NS::Object* fObject;
    std::string fKeyPath;
    bool fHasNew;
    bool fNewValue;
    void* fContext;
};

struct KvoObserver : NS::Object
{
    void observeValueForKeyPath(CFStringRef keyPath, NS::Object* object, CFDictionaryRef change,
                                void* context) override
    {
        // A null lookup means the change dictionary carries no new value, and fHasNew records
        // that. fNewValue is true only for the kCFBooleanTrue object that the setter passed.
        const void* value = CFDictionaryGetValue(change, NS::KeyValueChangeNewKey);
        fHeard.push_back(KvoHeard{object, CFStringGetCStringPtr(keyPath, kCFStringEncodingUTF8),
                                  value != nullptr, value == kCFBooleanTrue, context});
    }

    std::vector<KvoHeard> fHeard;
};

TEST(KeyValueObserving, AnObserverHearsItsKeyWithTheNewValueUntilRemoved)
{
    auto* owner = new KvoOwner;
    auto* observer = new KvoObserver;
    int context = 0;
    owner->addObserver(observer, CFSTR("flipped"), NS::KeyValueObservingOptionNew, &context);

    owner->setFlipped(true);
    owner->setOpaque(true);
    owner->setFlipped(false);
    owner->removeObserver(observer, CFSTR("flipped"));
    owner->setFlipped(true);

    ASSERT_EQ(observer->fHeard.size(), 2u);
    for (const KvoHeard& heard : observer->fHeard) {
        EXPECT_EQ(heard.fObject, owner);
        EXPECT_EQ(heard.fKeyPath, "flipped");
        EXPECT_TRUE(heard.fHasNew);
        EXPECT_EQ(heard.fContext, &context);
    }
    EXPECT_TRUE(observer->fHeard[0].fNewValue);
    EXPECT_FALSE(observer->fHeard[1].fNewValue);
    observer->release();
    owner->release();
}

TEST(KeyValueObserving, WithoutTheNewOptionTheChangeHoldsNoValue)
{
    auto* owner = new KvoOwner;
    auto* observer = new KvoObserver;
    owner->addObserver(observer, CFSTR("flipped"), 0, nullptr);
    owner->setFlipped(true);
    ASSERT_EQ(observer->fHeard.size(), 1u);
    EXPECT_FALSE(observer->fHeard[0].fHasNew);
    owner->removeObserver(observer, CFSTR("flipped"));
    observer->release();
    owner->release();
}

} // namespace
