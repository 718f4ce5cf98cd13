/*
 * Tests how the CPU and GPU views of memory stay in step for shared, managed and private storage.
 * MemoryModel wraps one zeroed, page-aligned page in a no-copy buffer and views it as a 4 × 2
 * BGRA8 linear texture with a 256-byte row pitch. Its tests run once per storage mode: a shared
 * CPU write shows to the GPU at once, a managed one only after didModifyRange covers its bytes,
 * and a GPU write reaches the managed CPU copy only after a synchronize blit. The remaining tests
 * check the limits of getBytes, the missing CPU copy of private buffers, the shared fallback on
 * devices without managed storage, no-copy deallocation and alignment rules.
 */
#include "MetalFixture.h"

#include <MetalTesting/Readback.h>
#include <MetalTesting/SystemDevice.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

using MetalFixtures::MetalTest;

constexpr unsigned long kWidth = 4;
constexpr unsigned long kHeight = 2;
// The pitch matches the 256-byte linear texture alignment for BGRA8, well above the 16 bytes a
// 4-pixel row needs.
constexpr unsigned long kPitch = 256;

struct ModeCase
{
    const char* name;
    MTL::ResourceOptions options;
    // Whether the CPU's write shows to the GPU before didModifyRange.
    bool sharedCopy;
};

class MemoryModel : public MetalTest, public ::testing::WithParamInterface<ModeCase>
{
protected:
    void SetUp() override
    {
        MetalTest::SetUp();
        // One zeroed, page-aligned page meets the no-copy buffer's whole-page rule and makes every
        // pixel start at 0.
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        fMemory = std::aligned_alloc(page, page);
        std::memset(fMemory, 0, page);
        // The deallocator frees the page when the buffer dies, so the fixture never frees fMemory
        // itself.
        fBuffer = keep(fDevice->newBufferWithBytesNoCopy(
            fMemory, page, GetParam().options, [](void* memory, unsigned long) { std::free(memory); }));
        MTL::TextureDescriptor* descriptor = MTL::TextureDescriptor::texture2DDescriptorWithPixelFormat(
            MTL::PixelFormatBGRA8Unorm, kWidth, kHeight, false);
        descriptor->setUsage(MTL::TextureUsage(MTL::TextureUsageShaderRead | MTL::TextureUsageRenderTarget));
        // The texture starts at offset 0 of the buffer and reads rows that lie 256 bytes apart.
        fTexture = keep(fBuffer->newTextureWithDescriptor(descriptor, 0, kPitch));
    }

    // The GPU's view of the pixel at column 1 of row 1.
    std::vector<uint8_t> gpuPixel()
    {
        const std::vector<uint8_t> pixels = MetalTesting::readColor(fTexture);
        // readColor packs rows tightly, 4 pixels of 4 bytes each, so row 1, column 1 starts at (4
        // + 1) * 4 = 20.
        const size_t at = (kWidth + 1) * 4;
        return {pixels.begin() + at, pixels.begin() + at + 4};
    }

    void* fMemory = nullptr;
    MTL::Buffer* fBuffer = nullptr;
    MTL::Texture* fTexture = nullptr;
};

TEST_P(MemoryModel, CPUWriteReachesTheLinearTextureAsTheModeSays)
{
    ASSERT_NE(fTexture, nullptr);
    EXPECT_EQ(fBuffer->contents(), fMemory);
    const uint8_t pixel[4] = {10, 20, 30, 255};
    // In the buffer, the same pixel lies one 256-byte row plus 4 bytes in, at offset 260.
    const size_t offset = kPitch + 4;
    std::memcpy(static_cast<uint8_t*>(fBuffer->contents()) + offset, pixel, 4);
    const std::vector<uint8_t> written(pixel, pixel + 4);
    const std::vector<uint8_t> untouched(4, 0);
    EXPECT_EQ(gpuPixel(), GetParam().sharedCopy ? written : untouched);

    // Covers bytes 0 to 259 and stops just short of the pixel, so managed memory still shows
    // zeros.
    fBuffer->didModifyRange(NSMakeRange(0, offset));
    EXPECT_EQ(gpuPixel(), GetParam().sharedCopy ? written : untouched) << "a range short of the pixel";

    // Covering the pixel's 4 bytes brings the write to the GPU in both modes.
    fBuffer->didModifyRange(NSMakeRange(offset, 4));
    EXPECT_EQ(gpuPixel(), written);
}

TEST_P(MemoryModel, GPUWriteReachesTheCPUAfterSynchronizeExecuted)
{
    MTL::CommandBuffer* render = fQueue->commandBuffer();
    MTL::RenderPassDescriptor* pass = passOver(fTexture);
    // The clear color is red in RGBA order; stored as BGRA8, it reads as the bytes 0, 0, 255, 255.
    pass->colorAttachments()->object(0)->setClearColor(MTL::ClearColorMake(1, 0, 0, 1));
    render->renderCommandEncoderWithDescriptor(pass)->endEncoding();
    commitAndWait(render);
    const auto* cpu = static_cast<const uint8_t*>(fBuffer->contents());
    const std::vector<uint8_t> red{0, 0, 255, 255};
    EXPECT_EQ(gpuPixel(), red);
    // Before the synchronize, only shared memory shows the clear to the CPU; managed memory still
    // holds the zeros from SetUp.
    EXPECT_EQ(std::vector<uint8_t>(cpu, cpu + 4), GetParam().sharedCopy ? red : std::vector<uint8_t>(4, 0));

    MTL::CommandBuffer* synchronize = fQueue->commandBuffer();
    MTL::BlitCommandEncoder* blit = synchronize->blitCommandEncoder();
    // Copies the GPU's contents into the buffer's CPU copy, which commitAndWait then lets the test
    // read.
    blit->synchronizeResource(fBuffer);
    blit->endEncoding();
    commitAndWait(synchronize);
    EXPECT_EQ(std::vector<uint8_t>(cpu, cpu + 4), red);
}

INSTANTIATE_TEST_SUITE_P(Modes, MemoryModel,
                         ::testing::Values(ModeCase{"Shared", MTL::ResourceStorageModeShared, true},
                                           ModeCase{"Managed", MTL::ResourceStorageModeManaged, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MetalTest, GetBytesReadsTheCPUCopyOfSharedAndManagedTexturesOnly)
{
    MTL::Texture* managed = newTexture(2, 2, MTL::PixelFormatBGRA8Unorm, MTL::StorageModeManaged);
    MTL::CommandBuffer* commands = fQueue->commandBuffer();
    MTL::RenderPassDescriptor* pass = passOver(managed);
    // A blue clear, which BGRA8 stores as the bytes 255, 0, 0, 255.
    pass->colorAttachments()->object(0)->setClearColor(MTL::ClearColorMake(0, 0, 1, 1));
    commands->renderCommandEncoderWithDescriptor(pass)->endEncoding();
    MTL::BlitCommandEncoder* blit = commands->blitCommandEncoder();
    // Synchronized in the same buffer after the pass, so getBytes reads the cleared pixel.
    blit->synchronizeResource(managed);
    blit->endEncoding();
    commitAndWait(commands);
    uint8_t pixel[4] = {};
    managed->getBytes(pixel, 4, MTL::RegionMake2D(1, 1, 1, 1), 0);
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4), (std::vector<uint8_t>{255, 0, 0, 255}));

    MTL::Texture* privateTexture = newTexture(2, 2);
    // Reading this texture with getBytes is reported as a storageMode violation.
    privateTexture->getBytes(pixel, 4, MTL::RegionMake2D(0, 0, 1, 1), 0);
    EXPECT_EQ(fValidation.expect("storageMode"), 1u);
    // A region 2 pixels wide starting at column 1 runs past the texture's 2-pixel width, so it is
    // reported as out of bounds.
    managed->getBytes(pixel, 4, MTL::RegionMake2D(1, 1, 2, 1), 0);
    EXPECT_EQ(fValidation.expect("blitBounds"), 1u);
}

TEST_F(MetalTest, PrivateStorageHasNoCPUCopy)
{
    MTL::Buffer* buffer = newBuffer(nullptr, 64, MTL::ResourceStorageModePrivate);
    EXPECT_EQ(buffer->contents(), nullptr);
    EXPECT_EQ(buffer->storageMode(), MTL::StorageModePrivate);
    EXPECT_EQ(buffer->resourceOptions(), MTL::ResourceStorageModePrivate);
}

TEST_F(MetalTest, ADeviceWithoutManagedStorageAnswersShared)
{
    MetalTesting::DeviceConfiguration configuration;
    configuration.managedStorage = false;
    MTL::Device* device = keep(MetalTesting::makeDevice(configuration));
    // On this device a managed request answers shared storage, for buffers and for textures alike,
    // even though the descriptor still says managed.
    MTL::Buffer* buffer = keep(device->newBufferWithLength(64, MTL::ResourceStorageModeManaged));
    EXPECT_EQ(buffer->storageMode(), MTL::StorageModeShared);
    MTL::TextureDescriptor* descriptor =
        MTL::TextureDescriptor::texture2DDescriptorWithPixelFormat(MTL::PixelFormatBGRA8Unorm, 4, 4, false);
    EXPECT_EQ(descriptor->storageMode(), MTL::StorageModeManaged);
    MTL::Texture* texture = keep(device->newTextureWithDescriptor(descriptor));
    EXPECT_EQ(texture->storageMode(), MTL::StorageModeShared);
}

TEST_F(MetalTest, NoCopyBufferRunsItsDeallocatorWhenItDies)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* memory = std::aligned_alloc(page, page);
    void* freed = nullptr;
    MTL::Buffer* buffer = fDevice->newBufferWithBytesNoCopy(memory, page, MTL::ResourceStorageModeShared,
                                                            [&freed](void* pointer, unsigned long) {
                                                                freed = pointer;
                                                                std::free(pointer);
                                                            });
    // The deallocator does not run while the buffer lives; release ends the buffer's life here,
    // and the deallocator then gets the original pointer.
    EXPECT_EQ(freed, nullptr);
    buffer->release();
    EXPECT_EQ(freed, memory);
}

TEST_F(MetalTest, NoCopyBufferNeedsWholePages)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* memory = std::aligned_alloc(page, 2 * page);
    auto* bytes = static_cast<uint8_t*>(memory);
    // A pointer 16 bytes into the page is not page-aligned, and a length 16 bytes short is not a
    // whole page. Both calls answer nil and count as alignment violations.
    EXPECT_EQ(fDevice->newBufferWithBytesNoCopy(bytes + 16, page, MTL::ResourceStorageModeShared, nullptr),
              nullptr);
    EXPECT_EQ(fDevice->newBufferWithBytesNoCopy(bytes, page - 16, MTL::ResourceStorageModeShared, nullptr),
              nullptr);
    EXPECT_EQ(fValidation.expect("alignment"), 2u);
    std::free(memory);
}

TEST_F(MetalTest, LinearTextureNeedsAlignedOffsetAndPitch)
{
    MTL::Buffer* buffer = newBuffer(nullptr, 4096);
    MTL::TextureDescriptor* descriptor =
        MTL::TextureDescriptor::texture2DDescriptorWithPixelFormat(MTL::PixelFormatBGRA8Unorm, 8, 4, false);
    // Offset 16 and pitch 128 each break the 256-byte alignment.
    EXPECT_EQ(buffer->newTextureWithDescriptor(descriptor, 16, 256), nullptr);
    EXPECT_EQ(buffer->newTextureWithDescriptor(descriptor, 0, 128), nullptr);
    EXPECT_EQ(fValidation.expect("alignment"), 2u);
    // The last row ends at 3840 + 3 × 256 + 32 = 4640 bytes, past the end of the 4096-byte buffer.
    EXPECT_EQ(buffer->newTextureWithDescriptor(descriptor, 3840, 256), nullptr);
    EXPECT_EQ(fValidation.expect("blitBounds"), 1u);
    MTL::Texture* texture = keep(buffer->newTextureWithDescriptor(descriptor, 256, 256));
    ASSERT_NE(texture, nullptr);
    // Writes 7 into the 32 bytes of row 2, which starts in the buffer at 256 + 2 × 256 = 768.
    std::memset(static_cast<uint8_t*>(buffer->contents()) + 256 + 2 * 256, 7, 8 * 4);
    const std::vector<uint8_t> pixels = MetalTesting::readColor(texture);
    // readColor packs rows of 8 × 4 = 32 bytes, so row 2 starts at index 64, and index 63, the
    // last byte of row 1, stays 0.
    EXPECT_EQ(pixels[2 * 8 * 4], 7);
    EXPECT_EQ(pixels[2 * 8 * 4 - 1], 0);
}

} // namespace
