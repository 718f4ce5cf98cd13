// The GPU texture and the layer bases on the backing store and the software Metal device:
// sizing in points and device pixels, the draw event as a CPU pass, what drawing leaves in the
// store's memory and in its shared texture, modified regions, textures without pixels, and what the
// layer bases answer.

#include "BackingStorePasses.h"

#include "Basics/VorkError.h"
#include "UI/GPUTextureMac.h"
#include "UI/Metal/MetalBackingStore.h"
#include "UI/Metal/MetalTextureLayer.h"
#include "UI/PlatformViewBackingProperties.h"
#include "UI/Region.h"

#include <Metal/Metal.h>
#include <MetalTesting/CommandLog.h>
#include <MetalTesting/Readback.h>
#include <MetalTesting/SystemDevice.h>
#include <MetalTesting/Validation.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// Named, so that none of its names meets another file's in a unity build.
namespace GPUTextureTests {

using BackingStorePasses::OpenPasses;
using BackingStorePasses::openPasses;
using Pellix::PlatformViewBackingProperties;
using Pellix::Rect;
using Pellix::Size;
using Transactions = std::vector<std::shared_ptr<Pellix::RenderTransaction>>;

// Message expected on standard output when FillRect is called, between beginDraw and endDraw, on a
// texture that has no pixels.
const char kOutsideDrawEvent[] = "Attempt to draw outside of Draw event";

// The five operations a layer describes its geometry with, answering nothing.
template <typename Base>
class WithoutGeometry : public Base
{
public:
    Rect getRect() override { return {}; }
    std::vector<std::array<PerfVertex, 3>> getVertices(const std::vector<Rect>&, unsigned long,
                                                       double) override
    {
        return {};
    }
    bool isDirty(const Pellix::Region&) override { return false; }
    void drawLayer(const Pellix::Region&) override {}
    bool isOpaque() override { return false; }
};

// Only the render layer base needs updateBackingProperties overridden. The texture layer keeps its
// own, which the layer tests below call.
class PlainRenderLayer : public WithoutGeometry<Pellix::MetalRenderLayer>
{
public:
    void updateBackingProperties(MTL::Device*, double, CGColorSpaceRef, bool) override {}
};

using PlainTextureLayer = WithoutGeometry<Pellix::MetalTextureLayer>;

// The error code of the drawing call, 0 when it did not throw; what it wrote to standard output
// goes to `output`.
int drawingError(const std::function<void()>& draw, std::string& output)
{
    // Capture starts before the call so anything it prints is caught. It is read back after the
    // catch, so it also ends when a VorkError is thrown.
    testing::internal::CaptureStdout();
    int code = 0;
    try {
        draw();
    } catch (const Pellix::VorkError& error) {
        code = error.GetErrorCode();
    }
    output = testing::internal::GetCapturedStdout();
    return code;
}

class GPUTextureTest : public ::testing::Test
{
protected:
    // Each test gets a device with the default configuration and its own colour space, both
    // released in TearDown.
    void SetUp() override
    {
        fDevice = MetalTesting::makeDevice(MetalTesting::DeviceConfiguration{});
        fColorSpace = CGColorSpaceCreateDeviceRGB();
    }

    void TearDown() override
    {
        CGColorSpaceRelease(fColorSpace);
        fDevice->release();
        // fValidation exists for the whole fixture, so violations from any step of the test are
        // reported here, after the device is released.
        for (const MetalTesting::Violation& violation : fValidation.unexpected()) {
            ADD_FAILURE() << "unexpected validation error " << violation.rule << ": " << violation.detail;
        }
    }

    PlatformViewBackingProperties properties(double scale, bool flipped, MTL::Device* device) const
    {
        return PlatformViewBackingProperties(
            PlatformViewBackingProperties::Impl{device, scale, fColorSpace, flipped});
    }
    PlatformViewBackingProperties properties(double scale, bool flipped = false) const
    {
        return properties(scale, flipped, fDevice);
    }

    // The pointer belongs to the texture's implementation and is not retained here.
    static MetalBackingStore* storeOf(const Pellix::GPU::Texture& texture)
    {
        return texture.impl()->getBackingStore();
    }

    // The store's pixels, rows packed, read inside a CPU pass.
    static std::vector<uint8_t> storePixels(const Pellix::GPU::Texture& texture)
    {
        // The CPU pass stays open while the rows are copied and closes when `pass` goes at return.
        const std::shared_ptr<Pellix::CpuRenderTransaction> pass =
            storeOf(texture)->newCpuRenderTransaction();
        const std::shared_ptr<BackingStore> store = pass->getBackingStore();
        const auto width = static_cast<size_t>(store->getPixelWidth());
        std::vector<uint8_t> pixels;
        for (size_t y = 0; y < static_cast<size_t>(store->getPixelHeight()); ++y) {
            const uint8_t* row = store->getPixels() + y * store->getBytesPerRow();
            // Only width × 4 bytes of each row are copied, dropping any padding up to bytesPerRow.
            // The result is width × height × 4 bytes, comparable with a packed vector.
            pixels.insert(pixels.end(), row, row + width * 4);
        }
        return pixels;
    }

    // The shared texture as the GPU reads it, inside a GPU pass.
    static std::vector<uint8_t> texturePixels(const Pellix::GPU::Texture& texture)
    {
        // The vector holds the GPU pass that getTexture adds, keeping it open through readColor. A
        // missing texture gives an empty vector.
        Transactions transactions;
        Cocoa::scoped_objc<MTL::Texture> shared(texture.impl()->getTexture(transactions));
        EXPECT_EQ(transactions.size(), 1u);
        return shared ? MetalTesting::readColor(shared.get()) : std::vector<uint8_t>{};
    }

    MetalTesting::ValidationLog fValidation;
    MTL::Device* fDevice = nullptr;
    CGColorSpaceRef fColorSpace = nullptr;
};

TEST_F(GPUTextureTest, NominalSizesBecomeDevicePixelsWithinTheDeviceLimit)
{
    // Device of another GPU family; its case below expects a lower pixel limit (8192) than the
    // default device (16384).
    MetalTesting::DeviceConfiguration apple1;
    apple1.families = {1001};
    Cocoa::scoped_objc<MTL::Device> smallDevice(MetalTesting::makeDevice(apple1));
    struct Case
    {
        Size nominal;
        double scale;
        MTL::Device* device;
        Size stored;
        CGSize pixels;
    };
    // Worked cases: 0.4 points becomes 1 point, so 2 pixels at scale 2. 10000 at scale 2 would be
    // 20000 pixels, so it stops at 16384. A height of 10000 on the smaller device stops at 8192.
    // Zero and negative sizes become 1 × 1. Finally, 2.75 × 2 = 5.5 gives 5 pixels and 3.5 × 2
    // gives 7.
    const Case cases[] = {
        {{0.4, 20}, 2.0, fDevice, {1.0, 20.0}, {2, 40}},
        {{10000, 10}, 2.0, fDevice, {10000, 10}, {16384, 20}},
        {{10, 10000}, 1.0, smallDevice.get(), {10, 10000}, {10, 8192}},
        {{0, -3}, 1.0, fDevice, {1, 1}, {1, 1}},
        {{2.75, 3.5}, 2.0, fDevice, {2.75, 3.5}, {5, 7}},
    };
    for (const Case& sizing : cases) {
        Pellix::GPU::Texture texture(properties(sizing.scale, false, sizing.device));
        texture.setNominalSize(sizing.nominal);
        const Size stored = texture.getNominalSize();
        EXPECT_EQ(stored.width, sizing.stored.width);
        EXPECT_EQ(stored.height, sizing.stored.height);
        const MetalBackingStore* store = storeOf(texture);
        // The viewport is set by setNominalSize alone, before any pass; the nominal width names
        // the failing case.
        EXPECT_EQ(store->getViewportSize(),
                  (MetalBackingStore::ViewportSize{static_cast<uint32_t>(sizing.pixels.width),
                                                   static_cast<uint32_t>(sizing.pixels.height)}))
            << sizing.nominal.width;
        EXPECT_EQ(store->getBackingScaleFactor(), sizing.scale);

        // The next pass makes the store of that size.
        texture.beginDraw();
        texture.endDraw();
        const Size device = texture.getSizeInDevicePixels();
        EXPECT_EQ(device.width, sizing.pixels.width);
        EXPECT_EQ(device.height, sizing.pixels.height);
    }
}

TEST_F(GPUTextureTest, AFreshTextureHasAStoreThatKeepsItsContentsButNoSize)
{
    Pellix::GPU::Texture texture(properties(2.0, true));
    EXPECT_EQ(texture.getNominalSize().width, 0.0);
    EXPECT_EQ(texture.getNominalSize().height, 0.0);
    EXPECT_EQ(texture.getSizeInDevicePixels().width, 0.0);
    // A fresh texture's store already keeps contents on resize, but has no memory until a sized
    // pass.
    EXPECT_TRUE(storeOf(texture)->preserveContentsOnResize());
    EXPECT_EQ(storeOf(texture)->getViewportSize(), (MetalBackingStore::ViewportSize{0, 0}));
    EXPECT_EQ(storeOf(texture)->getBackingStoreImmediately(), nullptr);
    EXPECT_FALSE(texture.impl()->backingSizeIsValid());
}

TEST_F(GPUTextureTest, NewPropertiesRedescribeTheSameStoreObject)
{
    Pellix::GPU::Texture texture(properties(2.0));
    texture.setNominalSize({5, 5});
    texture.beginDraw();
    texture.endDraw();
    MetalBackingStore* store = storeOf(texture);
    // Kept so that later passes can be checked for reusing or replacing this memory.
    const std::shared_ptr<BackingStore> first = store->getBackingStoreImmediately();
    ASSERT_NE(first, nullptr);

    // A smaller surface keeps the store; a new orientation makes a new one on the next draw.
    texture.updateBackingProperties(properties(1.0));
    // At scale 1 the 5 × 5 texture needs 5 × 5 pixels, which fits the 10 × 10 store made at scale
    // 2.
    EXPECT_EQ(store->getViewportSize(), (MetalBackingStore::ViewportSize{5, 5}));
    EXPECT_EQ(store->getBackingScaleFactor(), 1.0);
    texture.beginDraw();
    texture.endDraw();
    EXPECT_EQ(store->getBackingStoreImmediately(), first);

    texture.updateBackingProperties(properties(1.0, true));
    // Even when the memory is remade, the MetalBackingStore object stays the same.
    EXPECT_EQ(storeOf(texture), store);
    texture.beginDraw();
    texture.endDraw();
    EXPECT_NE(store->getBackingStoreImmediately(), first);
}

TEST_F(GPUTextureTest, ANestedBeginDrawAndAnUnpairedEndDrawChangeNothing)
{
    Pellix::GPU::Texture texture(properties(1.0));
    texture.setNominalSize({4, 4});
    MetalBackingStore* store = storeOf(texture);

    texture.endDraw();
    // OpenPasses holds CPU passes first and GPU passes second, as the draw here and the getTexture
    // call in a later test show. An endDraw with no draw open opens and closes nothing.
    EXPECT_EQ(openPasses(store), (OpenPasses{0, 0}));

    texture.beginDraw();
    CGContextRef bound = texture.GetDrawEventContextInfo();
    ASSERT_NE(bound, nullptr);
    // The second beginDraw keeps the bound context and does not open a second CPU pass.
    texture.beginDraw();
    EXPECT_EQ(texture.GetDrawEventContextInfo(), bound);
    EXPECT_EQ(openPasses(store), (OpenPasses{1, 0}));
    texture.FillRect(Rect{{0, 0}, 4, 4}, {1, 1, 1, 1});

    // One endDraw closes the draw.
    texture.endDraw();
    EXPECT_EQ(texture.GetDrawEventContextInfo(), nullptr);
    EXPECT_EQ(openPasses(store), (OpenPasses{0, 0}));
    texture.endDraw();
    EXPECT_EQ(openPasses(store), (OpenPasses{0, 0}));
    // The 4 × 4 white fill made inside the nested begin survives: 64 bytes, all 255.
    EXPECT_EQ(storePixels(texture), std::vector<uint8_t>(4 * 4 * 4, 255));
}

TEST_F(GPUTextureTest, FillRectLandsInTheStoreAndItsSharedTexture)
{
    // 4 × 3 points; the rectangle covers points x 1 to 3 of the row at y 0, which is the top row of
    // a flipped texture and the bottom row of an unflipped one. Blue at alpha 0.6, premultiplied.
    const uint8_t blue[] = {153, 0, 0, 153};
    for (const double scale : {1.0, 2.0}) {
        for (const bool flipped : {false, true}) {
            Pellix::GPU::Texture texture(properties(scale, flipped));
            texture.setNominalSize({4, 3});
            texture.beginDraw();
            texture.FillRect(Rect{{1, 0}, 2, 1}, {0, 0, 1, 0.6});
            // What the draw reports reaches the GPU copy of the managed store.
            texture.addCpuModRegion(Pellix::Region(Rect{{1, 0}, 2, 1}));
            texture.endDraw();

            const auto s = static_cast<size_t>(scale);
            const size_t width = 4 * s;
            const size_t height = 3 * s;
            // At scale 2 unflipped the store is 8 × 6 pixels. The filled rows are 4 and 5, and the
            // columns are 2 to 5.
            const size_t firstRow = flipped ? 0 : height - s;
            std::vector<uint8_t> expected(width * height * 4, 0);
            for (size_t y = firstRow; y < firstRow + s; ++y) {
                for (size_t x = s; x < 3 * s; ++x) {
                    std::memcpy(&expected[(y * width + x) * 4], blue, 4);
                }
            }
            const std::string where =
                "scale " + std::to_string(scale) + (flipped ? " flipped" : " unflipped");
            EXPECT_EQ(storePixels(texture), expected) << where;
            // The shared texture matches the store only where addCpuModRegion reported the change
            // before endDraw.
            EXPECT_EQ(texturePixels(texture), expected) << where;
        }
    }
}

TEST_F(GPUTextureTest, OnlyRegionsReportedDuringTheDrawAreFlushed)
{
    Pellix::GPU::Texture texture(properties(2.0));
    texture.setNominalSize({10, 10});
    // The log is made before any drawing, so it records the flush that endDraw makes.
    MetalTesting::CommandLog log;
    // Reported before beginDraw; this region and the one after endDraw must not reach the GPU.
    texture.addCpuModRegion(Pellix::Region(Rect{{0, 0}, 1, 1}));
    texture.beginDraw();
    texture.addCpuModRegion(Pellix::Region(Rect{{1, 2}, 3, 4}));
    texture.endDraw();
    texture.addCpuModRegion(Pellix::Region(Rect{{5, 5}, 1, 1}));

    // Points (1, 2, 3, 4) of the unflipped 20-pixel-high store are device columns 2 to 8 and memory
    // rows 8 to 16.
    const std::shared_ptr<BackingStore> store = storeOf(texture)->getBackingStoreImmediately();
    ASSERT_NE(store, nullptr);
    const unsigned long long perRow = store->getPixelsPerRow();
    const std::vector<std::string> events = log.resourceEvents();
    ASSERT_EQ(events.size(), 1u);
    // The location is the byte offset of memory row 8, column 2, at 4 bytes per pixel. It uses the
    // store's pixels per row, since rows may be longer than 20 pixels.
    EXPECT_NE(events[0].find(" location=" + std::to_string((8 * perRow + 2) * 4) +
                             " length=" + std::to_string((8 * perRow + 6) * 4)),
              std::string::npos)
        << events[0];
}

// Two ways to have no pixels: a device but no size, or a size but no device.
TEST_F(GPUTextureTest, TexturesWithoutPixelsDrawNothing)
{
    struct Case
    {
        const char* name;
        MTL::Device* device;
        bool sized;
    };
    const Case cases[] = {
        {"never sized", fDevice, false},
        {"no device", nullptr, true},
    };
    for (const Case& textureCase : cases) {
        Pellix::GPU::Texture texture(properties(2.0, false, textureCase.device));
        if (textureCase.sized) {
            texture.setNominalSize({8, 8});
        }
        texture.beginDraw();
        std::string output;
        // Even inside beginDraw and endDraw, FillRect throws with this code and prints
        // kOutsideDrawEvent when there are no pixels.
        EXPECT_EQ(drawingError(
                      [&] {
                          texture.FillRect(Rect{{0, 0}, 8, 8}, {1, 0, 0, 1});
                      },
                      output),
                  -603)
            << textureCase.name;
        EXPECT_EQ(output, kOutsideDrawEvent) << textureCase.name;
        texture.endDraw();

        Transactions transactions;
        EXPECT_EQ(texture.impl()->getTexture(transactions), nullptr) << textureCase.name;
        EXPECT_FALSE(texture.impl()->backingSizeIsValid()) << textureCase.name;
        EXPECT_EQ(texture.getSizeInDevicePixels().width, 0.0) << textureCase.name;
        // Releasing whatever getTexture might have added before counting, so only passes left open
        // by the texture itself would show.
        transactions.clear();
        EXPECT_EQ(openPasses(storeOf(texture)), (OpenPasses{0, 0})) << textureCase.name;
    }
}

TEST_F(GPUTextureTest, ADeviceLessTextureAsksForNoSize)
{
    Pellix::GPU::Texture texture(properties(2.0, false, nullptr));
    texture.setNominalSize({10000, 10});
    texture.updateBackingProperties(properties(1.0, false, nullptr));
    // With no device, neither a large nominal size nor a new scale gives the store a viewport.
    EXPECT_EQ(storeOf(texture)->getViewportSize(), (MetalBackingStore::ViewportSize{0, 0}));
}

TEST_F(GPUTextureTest, ANewScaleKeepsTheStoreWithinTheDeviceLimit)
{
    Pellix::GPU::Texture texture(properties(1.0));
    texture.setNominalSize({10000, 10});
    // 10000 points fit at scale 1. At scale 2 they would be 20000 pixels, and the width stops at
    // 16384 as in setNominalSize.
    texture.updateBackingProperties(properties(2.0));
    EXPECT_EQ(storeOf(texture)->getViewportSize(), (MetalBackingStore::ViewportSize{16384, 20}));
}

TEST_F(GPUTextureTest, TheRenderLayerBaseAnswersNothing)
{
    const auto layer = std::make_shared<PlainRenderLayer>();
    Transactions transactions;
    // With no texture behind it, the base reports no display texture, adds no transaction and has
    // an empty debug name.
    EXPECT_EQ(layer->getDisplayTexture(), nullptr);
    EXPECT_FALSE(layer->isBackedByTexture());
    EXPECT_EQ(layer->getTexture(transactions), nullptr);
    EXPECT_TRUE(transactions.empty());
    EXPECT_EQ(layer->getDebugName(), "");
}

TEST_F(GPUTextureTest, AFreshTextureLayerGivesNeutralAnswers)
{
    const auto layer = std::make_shared<PlainTextureLayer>();
    Transactions transactions;
    EXPECT_TRUE(layer->isBackedByTexture());
    EXPECT_EQ(layer->getDisplayTexture(), nullptr);
    EXPECT_EQ(layer->getBackingScale(), 1.0);
    EXPECT_FALSE(layer->isFlipped());
    EXPECT_FALSE(layer->backingSizeIsValid());
    EXPECT_EQ(layer->getTexture(transactions), nullptr);
    EXPECT_TRUE(transactions.empty());
    EXPECT_EQ(layer->getBacking(), nullptr);
    EXPECT_EQ(layer->getColorSpace(), nullptr);
    EXPECT_EQ(layer->getDebugName(), "");
    const Rect rect{{0.3, 0.3}, 10.2, 10.2};
    // Without a backing the rectangle comes back unaligned; only x and width are checked.
    const Rect same = layer->deviceAlignedLocalRect(rect, Rect::AlignOutset);
    EXPECT_EQ(same.origin.x, rect.origin.x);
    EXPECT_EQ(same.width, rect.width);
}

TEST_F(GPUTextureTest, TwoBackingPropertyUpdatesMakeOneTexture)
{
    const auto layer = std::make_shared<PlainTextureLayer>();
    // The first update creates the display texture; the second changes that same texture's scale
    // and orientation in place.
    layer->updateBackingProperties(fDevice, 2.0, fColorSpace, false);
    const std::shared_ptr<Pellix::GPU::Texture> texture = layer->getDisplayTexture();
    ASSERT_NE(texture, nullptr);
    layer->updateBackingProperties(fDevice, 1.0, fColorSpace, true);
    EXPECT_EQ(layer->getDisplayTexture(), texture);
    EXPECT_EQ(layer->getBackingScale(), 1.0);
    EXPECT_TRUE(layer->isFlipped());

    // The test owns both results. scoped_objc releases the backing, and the colour space is
    // released by hand.
    Cocoa::scoped_objc<MetalBackingStore> backing(layer->getBacking());
    EXPECT_EQ(backing.get(), storeOf(*texture));
    CGColorSpaceRef colorSpace = layer->getColorSpace();
    EXPECT_EQ(colorSpace, fColorSpace);
    CGColorSpaceRelease(colorSpace);

    // Sized, the layer hands its shared texture to a GPU pass that lasts as long as the list.
    texture->setNominalSize({3, 2});
    EXPECT_TRUE(layer->backingSizeIsValid());
    Transactions transactions;
    Cocoa::scoped_objc<MTL::Texture> shared(layer->getTexture(transactions));
    ASSERT_NE(shared.get(), nullptr);
    // At scale 1 a 3 × 2 point texture is 3 × 2 pixels.
    EXPECT_EQ(shared->width(), 3u);
    EXPECT_EQ(shared->height(), 2u);
    EXPECT_EQ(transactions.size(), 1u);
    // The GPU pass lasts while its transaction is in the list, and clearing the list closes it.
    EXPECT_EQ(openPasses(backing.get()), (OpenPasses{0, 1}));
    transactions.clear();
    EXPECT_EQ(openPasses(backing.get()), (OpenPasses{0, 0}));
}

TEST_F(GPUTextureTest, DeviceAlignedLocalRectSnapsToTheBackingsPixels)
{
    // At scale 2 the rectangle covers device pixels 0.6 to 21: outset to 0 to 21, inset to 1 to 21.
    struct Case
    {
        Rect::AlignmentOptions option;
        Rect expected;
    };
    const Case cases[] = {
        {Rect::AlignOutset, Rect{{0.0, 0.0}, 10.5, 10.5}},
        {Rect::AlignInset, Rect{{0.5, 0.5}, 10.0, 10.0}},
    };
    // Flipping changes nothing here. In the 40-pixel-high store the unflipped rows run from 19 to
    // 39.4, which outset to 19 to 40 and inset to 19 to 39, giving the same rectangles.
    for (const bool flipped : {false, true}) {
        const auto layer = std::make_shared<PlainTextureLayer>();
        layer->updateBackingProperties(fDevice, 2.0, fColorSpace, flipped);
        layer->getDisplayTexture()->setNominalSize({20, 20});
        for (const Case& alignment : cases) {
            const Rect aligned =
                layer->deviceAlignedLocalRect(Rect{{0.3, 0.3}, 10.2, 10.2}, alignment.option);
            const std::string where =
                std::to_string(alignment.option) + (flipped ? " flipped" : " unflipped");
            EXPECT_DOUBLE_EQ(aligned.origin.x, alignment.expected.origin.x) << where;
            EXPECT_DOUBLE_EQ(aligned.origin.y, alignment.expected.origin.y) << where;
            EXPECT_DOUBLE_EQ(aligned.width, alignment.expected.width) << where;
            EXPECT_DOUBLE_EQ(aligned.height, alignment.expected.height) << where;
        }
        Cocoa::scoped_objc<MetalBackingStore> backing(layer->getBacking());
        // Aligning rectangles leaves no pass open on the backing.
        EXPECT_EQ(openPasses(backing.get()), (OpenPasses{0, 0}));
    }
}

} // namespace GPUTextureTests
