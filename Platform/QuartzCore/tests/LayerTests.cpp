/*
 * Tests layer display passes. setNeedsDisplay only marks a layer. A later run of the main loop
 * calls the delegate's displayLayer once per marked layer, however many marks it got. A mark made
 * during a display waits for the next pass, a marked layer is retained until its pass, and a layer
 * without a delegate is skipped. The last test checks that observers of contentsAreFlipped hear
 * only real changes, with the new value.
 */
#include <CoreFoundationTesting/RunLoop.h>
#include <QuartzCore/QuartzCore.h>
#include <QuartzCoreTesting/Layers.h>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

class CountingDelegate : public CA::LayerDelegate
{
public:
    void displayLayer(CA::Layer* layer) override
    {
        // Counts displays per layer, so the tests can tell the two layers apart.
        ++fDisplays[layer];
        if (fAgainDuringDisplay) {
            // Clearing the flag first makes the mark happen only once, so the layer is displayed
            // twice, not endlessly.
            fAgainDuringDisplay = false;
            layer->setNeedsDisplay();
        }
    }

    std::map<CA::Layer*, int> fDisplays;
    bool fAgainDuringDisplay = false;
};

class LayerDisplay : public testing::Test
{
protected:
    void SetUp() override
    {
        for (CA::Layer* layer : {fFirst, fSecond}) {
            layer->setDelegate(&fDelegate);
        }
    }
    void TearDown() override
    {
        // Runs any pending pass before the layers are released, since a marked layer is still held
        // until its pass.
        CoreFoundationTesting::runUntilIdle();
        fFirst->release();
        fSecond->release();
    }

    CountingDelegate fDelegate;
    CA::Layer* fFirst = new CA::Layer;
    // A layer of another class, to show that passes treat both kinds alike.
    CA::Layer* fSecond = new CA::MetalLayer;
};

TEST_F(LayerDisplay, MarksBeforeAPassGiveOneDisplayPerLayer)
{
    // Three marks on the first layer and one on the second still give one display each.
    fFirst->setNeedsDisplay();
    fFirst->setNeedsDisplay();
    fSecond->setNeedsDisplay();
    fFirst->setNeedsDisplay();
    EXPECT_TRUE(fDelegate.fDisplays.empty()) << "displayed by the pass, not by the mark";
    CoreFoundationTesting::runUntilIdle();
    EXPECT_EQ(fDelegate.fDisplays, (std::map<CA::Layer*, int>{{fFirst, 1}, {fSecond, 1}}));

    fSecond->setNeedsDisplay();
    CoreFoundationTesting::runUntilIdle();
    EXPECT_EQ(fDelegate.fDisplays, (std::map<CA::Layer*, int>{{fFirst, 1}, {fSecond, 2}}));
}

TEST_F(LayerDisplay, AMarkDuringTheDisplayGoesToTheNextPass)
{
    fDelegate.fAgainDuringDisplay = true;
    fFirst->setNeedsDisplay();
    CoreFoundationTesting::runUntilIdle();
    // One display comes from the first pass and one from the pass the in-display mark asked for,
    // and runUntilIdle runs both.
    EXPECT_EQ(fDelegate.fDisplays[fFirst], 2);
}

TEST_F(LayerDisplay, AMarkedLayerLivesUntilItsPass)
{
    fFirst->setNeedsDisplay();
    // Two references: the test's own and the one the pending mark holds until its pass.
    EXPECT_EQ(fFirst->retainCount(), 2u);
    CoreFoundationTesting::runUntilIdle();
    EXPECT_EQ(fFirst->retainCount(), 1u);
}

TEST_F(LayerDisplay, ALayerWithoutDelegateIsPassedOver)
{
    fFirst->setDelegate(nullptr);
    fFirst->setNeedsDisplay();
    fSecond->setNeedsDisplay();
    CoreFoundationTesting::runUntilIdle();
    EXPECT_EQ(fDelegate.fDisplays, (std::map<CA::Layer*, int>{{fSecond, 1}}));
}

class FlipObserver : public NS::Object
{
public:
    void observeValueForKeyPath(CFStringRef keyPath, NS::Object* object, CFDictionaryRef change,
                                void*) override
    {
        EXPECT_TRUE(CFEqual(keyPath, CFSTR("contentsAreFlipped")));
        EXPECT_EQ(object, fObserved);
        // The new value is all the change holds, because only the New option was asked for.
        auto value = static_cast<CFBooleanRef>(CFDictionaryGetValue(change, NS::KeyValueChangeNewKey));
        ASSERT_NE(value, nullptr);
        fHeard.push_back(CFBooleanGetValue(value));
    }

    NS::Object* fObserved = nullptr;
    std::vector<bool> fHeard;
};

TEST(LayerFlipping, ObserversHearChangesOnlyWithTheNewValue)
{
    auto* layer = new CA::MetalLayer;
    auto* observer = new FlipObserver;
    observer->fObserved = layer;
    EXPECT_FALSE(layer->contentsAreFlipped());
    layer->addObserver(observer, CFSTR("contentsAreFlipped"), NS::KeyValueObservingOptionNew, nullptr);
    // Starting from false, only the second, fourth and fifth settings change the value, so the
    // observer hears true, false, true.
    for (bool flipped : {false, true, true, false, true}) {
        QuartzCoreTesting::setContentsAreFlipped(layer, flipped);
        EXPECT_EQ(layer->contentsAreFlipped(), flipped);
    }
    EXPECT_EQ(observer->fHeard, (std::vector<bool>{true, false, true}));
    layer->removeObserver(observer, CFSTR("contentsAreFlipped"));
    observer->release();
    layer->release();
}

} // namespace
