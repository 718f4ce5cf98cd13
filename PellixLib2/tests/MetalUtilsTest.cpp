// The Metal utilities on software devices: the limits and shader variants of each GPU tier, the
// pipeline and depth-stencil states as their descriptors record them, the per-device records, the
// demands that fail and are asked for again, the default device made once per process, and the
// pass that clears a texture.

#include "ChildProcess.h"
#include "MetalDrawing.h"

#include "UI/Metal/MetalUtils.h"

#include <Foundation/NSString.h>
#include <MetalTesting/CommandLog.h>
#include <MetalTesting/FailureInjection.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace MetalUtilsTests {

namespace MU = Pellix::MetalUtils;
using Cocoa::scoped_objc;

// Formats an NS::String for comparisons and failure messages; a nil string becomes "(nil)" instead
// of being passed to NS::UTF8String, so a missing label or name shows up as text.
std::string text(NS::String string)
{
    return string ? NS::UTF8String(string) : std::string("(nil)");
}

// Builds a software test device that reports exactly the given family numbers; an empty list gives
// a device with no families. scoped_objc owns the device for the caller's scope.
scoped_objc<MTL::Device> newDevice(std::vector<long> families)
{
    MetalTesting::DeviceConfiguration configuration;
    configuration.families = std::move(families);
    return scoped_objc<MTL::Device>(MetalTesting::makeDevice(configuration));
}

using MetalUtilsTest = MetalDrawing::ValidatedMetalTest;

// One expected outcome per device configuration: the square side from getMaxTextureSize, the
// texture count per render pass, and the tier suffix expected on both shader-variant names.
struct TierRow
{
    std::vector<long> families;
    uint64_t maxSide;
    uint64_t maxTextures;
    const char* tier;
};

TEST_F(MetalUtilsTest, TierTableOverConfiguredDevices)
{
    // Reading the table, the highest tier among the listed families wins whatever their order:
    // {1005, 1004} gives Apple5 and {1001, 1006} gives Apple6. An empty list alone gets the 8192
    // side, and every row below Apple5 shares the limit of 31 textures.
    const std::vector<TierRow> rows{
        {{}, 8192, 31, "Apple1"},
        {{1001}, 8192, 31, "Apple1"},
        {{1003}, 16384, 31, "Apple1"},
        {{1004}, 16384, 31, "Apple1"},
        {{2001}, 16384, 31, "Apple1"},
        {{4001}, 16384, 31, "Apple1"},
        {{1005}, 16384, 96, "Apple5"},
        {{1005, 1004}, 16384, 96, "Apple5"},
        {{2002}, 16384, 1'000'000, "Apple6"},
        {{1006}, 16384, 1'000'000, "Apple6"},
        {{1007}, 16384, 1'000'000, "Apple6"},
        {{1001, 1006}, 16384, 1'000'000, "Apple6"},
    };
    for (const TierRow& row : rows) {
        // Tags any failure in the loop with the row's family list, since every row runs the same
        // assertions.
        SCOPED_TRACE(::testing::PrintToString(row.families));
        // A fresh device per row, so nothing made for an earlier row can answer for this one.
        scoped_objc<MTL::Device> device = newDevice(row.families);
        EXPECT_EQ(MU::getMaxTextureSize(device.get()), (MU::TextureSize{row.maxSide, row.maxSide}));
        EXPECT_EQ(MU::getMaxNumTexturesPerRenderPass(device.get()), row.maxTextures);
        EXPECT_EQ(text(MU::GetStencilFillFragmentFunctionName(device.get())),
                  std::string("stencilFiller_GPUFamily") + row.tier);
        // The view-rendering variant is chosen from the library, not the device, so the library
        // demanded for this device must lead to the same tier as the other lookups.
        scoped_objc<MTL::Function> function(
            MU::GetViewRenderingFragmentFunction(MU::demandDefaultLibrary(device.get())));
        // ASSERT rather than EXPECT, because the next line dereferences function.
        ASSERT_TRUE(function);
        EXPECT_EQ(text(function->name()), std::string("multiTextureShader_GPUFamily") + row.tier);
    }
}

TEST_F(MetalUtilsTest, NilDeviceHasNoLimitsAndNoObjects)
{
    EXPECT_EQ(MU::getMaxTextureSize(nullptr), std::nullopt);
    EXPECT_EQ(MU::getMaxNumTexturesPerRenderPass(nullptr), 0u);
    // The stencil-fill name needs no device object, so a nil device falls back to the Apple1
    // variant instead of nil.
    EXPECT_EQ(text(MU::GetStencilFillFragmentFunctionName(nullptr)), "stencilFiller_GPUFamilyApple1");
    EXPECT_EQ(MU::GetViewRenderingFragmentFunction(nullptr), nullptr);
    // Even with an explicit fragment name, the descriptor lookup yields null without a device.
    EXPECT_EQ(MU::GetStencilPipelineDescriptor(nullptr, CFSTR("Fill Stencil Pipeline"),
                                               CFSTR("simpleStencilFiller")),
              nullptr);
    EXPECT_EQ(MU::demandCommandQueue(nullptr), nullptr);
    EXPECT_EQ(MU::demandDefaultLibrary(nullptr), nullptr);
    EXPECT_EQ(MU::demandViewRenderingPipelineState(nullptr), nullptr);
    EXPECT_EQ(MU::demandUseStencilState(nullptr), nullptr);
    // GPUDeviceManager hands back a non-null record even for nil, while every demand above returns
    // null.
    EXPECT_NE(MU::GPUDeviceManager::Get().getDeviceResources(nullptr), nullptr);
}

// A library that belongs to no device and records the function names asked of it.
class DevicelessLibrary : public MTL::Library
{
public:
    // A nil device here is what makes the variant choice fall back to Apple1 in the test below.
    MTL::Device* device() const override { return nullptr; }
    // Records the name and returns no function, so the caller sees a failed lookup after asking.
    MTL::Function* newFunctionWithName(NS::String name) override
    {
        fAsked.push_back(text(name));
        return nullptr;
    }

    // Names in the order they were asked; the test expects exactly one entry.
    std::vector<std::string> fAsked;
};

// A library whose device is nil makes GetViewRenderingFragmentFunction ask once for the Apple1
// name and pass on the null it gets.
TEST_F(MetalUtilsTest, LibraryWithoutDeviceTakesTheApple1Variant)
{
    scoped_objc<DevicelessLibrary> library(new DevicelessLibrary);
    EXPECT_EQ(MU::GetViewRenderingFragmentFunction(library.get()), nullptr);
    EXPECT_EQ(library->fAsked, std::vector<std::string>{"multiTextureShader_GPUFamilyApple1"});
}

using PipelineDemand = MTL::RenderPipelineState* (*)(MTL::Device*);

// One expected pipeline: the function that demands it and what its descriptor should record.
// sourceAlpha is checked only when blending is true, and depthStencil is expected as both the
// depth and the stencil attachment format.
struct PipelineRow
{
    PipelineDemand demand;
    const char* label;
    const char* vertex;
    const char* fragment;
    bool blending;
    MTL::BlendFactor sourceAlpha;
    MTL::PixelFormat depthStencil;
};

// Built once behind a function-local static, so the descriptor test and every demandAll call walk
// the same rows in the same order.
const std::vector<PipelineRow>& pipelineRows()
{
    // Short aliases keep the rows compact; unset marks a pipeline with no depth or stencil
    // attachment.
    constexpr auto one = MTL::BlendFactorOne;
    constexpr auto alpha = MTL::BlendFactorSourceAlpha;
    constexpr auto unset = MTL::PixelFormatInvalid;
    constexpr auto ds = MTL::PixelFormatDepth32Float_Stencil8;
    // The stencil-filler and multi-texture names carry the Apple6 suffix because the tests that
    // walk these rows use a device with family 2002, which the tier table maps to Apple6.
    static const std::vector<PipelineRow> rows{
        {MU::demandViewRenderingPipelineState, "Texturing Pipeline", "vertexShader",
         "multiTextureShader_GPUFamilyApple6", true, one, unset},
        {MU::demandViewRenderingPipelineStateWithStencil, "Rendering Pipeline With Stencil", "vertexShader",
         "multiTextureShader_GPUFamilyApple6", true, one, ds},
        {MU::demandBlitPipelineState, "Blit pipeline", "vertexShader", "blitFragmentShader", false, one,
         unset},
        {MU::demandBlitPipelineStateWithStencil, "Blit pipeline", "vertexShader", "blitFragmentShader", false,
         one, ds},
        {MU::demandStencilEditPipelineState, "Fill Stencil Pipeline", "vertexShader",
         "stencilFiller_GPUFamilyApple6", true, alpha, ds},
        {MU::demandGaussianBlurPipelineState, "Guassian blur pipeline state", "blurVertexShader",
         "blurFragmentShader", true, one, unset},
        {MU::demandGaussianBlurPipelineStateWithStencil, "Guassian blur pipeline state", "blurVertexShader",
         "blurFragmentShader", true, one, ds},
        {MU::demandPrimitiveRenderingPipelineState, "Primitive Rendering Pipeline", "vertexShader",
         "colorFragmentShader", true, alpha, unset},
        {MU::demandPrimitiveRenderingPipelineStateWithStencil, "Primitive Rendering Pipeline", "vertexShader",
         "colorFragmentShader", true, alpha, ds},
        {MU::demandAlphaBitmapStencilFillPipelineState, "Fill Stencil Pipeline", "vertexShader",
         "stencilFiller_GPUFamilyApple6", true, alpha, ds},
        {MU::demandGeometryStencilFillPipelineState, "Fill Stencil Pipeline", "vertexShader",
         "simpleStencilFiller", true, alpha, ds},
    };
    return rows;
}

TEST_F(MetalUtilsTest, PipelineRowsAsTheirDescriptorsRecordThem)
{
    // Family 2002 puts the device on the Apple6 tier that the rows' fragment names expect.
    scoped_objc<MTL::Device> device = newDevice({2002});
    for (const PipelineRow& row : pipelineRows()) {
        SCOPED_TRACE(row.label + std::string(" / ") + row.fragment);
        // Not wrapped in scoped_objc: the same state comes back on later demands for this device,
        // as the record test below checks.
        MTL::RenderPipelineState* state = row.demand(device.get());
        ASSERT_NE(state, nullptr);
        const MTL::RenderPipelineDescriptor* descriptor = state->descriptor();
        EXPECT_EQ(text(descriptor->label()), row.label);
        EXPECT_EQ(text(descriptor->vertexFunction()->name()), row.vertex);
        EXPECT_EQ(text(descriptor->fragmentFunction()->name()), row.fragment);
        // Only attachment 0 is checked; every row expects BGRA8Unorm there with a full write mask.
        const MTL::RenderPipelineColorAttachmentDescriptor* color = descriptor->colorAttachments()->object(0);
        EXPECT_EQ(color->pixelFormat(), MTL::PixelFormatBGRA8Unorm);
        EXPECT_EQ(color->isBlendingEnabled(), row.blending);
        EXPECT_EQ(color->writeMask(), MTL::ColorWriteMaskAll);
        // Blend settings are checked only when blending is on. Among them, only the source alpha
        // factor differs between rows, being either One or SourceAlpha.
        if (row.blending) {
            EXPECT_EQ(color->rgbBlendOperation(), MTL::BlendOperationAdd);
            EXPECT_EQ(color->alphaBlendOperation(), MTL::BlendOperationAdd);
            EXPECT_EQ(color->sourceRGBBlendFactor(), MTL::BlendFactorOne);
            EXPECT_EQ(color->sourceAlphaBlendFactor(), row.sourceAlpha);
            EXPECT_EQ(color->destinationRGBBlendFactor(), MTL::BlendFactorOneMinusSourceAlpha);
            EXPECT_EQ(color->destinationAlphaBlendFactor(), MTL::BlendFactorOneMinusSourceAlpha);
        }
        // Depth and stencil formats come from the same row field: a pipeline has either the
        // combined Depth32Float_Stencil8 attachment or neither.
        EXPECT_EQ(descriptor->depthAttachmentPixelFormat(), row.depthStencil);
        EXPECT_EQ(descriptor->stencilAttachmentPixelFormat(), row.depthStencil);
    }
}

using StencilDemand = MTL::DepthStencilState* (*)(MTL::Device*);

// One depth-stencil state: the compare function and the fail and pass operations expected on both
// faces, the stencil write mask, and the depth compare function.
struct StencilRow
{
    StencilDemand demand;
    const char* name;
    MTL::CompareFunction compare;
    MTL::StencilOperation failure;
    MTL::StencilOperation pass;
    uint32_t writeMask;
    MTL::CompareFunction depthCompare;
};

// Static like pipelineRows, so demandAll appends these four states after the eleven pipelines,
// always in this order.
const std::vector<StencilRow>& stencilRows()
{
    // The three push and pop states write all stencil bits and pass depth Always. The use state
    // writes no stencil bits and tests depth with LessEqual.
    static const std::vector<StencilRow> rows{
        {MU::demandInitialStencilPushState, "initial push", MTL::CompareFunctionAlways,
         MTL::StencilOperationZero, MTL::StencilOperationReplace, 0xFF, MTL::CompareFunctionAlways},
        {MU::demandStencilPushState, "push", MTL::CompareFunctionEqual, MTL::StencilOperationKeep,
         MTL::StencilOperationIncrementWrap, 0xFF, MTL::CompareFunctionAlways},
        {MU::demandStencilPopState, "pop", MTL::CompareFunctionEqual, MTL::StencilOperationKeep,
         MTL::StencilOperationDecrementWrap, 0xFF, MTL::CompareFunctionAlways},
        {MU::demandUseStencilState, "use", MTL::CompareFunctionEqual, MTL::StencilOperationKeep,
         MTL::StencilOperationKeep, 0x00, MTL::CompareFunctionLessEqual},
    };
    return rows;
}

TEST_F(MetalUtilsTest, DepthStencilRowsAsTheirDescriptorsRecordThem)
{
    scoped_objc<MTL::Device> device = newDevice({2002});
    for (const StencilRow& row : stencilRows()) {
        SCOPED_TRACE(row.name);
        MTL::DepthStencilState* state = row.demand(device.get());
        ASSERT_NE(state, nullptr);
        const MTL::DepthStencilDescriptor* descriptor = state->descriptor();
        EXPECT_EQ(descriptor->depthCompareFunction(), row.depthCompare);
        // Depth writes are expected on for every row, including those whose depth compare is
        // Always.
        EXPECT_TRUE(descriptor->isDepthWriteEnabled());
        // Front and back faces must carry identical settings, so each row is checked against both.
        for (const MTL::StencilDescriptor* face :
             {descriptor->frontFaceStencil(), descriptor->backFaceStencil()}) {
            ASSERT_NE(face, nullptr);
            EXPECT_EQ(face->stencilCompareFunction(), row.compare);
            EXPECT_EQ(face->stencilFailureOperation(), row.failure);
            EXPECT_EQ(face->depthFailureOperation(), MTL::StencilOperationKeep);
            EXPECT_EQ(face->depthStencilPassOperation(), row.pass);
            // The read mask is 0xFF in every row; only the write mask varies.
            EXPECT_EQ(face->readMask(), 0xFFu);
            EXPECT_EQ(face->writeMask(), row.writeMask);
        }
    }
}

// Every object a device's record holds, demanded now, in the record's order.
std::vector<NS::Object*> demandAll(MTL::Device* device)
{
    // The queue and library come first, then 11 pipelines and 4 depth-stencil states: 2 + 11 + 4 =
    // 17 objects, the count the next test asserts.
    std::vector<NS::Object*> objects{MU::demandCommandQueue(device), MU::demandDefaultLibrary(device)};
    for (const PipelineRow& row : pipelineRows()) {
        objects.push_back(row.demand(device));
    }
    for (const StencilRow& row : stencilRows()) {
        objects.push_back(row.demand(device));
    }
    return objects;
}

TEST_F(MetalUtilsTest, SameObjectsForOneDeviceSeparateRecordsForTwo)
{
    scoped_objc<MTL::Device> first = newDevice({2002});
    scoped_objc<MTL::Device> second = newDevice({2002});

    // Any null here would be pushed as nullptr; the loop below catches that for each object.
    const std::vector<NS::Object*> objects = demandAll(first.get());
    ASSERT_EQ(objects.size(), 17u);
    for (NS::Object* object : objects) {
        EXPECT_NE(object, nullptr);
    }
    // A second round returns the identical pointers, so each object is made once per device and
    // then kept.
    EXPECT_EQ(demandAll(first.get()), objects);
    // A second device with the same families gets a different object at every position, so nothing
    // is shared between devices.
    const std::vector<NS::Object*> others = demandAll(second.get());
    for (size_t index = 0; index < objects.size(); ++index) {
        EXPECT_NE(others[index], objects[index]) << "object " << index;
    }
    MU::GPUDeviceManager& manager = MU::GPUDeviceManager::Get();
    // The record itself is stable for one device and distinct across two.
    EXPECT_EQ(manager.getDeviceResources(first.get()), manager.getDeviceResources(first.get()));
    EXPECT_NE(manager.getDeviceResources(first.get()), manager.getDeviceResources(second.get()));
}

// Every pipeline and depth-stencil demand; none of them made.
std::vector<NS::Object*> demandStates(MTL::Device* device)
{
    std::vector<NS::Object*> all = demandAll(device);
    // Skips the queue and library at positions 0 and 1, leaving the 15 states.
    return {all.begin() + 2, all.end()};
}

TEST_F(MetalUtilsTest, HiddenLibraryFailsEveryStateUntilItIsBack)
{
    scoped_objc<MTL::Device> device = newDevice({2002});
    {
        // HiddenLibrary makes the default library unavailable for this scope; the command queue is
        // still made because it does not depend on the library.
        MetalTesting::HiddenLibrary hidden("com.vork.PellixLib2Mac");
        EXPECT_NE(MU::demandCommandQueue(device.get()), nullptr);
        EXPECT_EQ(MU::demandDefaultLibrary(device.get()), nullptr);
        // All 15 states fail while the library is hidden.
        EXPECT_EQ(demandStates(device.get()), std::vector<NS::Object*>(15, nullptr));
    }
    // Once the scope ends, the library and every state are made, so the failed demands were not
    // remembered as null.
    EXPECT_NE(MU::demandDefaultLibrary(device.get()), nullptr);
    for (NS::Object* state : demandStates(device.get())) {
        EXPECT_NE(state, nullptr);
    }
}

TEST_F(MetalUtilsTest, MissingFunctionOrFailedCreationIsAskedForAgain)
{
    // A 1005 device is on the Apple5 tier, so the stencil variant hidden below is the one this
    // device asks for.
    scoped_objc<MTL::Device> device = newDevice({1005});
    {
        MetalTesting::HiddenFunction hidden("blitFragmentShader");
        // Hiding one function fails only the pipelines that use it; the primitive pipeline, built
        // on colorFragmentShader, is still made.
        EXPECT_EQ(MU::demandBlitPipelineState(device.get()), nullptr);
        EXPECT_NE(MU::demandPrimitiveRenderingPipelineState(device.get()), nullptr);
    }
    {
        MetalTesting::HiddenFunction hidden("stencilFiller_GPUFamilyApple5");
        EXPECT_EQ(MU::demandStencilEditPipelineState(device.get()), nullptr);
        // When its fragment function cannot be found, GetStencilPipelineDescriptor returns null
        // rather than a descriptor without one.
        EXPECT_EQ(MU::GetStencilPipelineDescriptor(device.get(), CFSTR("Fill Stencil Pipeline"),
                                                   CFSTR("stencilFiller_GPUFamilyApple5")),
                  nullptr);
    }
    {
        // FailPipelineCreation makes state creation fail even though both functions exist.
        MetalTesting::FailPipelineCreation failing;
        EXPECT_EQ(MU::demandGaussianBlurPipelineState(device.get()), nullptr);
    }
    // With every injection gone, each of the three failed demands now succeeds: no null was
    // cached.
    EXPECT_NE(MU::demandBlitPipelineState(device.get()), nullptr);
    EXPECT_NE(MU::demandStencilEditPipelineState(device.get()), nullptr);
    EXPECT_NE(MU::demandGaussianBlurPipelineState(device.get()), nullptr);
}

// Runs in a child process because the default device is settled once per process, so an earlier
// demand in the test runner would decide the outcome.
TEST(MetalUtilsDefaultDeviceTest, NilDefaultDeviceIsNeverAskedForAgain)
{
    RunInChildProcess([] {
        {
            // With no system device, the first demand must return null, otherwise the lambda
            // reports failure.
            MetalTesting::NoSystemDevice none;
            if (MU::demandMetalDevice() != nullptr) {
                return false;
            }
        }
        // A system device exists now, yet demandMetalDevice still returns null: the nil outcome is
        // kept for the rest of the process.
        scoped_objc<MTL::Device> present(MTLCreateSystemDefaultDevice());
        return present && MU::demandMetalDevice() == nullptr;
    });
}

TEST(MetalUtilsDefaultDeviceTest, DefaultDeviceIsMadeOnce)
{
    RunInChildProcess([] {
        MetalTesting::DeviceConfiguration first;
        first.name = "first";
        MTL::Device* made = nullptr;
        {
            MetalTesting::DefaultDevice device(first);
            // The device made while the "first" configuration is the default is the one kept.
            made = MU::demandMetalDevice();
        }
        MetalTesting::DeviceConfiguration second;
        second.name = "second";
        // After the default switches to "second", demandMetalDevice must still return the first
        // device by identity and name, and platformSupportsMetal must report true.
        MetalTesting::DefaultDevice device(second);
        return made != nullptr && MU::demandMetalDevice() == made && text(made->name()) == "first" &&
               MU::platformSupportsMetal();
    });
}

TEST_F(MetalUtilsTest, ClearTextureEncodesOneClearingPassWithoutDraws)
{
    MetalDrawing::Renderer renderer;
    // An 8×4 texture with every byte 0xFF, four bytes per pixel, so a successful clear shows as
    // all bytes turning to 0.
    MTL::Texture* texture = renderer.texture(8, 4, std::vector<uint8_t>(8 * 4 * 4, 0xFF));
    // Created before any commands are encoded, so the buffer below is the only one it should hold.
    MetalTesting::CommandLog log;

    MTL::CommandBuffer* commands = MU::demandCommandQueue(renderer.device())->commandBuffer();
    // clearTexture encodes into the caller's buffer; the test commits and waits before reading the
    // log and the pixels.
    MU::clearTexture(texture, commands);
    MetalDrawing::Renderer::commitAndWait(commands);

    const std::vector<MetalTesting::LoggedCommandBuffer> buffers = log.commandBuffers();
    ASSERT_EQ(buffers.size(), 1u);
    ASSERT_EQ(buffers[0].encoders.size(), 1u);
    const MetalTesting::LoggedEncoder& encoder = buffers[0].encoders[0];
    EXPECT_EQ(encoder.kind, "render");
    EXPECT_EQ(encoder.label, "MyRenderEncoder");
    // Exactly two events, the colour attachment set-up and the pipeline binding, with no draw
    // after them, so the clear comes from the pass itself.
    ASSERT_EQ(encoder.events.size(), 2u);
    EXPECT_EQ(encoder.events[0].rfind("colorAttachment", 0), 0u) << encoder.events[0];
    EXPECT_NE(encoder.events[0].find("load=2 store=1 clearColor=(0, 0, 0, 0)"), std::string::npos)
        << encoder.events[0];
    // The pass binds the primitive rendering pipeline even though it draws nothing.
    EXPECT_EQ(encoder.events[1], "setRenderPipelineState \"Primitive Rendering Pipeline\"");
    // All 8 × 4 × 4 = 128 bytes read back as zero.
    EXPECT_EQ(MetalTesting::readColor(texture), std::vector<uint8_t>(8 * 4 * 4, 0));
}

} // namespace MetalUtilsTests
