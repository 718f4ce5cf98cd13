/*
 * Checks that render pipeline and depth-stencil states made by the device keep their own copy of
 * the descriptor they were built from, and that a pipeline without a vertex function fails with an
 * error. Each copy test builds a descriptor, makes a state from it, then changes the descriptor.
 * It then checks that the state's descriptor still holds the values from creation time, and the
 * defaults of fields never set.
 */
#include "MetalFixture.h"

#include <Foundation/NSBundle.h>
#include <Foundation/NSString.h>

namespace {

using MetalFixtures::MetalTest;

TEST_F(MetalTest, PipelineStateKeepsACopyOfItsDescriptor)
{
    MTL::Library* library = keep(fDevice->newDefaultLibraryWithBundle(NS::Bundle::mainBundle(), nullptr));
    MTL::Function* vertex = keep(library->newFunctionWithName(CFSTR("testVertex")));
    MTL::RenderPipelineDescriptor* descriptor = keep(MTL::RenderPipelineDescriptor::alloc()->init());
    descriptor->setLabel(CFSTR("Texturing Pipeline"));
    descriptor->setVertexFunction(vertex);
    MTL::RenderPipelineColorAttachmentDescriptor* color = descriptor->colorAttachments()->object(0);
    color->setPixelFormat(MTL::PixelFormatBGRA8Unorm);
    color->setBlendingEnabled(true);
    color->setDestinationRGBBlendFactor(MTL::BlendFactorOneMinusSourceAlpha);
    descriptor->setStencilAttachmentPixelFormat(MTL::PixelFormatDepth32Float_Stencil8);
    MTL::RenderPipelineState* state =
        keep(fDevice->newRenderPipelineStateWithDescriptor(descriptor, nullptr));
    ASSERT_NE(state, nullptr);
    // These changes come after the state was made, so the checks below would see them only if the
    // state shared this descriptor instead of copying it.
    color->setBlendingEnabled(false);
    descriptor->setLabel(CFSTR("Changed"));

    const MTL::RenderPipelineDescriptor* kept = state->descriptor();
    // The state answers a different descriptor object from the one the test built.
    EXPECT_NE(kept, descriptor);
    // The label set at creation survives the later rename to "Changed".
    EXPECT_EQ(NS::UTF8String(state->label()), "Texturing Pipeline");
    EXPECT_EQ(kept->vertexFunction(), vertex);
    // Fields never set report their defaults: no fragment function here, every colour channel
    // written and no depth format below.
    EXPECT_EQ(kept->fragmentFunction(), nullptr);
    // Blending was switched off on the test's descriptor after creation, yet the kept copy still
    // has it on.
    EXPECT_TRUE(kept->colorAttachments()->object(0)->isBlendingEnabled());
    EXPECT_EQ(kept->colorAttachments()->object(0)->destinationRGBBlendFactor(),
              MTL::BlendFactorOneMinusSourceAlpha);
    EXPECT_EQ(kept->colorAttachments()->object(0)->writeMask(), MTL::ColorWriteMaskAll);
    EXPECT_EQ(kept->stencilAttachmentPixelFormat(), MTL::PixelFormatDepth32Float_Stencil8);
    EXPECT_EQ(kept->depthAttachmentPixelFormat(), MTL::PixelFormatInvalid);
}

TEST_F(MetalTest, PipelineWithoutAVertexFunctionFails)
{
    MTL::RenderPipelineDescriptor* descriptor = keep(MTL::RenderPipelineDescriptor::alloc()->init());
    NS::Error error = nullptr;
    // A fresh descriptor has no vertex function, so creation answers null and reports an error
    // through the out parameter.
    EXPECT_EQ(fDevice->newRenderPipelineStateWithDescriptor(descriptor, &error), nullptr);
    ASSERT_NE(error, nullptr);
    // The error handed back is released by the test.
    CFRelease(error);
}

TEST_F(MetalTest, DepthStencilStateKeepsACopyOfItsDescriptor)
{
    // Only the front face is given this stencil descriptor; the back face keeps its default,
    // checked below.
    MTL::StencilDescriptor* face = keep(MTL::StencilDescriptor::alloc()->init());
    face->setStencilCompareFunction(MTL::CompareFunctionEqual);
    face->setDepthStencilPassOperation(MTL::StencilOperationDecrementWrap);
    face->setWriteMask(0x0F);
    MTL::DepthStencilDescriptor* descriptor = keep(MTL::DepthStencilDescriptor::alloc()->init());
    descriptor->setLabel(CFSTR("Pop Stencil"));
    descriptor->setFrontFaceStencil(face);
    descriptor->setDepthCompareFunction(MTL::CompareFunctionLessEqual);
    descriptor->setDepthWriteEnabled(true);
    MTL::DepthStencilState* state = keep(fDevice->newDepthStencilStateWithDescriptor(descriptor));
    // Changing the face after creation must not reach the kept copy, so the state copies the
    // nested stencil descriptor too, not just the outer one.
    face->setStencilCompareFunction(MTL::CompareFunctionNever);
    descriptor->setDepthWriteEnabled(false);

    const MTL::DepthStencilDescriptor* kept = state->descriptor();
    EXPECT_EQ(NS::UTF8String(state->label()), "Pop Stencil");
    EXPECT_EQ(kept->frontFaceStencil()->stencilCompareFunction(), MTL::CompareFunctionEqual);
    EXPECT_EQ(kept->frontFaceStencil()->depthStencilPassOperation(), MTL::StencilOperationDecrementWrap);
    EXPECT_EQ(kept->frontFaceStencil()->writeMask(), 0x0Fu);
    // The back face was never set and reports the default compare function, Always.
    EXPECT_EQ(kept->backFaceStencil()->stencilCompareFunction(), MTL::CompareFunctionAlways);
    EXPECT_EQ(kept->depthCompareFunction(), MTL::CompareFunctionLessEqual);
    EXPECT_TRUE(kept->isDepthWriteEnabled());
}

} // namespace
