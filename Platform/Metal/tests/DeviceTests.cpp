#include <Metal/Metal.h>
#include <MetalTesting/SystemDevice.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string utf8(CFStringRef string)
{
    char buffer[256] = {};
    EXPECT_TRUE(CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8));
    return buffer;
}

TEST(SystemDevice, OneNamedDeviceRetainedForEachCaller)
{
    MTL::Device* first = MTLCreateSystemDefaultDevice();
    ASSERT_NE(first, nullptr);
    const unsigned long held = first->retainCount();
    MTL::Device* second = MTLCreateSystemDefaultDevice();
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->retainCount(), held + 1);
    second->release();
    EXPECT_EQ(first->retainCount(), held);
    EXPECT_EQ(utf8(first->name()), "Software Renderer");
    first->release();
}

TEST(SystemDevice, RowsOfBGRATexturesAlignTo64Bytes)
{
    MTL::Device* device = MTLCreateSystemDefaultDevice();
    const unsigned long alignment =
        device->minimumLinearTextureAlignmentForPixelFormat(MTL::PixelFormatBGRA8Unorm);
    EXPECT_EQ(alignment, 64u);
    EXPECT_EQ(MTL::PixelFormatBGRA8Unorm, 80u);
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

} // namespace
