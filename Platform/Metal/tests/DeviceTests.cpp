/*
 * Tests the system default device and devices built from explicit configurations. Repeated
 * default-device calls answer one shared device with one more retain per call. A NoSystemDevice
 * switch makes the call answer null while the switch lives, and a scoped DefaultDevice replaces
 * the default only within its scope. A parameterized suite checks the largest texture side each
 * family list allows, and a last test pins several enum constants to fixed numbers.
 */
#include <Foundation/NSString.h>
#include <Metal/Metal.h>
#include <MetalTesting/SystemDevice.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SystemDevice, OneNamedDeviceRetainedForEachCaller)
{
    MTL::Device* first = MTLCreateSystemDefaultDevice();
    ASSERT_NE(first, nullptr);
    // The baseline is taken after the first call, so only the second call's retain is counted.
    const unsigned long held = first->retainCount();
    MTL::Device* second = MTLCreateSystemDefaultDevice();
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->retainCount(), held + 1);
    // Each caller owns the reference it got and releases it.
    second->release();
    EXPECT_EQ(first->retainCount(), held);
    EXPECT_EQ(NS::UTF8String(first->name()), "Tide Software GPU");
    first->release();
}

TEST(SystemDevice, DefaultConfiguration)
{
    MTL::Device* device = MTLCreateSystemDefaultDevice();
    EXPECT_EQ(device->minimumLinearTextureAlignmentForPixelFormat(MTL::PixelFormatBGRA8Unorm), 256u);
    EXPECT_TRUE(device->supportsFamily(MTL::GPUFamilyMac1));
    EXPECT_TRUE(device->supportsFamily(MTL::GPUFamilyMac2));
    EXPECT_FALSE(device->supportsFamily(MTL::GPUFamilyApple7));
    EXPECT_FALSE(device->hasUnifiedMemory());
    device->release();
}

TEST(SystemDevice, NoneWhileTheSwitchIsOn)
{
    {
        MetalTesting::NoSystemDevice noDevice;
        EXPECT_EQ(MTLCreateSystemDefaultDevice(), nullptr);
    }
    MTL::Device* device = MTLCreateSystemDefaultDevice();
    EXPECT_NE(device, nullptr);
    device->release();
}

TEST(SystemDevice, ConfiguredDefaultLastsForItsScope)
{
    MTL::Device* before = MTLCreateSystemDefaultDevice();
    {
        MetalTesting::DeviceConfiguration configuration;
        configuration.name = "Tier Five";
        configuration.families = {1005};
        // Lives for this block only; once it is destroyed, the default-device call answers the
        // earlier default object again.
        MetalTesting::DefaultDevice scoped(configuration);
        MTL::Device* device = MTLCreateSystemDefaultDevice();
        EXPECT_EQ(NS::UTF8String(device->name()), "Tier Five");
        EXPECT_TRUE(device->supportsFamily(MTL::GPUFamilyApple5));
        device->release();
    }
    MTL::Device* after = MTLCreateSystemDefaultDevice();
    // The same object as before the scope, so the scoped default neither replaced nor destroyed
    // it.
    EXPECT_EQ(after, before);
    after->release();
    before->release();
}

// One row: the family list a device is configured with, and the largest side a texture may have on
// that device.
struct SideCase
{
    std::vector<long> families;
    unsigned long maximumSide;
};

class MaximumTextureSide : public ::testing::TestWithParam<SideCase>
{};

TEST_P(MaximumTextureSide, AnswersNilPastTheTiersLimit)
{
    MetalTesting::DeviceConfiguration configuration;
    configuration.families = GetParam().families;
    // A fresh device for each row, released at the end of the test.
    MTL::Device* device = MetalTesting::makeDevice(configuration);
    const unsigned long side = GetParam().maximumSide;
    // For side S, S × 1 and 1 × S succeed, while (S+1) × 1 and 1 × (S+1) fail. A zero width fails
    // on every tier. For example, with 8192 the size 8193 × 1 answers nil.
    for (const auto& [width, height, made] :
         {std::tuple{side, 1ul, true}, std::tuple{1ul, side, true}, std::tuple{side + 1, 1ul, false},
          std::tuple{1ul, side + 1, false}, std::tuple{0ul, 1ul, false}}) {
        MTL::TextureDescriptor* descriptor = MTL::TextureDescriptor::alloc()->init();
        descriptor->setPixelFormat(MTL::PixelFormatBGRA8Unorm);
        descriptor->setWidth(width);
        descriptor->setHeight(height);
        MTL::Texture* texture = device->newTextureWithDescriptor(descriptor);
        EXPECT_EQ(texture != nullptr, made) << width << " x " << height;
        if (texture) {
            texture->release();
        }
        descriptor->release();
    }
    device->release();
}

// An empty family list gets 8192, as do the next two rows; every other row allows 16384.
INSTANTIATE_TEST_SUITE_P(Tiers, MaximumTextureSide,
                         ::testing::Values(SideCase{{}, 8192}, SideCase{{1001}, 8192}, SideCase{{1002}, 8192},
                                           SideCase{{1003}, 16384}, SideCase{{1007}, 16384},
                                           SideCase{{2001}, 16384}, SideCase{{2002}, 16384},
                                           SideCase{{4001}, 16384}, SideCase{{4002}, 16384}));

TEST(Numbers, KeepMetalsValues)
{
    EXPECT_EQ(MTL::PixelFormatDepth32Float_Stencil8, 260u);
    EXPECT_EQ(MTL::ResourceStorageModeManaged, 16u);
    EXPECT_EQ(MTL::ResourceStorageModePrivate, 32u);
    EXPECT_EQ(MTL::CompareFunctionLessEqual, 3u);
    EXPECT_EQ(MTL::StencilOperationIncrementWrap, 6u);
    EXPECT_EQ(MTL::StencilOperationDecrementWrap, 7u);
    EXPECT_EQ(MTL::BlendFactorOneMinusSourceAlpha, 5u);
    EXPECT_EQ(MTL::TextureUsageRenderTarget, 4u);
    EXPECT_EQ(MTL::ResourceUsageSample, 4u);
    EXPECT_EQ(MTL::TextureType2D, 2u);
    EXPECT_EQ(MTL::PrimitiveTypeTriangle, 3u);
    EXPECT_EQ(MTL::CaptureDestinationGPUTraceDocument, 2);
    EXPECT_EQ(MTL::GPUFamilyMacCatalyst2, 4002);
}

} // namespace
