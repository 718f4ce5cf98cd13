/*
 * Tests the failure-injection switches. While alive, each switch makes a particular creation
 * answer nil, or hides a library or a function, and creation works again once the switch is
 * destroyed. FailNthCreation counts buffers and textures together, so its single failure lands on
 * whichever object is created second.
 */
#include "MetalFixture.h"

#include <Foundation/NSBundle.h>
#include <MetalTesting/FailureInjection.h>

namespace {

using MetalFixtures::MetalTest;

TEST_F(MetalTest, NthCreationAnswersNilOnce)
{
    // Counting starts at construction: the buffer is first, the first texture is second and fails,
    // and later creations succeed.
    MetalTesting::FailNthCreation failure(2);
    EXPECT_NE(newBuffer(nullptr, 16), nullptr);
    EXPECT_EQ(newTexture(4, 4), nullptr);
    EXPECT_NE(newTexture(4, 4), nullptr);
    EXPECT_NE(newBuffer(nullptr, 16), nullptr);
}

TEST_F(MetalTest, PipelineCreationFailsWithAnErrorWhileAsked)
{
    {
        MetalTesting::FailPipelineCreation failure;
        EXPECT_EQ(newPipeline(MetalFixtures::kSolidFunction, false), nullptr);
    }
    EXPECT_NE(newPipeline(MetalFixtures::kSolidFunction, false), nullptr);
}

TEST_F(MetalTest, HiddenLibraryAndFunctionComeBack)
{
    NS::Bundle* bundle = NS::Bundle::mainBundle();
    {
        MetalTesting::HiddenLibrary hidden(MetalFixtures::testBundleIdentifier());
        NS::Error error = nullptr;
        // While the library is hidden for this bundle identifier, loading fails with an error
        // object that the caller must release.
        EXPECT_EQ(fDevice->newDefaultLibraryWithBundle(bundle, &error), nullptr);
        ASSERT_NE(error, nullptr);
        CFRelease(error);
    }
    MTL::Library* library = keep(fDevice->newDefaultLibraryWithBundle(bundle, nullptr));
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->device(), fDevice);
    {
        MetalTesting::HiddenFunction hidden(MetalFixtures::kSolidFunction);
        // The hidden function cannot be looked up while the switch lives, although the library
        // itself loaded.
        EXPECT_EQ(library->newFunctionWithName(CFSTR("testSolid")), nullptr);
    }
    MTL::Function* function = keep(library->newFunctionWithName(CFSTR("testSolid")));
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function->functionType(), MTL::FunctionTypeFragment);
    // An unknown name answers nil without any switch.
    EXPECT_EQ(library->newFunctionWithName(CFSTR("noSuchFunction")), nullptr);
}

} // namespace
