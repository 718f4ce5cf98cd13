// The Gaussian blur on software devices: its textures for every size (below a pixel, past the
// device's limit), their rebuild only after a change and only once no frame uses them, the two
// passes as the command log and the blur functions see them byte for byte, stencil clipping, a
// missing pipeline, and the blurred pixels against a double-precision convolution with the shader
// library's kernel.

#include "BlurKernel.h"
#include "MetalDrawing.h"
#include "ThreadWatch.h"

#include "UI/GPUImageFilterMac.h"
#include "UI/Metal/BlurVertex.h"
#include "UI/PlatformViewBackingProperties.h"

#include <DarwinTesting/LogCapture.h>
#include <Metal/platform/Shading.h>
#include <MetalTesting/CommandLog.h>
#include <MetalTesting/FailureInjection.h>
#include <MetalTesting/GPUClock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>

// Named, so that none of its names meets another file's in a unity build.
namespace BlurTests {

using namespace MetalDrawing;
using Pellix::PlatformViewBackingProperties;
using Pellix::Size;
using Pellix::GPU::GaussianBlur;
using Pellix::GPU::GaussianBlurImpl;
using Bytes = std::vector<uint8_t>;
using Transactions = std::vector<std::shared_ptr<Pellix::RenderTransaction>>;

constexpr const char* kBundle = "com.vork.PellixLib2Mac";

// Wraps a device and a backing scale in the view properties the blur reads; the null and false
// fields stay fixed for every caller here, and only the flip test builds properties with true.
PlatformViewBackingProperties propertiesOn(MTL::Device* device, double scale)
{
    return PlatformViewBackingProperties({device, scale, nullptr, false});
}

// The blur keeps its state behind an opaque implementation; the tests cast to reach the texture
// getters and applyFilter directly.
GaussianBlurImpl& implOf(GaussianBlur& blur)
{
    return *static_cast<GaussianBlurImpl*>(blur.getImpl());
}

// A texture handed out retained, released with the holder.
Cocoa::scoped_objc<MTL::Texture> intermediateOf(GaussianBlur& blur)
{
    // The getter may add to this list; it is dropped at once because only the texture matters
    // here.
    Transactions unused;
    // Asking for the intermediate target is what makes any missing or outdated texture, so calling
    // this both triggers a rebuild and returns the result.
    return Cocoa::scoped_objc<MTL::Texture>(implOf(blur).getIntermediateRenderTarget(unused));
}

Cocoa::scoped_objc<MTL::Texture> depthStencilOf(GaussianBlur& blur)
{
    return Cocoa::scoped_objc<MTL::Texture>(implOf(blur).getDepthStencilBuffer());
}

class BlurTest : public ValidatedMetalTest
{
protected:
    // Draws the pixels into the blur's intermediate target, as the renderer draws the filtered
    // content there.
    void drawInto(MTL::Texture* target, const Bytes& pixels)
    {
        // Uploads the bytes as a texture of the target's size, and a blit pipeline copies it over
        // the whole target.
        MTL::Texture* source = fRenderer.texture(target->width(), target->height(), pixels);
        MTL::RenderCommandEncoder* encoder = fRenderer.begin(target);
        encoder->setFragmentTexture(source, 0);
        fRenderer.draw(encoder, MetalUtils::demandBlitPipelineState(fRenderer.device()),
                       rect(0, 0, static_cast<float>(target->width()), static_cast<float>(target->height()),
                            textureVertex(0)));
        fRenderer.finish(encoder);
    }

    // Encodes the filter into a command buffer of its own, commits it and waits for it; the
    // frame's transactions are released once it completed, as the renderer releases them.
    void applyAndWait(GaussianBlur& blur, unsigned long stencilPassIndex)
    {
        // A fresh command buffer per call lets a CommandLog see the blur's work as a buffer of its
        // own.
        MTL::CommandBuffer* commands = MetalUtils::demandCommandQueue(fRenderer.device())->commandBuffer();
        Transactions transactions;
        implOf(blur).applyFilter(commands, stencilPassIndex, transactions);
        // One transaction per applied frame; it holds the blur's textures until the frame is done.
        EXPECT_EQ(transactions.size(), 1u);
        // Waiting for completion before the list goes out of scope releases the transaction only
        // after the GPU finished, as the renderer does.
        Renderer::commitAndWait(commands);
    }

    Renderer fRenderer;
};

TEST_F(BlurTest, NoTexturesWithoutADevice)
{
    GaussianBlur blur;
    blur.setViewportSize({20, 10});
    EXPECT_EQ(intermediateOf(blur).get(), nullptr);
    // A null device must not make textures, even though a size and a scale are set.
    blur.updateBacking(PlatformViewBackingProperties({nullptr, 2.0, nullptr, false}));
    EXPECT_EQ(intermediateOf(blur).get(), nullptr);
    EXPECT_EQ(depthStencilOf(blur).get(), nullptr);
    PlatformViewBackingProperties movedFrom = propertiesOn(fRenderer.device(), 1.0);
    PlatformViewBackingProperties taken = std::move(movedFrom);
    // A moved-from properties object must count as having no device, so updating with it still
    // leaves the blur without textures.
    blur.updateBacking(movedFrom);
    EXPECT_EQ(intermediateOf(blur).get(), nullptr);
}

// Without the textures a pass needs the blur encodes nothing (a pass without its attachments would
// be an error); a texture the device failed to make is made at the next request. The textures are
// made scratch, intermediate target, depth-stencil buffer.
TEST_F(BlurTest, TextureCreationFailureEncodesNothingAndIsRetried)
{
    struct Row
    {
        unsigned long failedCreation;
        unsigned long stencilPassIndex;
    };
    // The first row fails the first creation (scratch), which even index 0 needs; the second fails
    // the third (depth-stencil), which only a non-zero stencil index needs, so index 2 finds it
    // missing.
    for (const Row& row : {Row{1, 0}, Row{3, 2}}) {
        GaussianBlur blur;
        blur.setViewportSize({6, 4});
        blur.updateBacking(propertiesOn(fRenderer.device(), 1.0));
        {
            MetalTesting::FailNthCreation failing(row.failedCreation);
            // The failure is scoped to this request, so only the one texture is missing when the
            // filter runs below.
            ASSERT_NE(intermediateOf(blur).get(), nullptr);
        }
        MetalTesting::CommandLog log;
        applyAndWait(blur, row.stencilPassIndex);
        ASSERT_EQ(log.commandBuffers().size(), 1u);
        // The buffer is still committed, but with no encoder in it.
        EXPECT_TRUE(log.commandBuffers()[0].encoders.empty()) << log.text();

        // This request, now without injected failures, makes the texture that failed before.
        const Cocoa::scoped_objc<MTL::Texture> target = intermediateOf(blur);
        EXPECT_NE(depthStencilOf(blur).get(), nullptr);
        const Bytes source = BlurKernel::randomPixels(6, 4, 3);
        drawInto(target.get(), source);
        applyAndWait(blur, 0);
        // Buffer 0 is the blur's empty one, 1 is drawInto's upload, 2 is this blur with its two
        // passes.
        ASSERT_EQ(log.commandBuffers().size(), 3u);
        EXPECT_EQ(log.commandBuffers()[2].encoders.size(), 2u) << log.text();
        // Random pixels change under a real blur, so a difference shows both passes ran on the
        // rebuilt textures.
        EXPECT_NE(MetalTesting::readColor(target.get()), source);
    }
}

struct SizeRow
{
    std::vector<long> families;
    Size size;
    double scale;
    unsigned long width;
    unsigned long height;
};

class BlurTextureSizeTest : public BlurTest, public ::testing::WithParamInterface<SizeRow>
{};

// The textures, and the viewport of both passes, are the size in pixels within [1, the limit].
TEST_P(BlurTextureSizeTest, TexturesAndViewportFollowThePixelSize)
{
    const SizeRow& row = GetParam();
    MetalTesting::DeviceConfiguration configuration;
    configuration.families = row.families;
    Renderer renderer(configuration);
    GaussianBlur blur;
    blur.setViewportSize(row.size);
    blur.updateBacking(propertiesOn(renderer.device(), row.scale));
    const Cocoa::scoped_objc<MTL::Texture> target = intermediateOf(blur);
    const Cocoa::scoped_objc<MTL::Texture> depthStencil = depthStencilOf(blur);
    ASSERT_NE(target.get(), nullptr);
    ASSERT_NE(depthStencil.get(), nullptr);
    EXPECT_EQ(target->width(), row.width);
    EXPECT_EQ(target->height(), row.height);
    EXPECT_EQ(target->pixelFormat(), MTL::PixelFormatBGRA8Unorm);
    EXPECT_EQ(target->storageMode(), MTL::StorageModePrivate);
    EXPECT_EQ(depthStencil->width(), row.width);
    EXPECT_EQ(depthStencil->height(), row.height);
    EXPECT_EQ(depthStencil->pixelFormat(), MTL::PixelFormatDepth32Float_Stencil8);

    MetalTesting::CommandLog log;
    MTL::CommandBuffer* commands = MetalUtils::demandCommandQueue(renderer.device())->commandBuffer();
    Transactions transactions;
    implOf(blur).applyFilter(commands, 0, transactions);
    Renderer::commitAndWait(commands);
    // Both encoders must set the same full-texture viewport exactly once; the row's pixel size is
    // spelled as the command log prints it.
    const std::string viewport =
        "setViewport (0, 0, " + std::to_string(row.width) + ", " + std::to_string(row.height) + ", -1, 1)";
    ASSERT_EQ(log.commandBuffers().size(), 1u);
    const std::vector<MetalTesting::LoggedEncoder> encoders = log.commandBuffers()[0].encoders;
    ASSERT_EQ(encoders.size(), 2u);
    for (const MetalTesting::LoggedEncoder& encoder : encoders) {
        EXPECT_EQ(std::count(encoder.events.begin(), encoder.events.end(), viewport), 1) << log.text();
    }
}

// Pixel size is the point size times the scale, truncated and then raised to at least 1 and at
// most the limit the families give: 0.2 × 0.4 at scale 2 is 0.4 × 0.8, raised to 1 × 1; 10.5 ×
// 7.25 at 2 is 21 × 14.5, giving 21 × 14; 20000 is capped at 16384 with families 2001 and 2002,
// and 5000 × 2 = 10000 at 8192 with family 1001; 0.3 × 2 = 0.6 and -4 both become 1.
INSTANTIATE_TEST_SUITE_P(Sizes, BlurTextureSizeTest,
                         ::testing::Values(SizeRow{{2001, 2002}, {0.2, 0.4}, 2.0, 1, 1},
                                           SizeRow{{2001, 2002}, {10.5, 7.25}, 2.0, 21, 14},
                                           SizeRow{{2001, 2002}, {20000, 3}, 1.0, 16384, 3},
                                           SizeRow{{1001}, {5000, 0.3}, 2.0, 8192, 1},
                                           SizeRow{{1001}, {-4, 9000}, 1.0, 1, 8192}));

// Only a change of the size or of the properties rebuilds the textures.
TEST_F(BlurTest, TexturesAreRebuiltOnlyAfterAChange)
{
    struct Row
    {
        const char* change;
        std::function<void(GaussianBlur&)> apply;
        bool rebuilds;
    };
    MTL::Device* device = fRenderer.device();
    // Setting the size or properties to the values already held, or changing radius, feather or
    // inset, must keep the textures; width, scale and flip each need new ones.
    const std::vector<Row> rows{
        {"same size",
         [](GaussianBlur& blur) {
             blur.setViewportSize({8, 6});
         },
         false},
        {"same properties", [device](GaussianBlur& blur) { blur.updateBacking(propertiesOn(device, 1.0)); },
         false},
        {"radius", [](GaussianBlur& blur) { blur.setRadius(7); }, false},
        {"feather",
         [](GaussianBlur& blur) {
             blur.setFeatherAmount({1, 1});
         },
         false},
        {"inset",
         [](GaussianBlur& blur) {
             blur.setEffectInset({1, 1});
         },
         false},
        {"width",
         [](GaussianBlur& blur) {
             blur.setViewportSize({9, 6});
         },
         true},
        {"scale", [device](GaussianBlur& blur) { blur.updateBacking(propertiesOn(device, 2.0)); }, true},
        {"flip",
         [device](GaussianBlur& blur) {
             blur.updateBacking(PlatformViewBackingProperties({device, 1.0, nullptr, true}));
         },
         true},
    };
    for (const Row& row : rows) {
        GaussianBlur blur;
        blur.setViewportSize({8, 6});
        blur.updateBacking(propertiesOn(device, 1.0));
        // Holding `before` retained means its memory cannot be reused by the new texture, so a
        // different pointer really means a rebuilt texture.
        const Cocoa::scoped_objc<MTL::Texture> before = intermediateOf(blur);
        row.apply(blur);
        const Cocoa::scoped_objc<MTL::Texture> after = intermediateOf(blur);
        EXPECT_EQ(after.get() != before.get(), row.rebuilds) << row.change;
    }
}

// One frame that used the blur is in flight under the manual GPU clock while `action` runs on
// another thread: the action must wait in the kernel until the frame completed.
void expectActionWaitsForTheFrame(MTL::Device* device, std::unique_ptr<GaussianBlur>& blur,
                                  const std::function<void()>& action)
{
    // With the manual clock, committed buffers complete only when completeNext is called, so the
    // frame stays in flight until then.
    MetalTesting::ManualGPUClock clock;
    MTL::CommandBuffer* commands = MetalUtils::demandCommandQueue(device)->commandBuffer();
    auto transactions = std::make_shared<Transactions>();
    implOf(*blur).applyFilter(commands, 0, *transactions);
    // The transactions are cleared when the buffer completes, which is what frees the blur to
    // replace or destroy its textures.
    commands->addCompletedHandler([transactions](MTL::CommandBuffer*) { transactions->clear(); });
    commands->commit();

    std::atomic<pid_t> actor{0};
    std::atomic<bool> done{false};
    // The action runs on its own thread so this thread can watch it block and then complete the
    // frame.
    std::thread thread([&] {
        actor.store(PellixTesting::KernelThreadId());
        action();
        done.store(true);
    });
    // Polls until the action either finished, which would be wrong, or its thread is asleep in the
    // kernel, which shows it is blocked.
    const bool waited = DarwinTesting::eventually(
        [&] { return done.load() || (actor.load() != 0 && PellixTesting::IsAsleep(actor.load())); });
    EXPECT_TRUE(waited);
    EXPECT_FALSE(done.load()) << "returned while the frame was in flight";
    // Completing the frame must wake the action; join then returns only once the action finished.
    EXPECT_TRUE(clock.completeNext());
    thread.join();
    EXPECT_TRUE(done.load());
}

TEST_F(BlurTest, ResizeDuringAFrameRebuildsOnlyAfterItCompleted)
{
    auto blur = std::make_unique<GaussianBlur>();
    blur->setViewportSize({8, 8});
    blur->updateBacking(propertiesOn(fRenderer.device(), 1.0));
    ASSERT_NE(intermediateOf(*blur).get(), nullptr);
    // The resize only marks the textures outdated; the rebuild happens at the next request, inside
    // the action below.
    blur->setViewportSize({16, 12});
    Cocoa::scoped_objc<MTL::Texture> rebuilt;
    expectActionWaitsForTheFrame(fRenderer.device(), blur, [&] { rebuilt = intermediateOf(*blur); });
    ASSERT_NE(rebuilt.get(), nullptr);
    EXPECT_EQ(rebuilt->width(), 16u);
    EXPECT_EQ(rebuilt->height(), 12u);
}

TEST_F(BlurTest, DestructionWaitsForAFrameInFlight)
{
    auto blur = std::make_unique<GaussianBlur>();
    blur->setViewportSize({8, 8});
    blur->updateBacking(propertiesOn(fRenderer.device(), 1.0));
    ASSERT_NE(intermediateOf(*blur).get(), nullptr);
    // Destroying the blur must block until the in-flight frame released its transaction.
    expectActionWaitsForTheFrame(fRenderer.device(), blur, [&] { blur.reset(); });
    EXPECT_EQ(blur, nullptr);
}

// The events of the log's encoders whose text begins with `start`.
std::vector<std::string> eventsStartingWith(const MetalTesting::LoggedEncoder& encoder,
                                            const std::string& start)
{
    std::vector<std::string> found;
    for (const std::string& event : encoder.events) {
        // rfind from position 0 matches only at the start, so this is a prefix test.
        if (event.rfind(start, 0) == 0) {
            found.push_back(event);
        }
    }
    return found;
}

// Index 0 draws unclipped with the plain pipeline; another index attaches the filter's
// depth-stencil buffer, loads and keeps it, and tests the stencil against the index. A pipeline whose
// formats did not match its attachments would fail the test with a validation error.
TEST_F(BlurTest, StencilPassIndexChoosesAttachmentsAndStencilTest)
{
    // Index 0 is the unclipped case; 3 is an arbitrary non-zero index whose value must reach the
    // stencil reference.
    for (const unsigned long index : {0ul, 3ul}) {
        GaussianBlur blur;
        blur.setViewportSize({6, 4});
        blur.updateBacking(propertiesOn(fRenderer.device(), 1.0));
        ASSERT_NE(intermediateOf(blur).get(), nullptr);
        MetalTesting::CommandLog log;
        applyAndWait(blur, index);
        ASSERT_EQ(log.commandBuffers().size(), 1u);
        const std::vector<MetalTesting::LoggedEncoder> encoders = log.commandBuffers()[0].encoders;
        ASSERT_EQ(encoders.size(), 2u);
        for (const MetalTesting::LoggedEncoder& encoder : encoders) {
            EXPECT_EQ(encoder.kind, "render");
            EXPECT_EQ(encoder.label, "Blur render encoder");
            const std::vector<std::string> colour = eventsStartingWith(encoder, "colorAttachment ");
            ASSERT_EQ(colour.size(), 1u);
            // In Metal's enumeration load action 2 is clear and store action 1 is store: each pass
            // clears its colour target to transparent black and keeps the result.
            EXPECT_NE(colour[0].find(" load=2 store=1 clearColor=(0, 0, 0, 0)"), std::string::npos)
                << colour[0];
            EXPECT_EQ(
                eventsStartingWith(encoder, "setRenderPipelineState \"Guassian blur pipeline state\"").size(),
                1u);
            const std::vector<std::string> depth = eventsStartingWith(encoder, "depthAttachment ");
            const std::vector<std::string> stencil = eventsStartingWith(encoder, "stencilAttachment ");
            const std::vector<std::string> reference =
                eventsStartingWith(encoder, "setStencilReferenceValue ");
            if (index == 0) {
                // With index 0 no depth or stencil attachment, reference value or depth-stencil
                // state may appear.
                EXPECT_TRUE(depth.empty() && stencil.empty() && reference.empty()) << log.text();
                EXPECT_TRUE(eventsStartingWith(encoder, "setDepthStencilState").empty());
                continue;
            }
            ASSERT_EQ(depth.size(), 1u) << log.text();
            ASSERT_EQ(stencil.size(), 1u);
            // Load action 1 is load: both planes keep the clip mask drawn earlier instead of
            // clearing it, and store it again.
            EXPECT_NE(depth[0].find(" load=1 store=1 clearDepth=1"), std::string::npos) << depth[0];
            EXPECT_NE(stencil[0].find(" load=1 store=1 clearStencil=0"), std::string::npos) << stencil[0];
            // The reference is the pass index itself, so only pixels the stencil marked with 3 are
            // blurred.
            EXPECT_EQ(reference, std::vector<std::string>{"setStencilReferenceValue 3"});
            EXPECT_EQ(eventsStartingWith(encoder, "setDepthStencilState").size(), 1u);
        }
    }
}

// What the blur functions received, each binding's bytes in order.
struct ReceivedInputs
{
    // The shader functions can run on several threads at once, so every insert is made under this
    // mutex.
    std::mutex mutex;
    // Sets collapse the identical inputs that many invocations receive, so one entry remains per
    // distinct binding set.
    std::set<std::vector<Bytes>> vertex;
    std::set<std::vector<Bytes>> fragment;
};

// The bytes bound at the index; none where nothing is bound.
Bytes bytesOf(std::span<const MetalPlatform::BufferView> bindings, size_t index)
{
    // An index past the bindings or a binding with null data yields empty bytes, so absent buffers
    // compare as empty.
    const auto* first = index < bindings.size() ? static_cast<const uint8_t*>(bindings[index].data) : nullptr;
    return first ? Bytes(first, first + bindings[index].length) : Bytes{};
}

// While it lives, the framework's bundle publishes its library with blur functions that note
// their inputs before they run; devices made meanwhile build their blur pipelines on it.
class RecordingBlurFunctions
{
public:
    // Both members are initialized before the body runs, so fReceived is already allocated when
    // the lambdas capture it.
    RecordingBlurFunctions() : fOriginal(MetalPlatform::registeredDefaultLibrary(kBundle))
    {
        // Copies every function record of the registered library; only the two blur functions are
        // replaced, the rest pass through unchanged.
        std::vector<MetalPlatform::FunctionRecord> functions(fOriginal->begin(), fOriginal->end());
        for (MetalPlatform::FunctionRecord& function : functions) {
            if (function.name == "blurVertexShader") {
                // Each wrapper captures the shared ReceivedInputs and the original function,
                // records its inputs, then returns what the original returns, so the rendered
                // output is unaffected.
                function.vertex = [received = fReceived,
                                   next = function.vertex](const MetalPlatform::VertexInput& input) {
                    std::vector<Bytes> bindings;
                    // The vertex function's buffers 0 to 3 are recorded; the fragment function's 1
                    // to 4 follow, plus its first texture's size as two uint32 values.
                    for (size_t index = 0; index < 4; ++index) {
                        bindings.push_back(bytesOf(input.buffers, index));
                    }
                    std::lock_guard lock(received->mutex);
                    received->vertex.insert(bindings);
                    return next(input);
                };
            } else if (function.name == "blurFragmentShader") {
                function.fragment = [received = fReceived,
                                     next = function.fragment](const MetalPlatform::FragmentInput& input) {
                    std::vector<Bytes> bindings;
                    for (size_t index = 1; index < 5; ++index) {
                        bindings.push_back(bytesOf(input.buffers, index));
                    }
                    const uint32_t size[2] = {input.textures[0].width, input.textures[0].height};
                    bindings.emplace_back(reinterpret_cast<const uint8_t*>(size),
                                          reinterpret_cast<const uint8_t*>(size) + sizeof size);
                    std::lock_guard lock(received->mutex);
                    received->fragment.insert(bindings);
                    return next(input);
                };
            }
        }
        // Only devices created after this call build pipelines from the wrapped library.
        MetalPlatform::registerDefaultLibrary(kBundle, std::move(functions));
    }
    // Restores the library captured at construction, so later tests see the real functions again.
    ~RecordingBlurFunctions() { MetalPlatform::registerDefaultLibrary(kBundle, *fOriginal); }
    RecordingBlurFunctions(const RecordingBlurFunctions&) = delete;
    RecordingBlurFunctions& operator=(const RecordingBlurFunctions&) = delete;

    std::shared_ptr<ReceivedInputs> received() const { return fReceived; }

private:
    std::shared_ptr<const std::vector<MetalPlatform::FunctionRecord>> fOriginal;
    std::shared_ptr<ReceivedInputs> fReceived = std::make_shared<ReceivedInputs>();
};

// The values' bytes one after the other.
template <typename... Values>
Bytes packed(Values... values)
{
    // The size is the sum of all the values' sizes; packed(3.0f, 0.0f) is 8 bytes.
    Bytes bytes((sizeof values + ...));
    size_t offset = 0;
    ((std::memcpy(bytes.data() + offset, &values, sizeof values), offset += sizeof values), ...);
    return bytes;
}

// The 96-byte blur vertex as laid out for the shaders; the bytes the layout leaves unwritten
// (offsets 12, 28, 52 and 68) are those of `received`.
Bytes blurVertexBytes(float x, float y, float u, float v, float width, float height, const uint8_t* received)
{
    Bytes bytes(96, 0);
    const auto put = [&bytes](size_t offset, const Bytes& value) {
        std::copy(value.begin(), value.end(), bytes.begin() + static_cast<long>(offset));
    };
    // Offsets 0 and 16 hold a position (x, y, 0) and a texture coordinate (u, v, 1); 48 holds 0,
    // 64 holds 1, and 88 the area's width and height.
    put(0, packed(x, y, 0.0f));
    put(16, packed(u, v, 1.0f));
    put(48, packed(0.0f));
    put(64, packed(1.0f));
    put(88, packed(width, height));
    // The four-byte gaps are taken from the received record, so padding bytes never make the
    // comparison fail.
    for (const size_t unwritten : {12, 28, 52, 68}) {
        std::copy_n(received + unwritten, 4, bytes.begin() + static_cast<long>(unwritten));
    }
    return bytes;
}

// A 10.5 × 7.25-point area at scale 2 is 21 × 14.5 pixels, in textures of 21 × 14.
TEST_F(BlurTest, PassInputsFollowTheLayoutByteForByte)
{
    RecordingBlurFunctions recording;
    MTL::Device* device = fRenderer.device();
    GaussianBlur blur;
    blur.setViewportSize({10.5, 7.25});
    blur.updateBacking(propertiesOn(device, 2.0));
    blur.setRadius(1.5);
    blur.setFeatherAmount({1, 2});
    blur.setEffectInset({0.5, 0.25});
    ASSERT_NE(intermediateOf(blur).get(), nullptr);
    applyAndWait(blur, 0);

    const std::shared_ptr<ReceivedInputs> received = recording.received();
    std::lock_guard lock(received->mutex);
    // Both passes draw the same vertices over textures of one size.
    ASSERT_EQ(received->vertex.size(), 1u);
    const std::vector<Bytes>& vertex = *received->vertex.begin();
    // Six vertices of 96 bytes each: two triangles covering the area.
    ASSERT_EQ(vertex[0].size(), 576u);
    // The area is 14.5 pixels tall but the texture only 14, so the bottom texture coordinate is
    // 14.5 / 14, about 1.036; across, 21 pixels fill 21 exactly and u stays 1.
    const float height = 7.25f * (14.5f / 14.0f) / 7.25f;
    const std::array<std::array<float, 4>, 6> corners{{{10.5f, 7.25f, 1, height},
                                                       {0, 7.25f, 0, height},
                                                       {0, 0, 0, 0},
                                                       {10.5f, 7.25f, 1, height},
                                                       {0, 0, 0, 0},
                                                       {10.5f, 0, 1, 0}}};
    for (size_t index = 0; index < corners.size(); ++index) {
        const std::array<float, 4>& corner = corners[index];
        const uint8_t* record = vertex[0].data() + index * 96;
        EXPECT_EQ(Bytes(record, record + 96),
                  blurVertexBytes(corner[0], corner[1], corner[2], corner[3], 10.5f, 7.25f, record))
            << "vertex " << index;
    }
    // Binding 1 is the texture size in pixels, 2 the scale, and 3 eight zero bytes.
    EXPECT_EQ(vertex[1], packed(uint32_t{21}, uint32_t{14}));
    EXPECT_EQ(vertex[2], packed(2.0f));
    EXPECT_EQ(vertex[3], Bytes(8, 0));

    // The two passes differ only in the first binding: radius 1.5 × scale 2 gives 3 pixels, placed
    // in x for one pass and y for the other; then feather, inset, the point size and the texture
    // size.
    const std::set<std::vector<Bytes>> expected{{packed(3.0f, 0.0f), packed(1.0f, 2.0f), packed(0.5f, 0.25f),
                                                 packed(10.5f, 7.25f), packed(uint32_t{21}, uint32_t{14})},
                                                {packed(0.0f, 3.0f), packed(1.0f, 2.0f), packed(0.5f, 0.25f),
                                                 packed(10.5f, 7.25f), packed(uint32_t{21}, uint32_t{14})}};
    EXPECT_EQ(received->fragment, expected);
}

TEST_F(BlurTest, MissingPipelineIsLoggedAndNothingIsEncoded)
{
    GaussianBlur blur;
    blur.setViewportSize({4, 4});
    blur.updateBacking(propertiesOn(fRenderer.device(), 1.0));
    ASSERT_NE(intermediateOf(blur).get(), nullptr);
    MetalTesting::FailPipelineCreation failing;
    DarwinTesting::LogCapture capture;
    MetalTesting::CommandLog log;
    applyAndWait(blur, 0);
    // Each pass fails to get its pipeline and logs the same line, hence two identical entries and
    // no encoder.
    const std::string line = "ERROR: pipelineState (applyBlur line 255) failed";
    EXPECT_EQ(capture.texts(DarwinTesting::LogSource::OSLog), (std::vector<std::string>{line, line}));
    ASSERT_EQ(log.commandBuffers().size(), 1u);
    EXPECT_TRUE(log.commandBuffers()[0].encoders.empty());
}

// The pixels after both passes, in double precision: along x, then along y, each tap of the
// kernel at a whole pixel, clamped to the edge.
std::vector<double> convolved(const Bytes& pixels, size_t width, size_t height, double length)
{
    const std::vector<double> weights = BlurKernel::weights(length);
    // The kernel is centred, so it reaches half its count of taps on each side.
    const auto reach = static_cast<int>(weights.size() / 2);
    const auto pass = [&](const std::vector<double>& in, int dx, int dy) {
        std::vector<double> out(in.size(), 0.0);
        for (size_t y = 0; y < height; ++y) {
            for (size_t x = 0; x < width; ++x) {
                for (int k = -reach; k <= reach; ++k) {
                    // Taps past an edge repeat the edge pixel: at x = 0 with k = -2, sx clamps to
                    // 0.
                    const auto sx =
                        static_cast<size_t>(std::clamp<long>(long(x) + k * dx, 0, long(width) - 1));
                    const auto sy =
                        static_cast<size_t>(std::clamp<long>(long(y) + k * dy, 0, long(height) - 1));
                    for (size_t channel = 0; channel < 4; ++channel) {
                        // Pixels are four channels each, and every channel is weighted
                        // independently.
                        out[(y * width + x) * 4 + channel] +=
                            in[(sy * width + sx) * 4 + channel] * weights[size_t(k + reach)];
                    }
                }
            }
        }
        return out;
    };
    // The x pass runs first and its doubles feed the y pass, so nothing is rounded between passes.
    return pass(pass(std::vector<double>(pixels.begin(), pixels.end()), 1, 0), 0, 1);
}

struct ImageRow
{
    Size size;
    double scale;
    double radius;
};

class BlurImageTest : public BlurTest, public ::testing::WithParamInterface<ImageRow>
{};

TEST_P(BlurImageTest, MatchesADoublePrecisionConvolutionWithinOne)
{
    const ImageRow& row = GetParam();
    GaussianBlur blur;
    blur.setViewportSize(row.size);
    blur.updateBacking(propertiesOn(fRenderer.device(), row.scale));
    blur.setRadius(row.radius);
    const Cocoa::scoped_objc<MTL::Texture> target = intermediateOf(blur);
    ASSERT_NE(target.get(), nullptr);
    const size_t width = target->width();
    const size_t height = target->height();
    const Bytes source = BlurKernel::randomPixels(width, height, 11);
    drawInto(target.get(), source);
    applyAndWait(blur, 0);

    const Bytes result = MetalTesting::readColor(target.get());
    const std::vector<double> expected =
        convolved(source, width, height, static_cast<double>(static_cast<float>(row.scale * row.radius)));
    ASSERT_EQ(result.size(), expected.size());
    size_t outside = 0;
    for (size_t index = 0; index < result.size(); ++index) {
        // Counts channel bytes that differ from the reference by more than one level.
        outside += std::abs(result[index] - expected[index]) > 1.0 ? 1 : 0;
    }
    EXPECT_EQ(outside, 0u);
    // Guards against a blur that changed nothing, since an unchanged image could still be within
    // one of a weak reference.
    EXPECT_NE(result, source);
}

INSTANTIATE_TEST_SUITE_P(Images, BlurImageTest,
                         ::testing::Values(ImageRow{{24, 17}, 1.0, 2.0}, ImageRow{{12, 8.5}, 2.0, 4.5},
                                           ImageRow{{30, 5}, 1.0, 8.0}));

TEST_F(BlurTest, RadiusZeroLeavesTheImageAsItWas)
{
    RecordingBlurFunctions recording;
    GaussianBlur blur;
    blur.setViewportSize({9, 7});
    blur.updateBacking(propertiesOn(fRenderer.device(), 2.0));
    blur.setRadius(0);
    const Cocoa::scoped_objc<MTL::Texture> target = intermediateOf(blur);
    ASSERT_NE(target.get(), nullptr);
    const Bytes source = BlurKernel::randomPixels(target->width(), target->height(), 5);
    drawInto(target.get(), source);
    applyAndWait(blur, 0);
    EXPECT_EQ(MetalTesting::readColor(target.get()), source);
    const std::shared_ptr<ReceivedInputs> received = recording.received();
    std::lock_guard lock(received->mutex);
    ASSERT_FALSE(received->fragment.empty());
    for (const std::vector<Bytes>& inputs : received->fragment) {
        // With radius 0 the blur length reaches the fragment function as zero in both directions,
        // and the image above came back unchanged.
        EXPECT_EQ(inputs[0], packed(0.0f, 0.0f));
    }
}

} // namespace BlurTests
