// The view renderer on the software Metal device: frames through a test client (the calls, what is
// committed and presented, the pixels shown), timing on the manual clocks, frame capture, the
// encoding of passes as the command log shows it, vertex generation, and the free lists and
// textures the frames draw with.

#include "RendererFixture.h"
#include "TempFolder.h"

#include "Basics/SystemTime.h"
#include "UI/GPUImageFilterMac.h"
#include "UI/Metal/FreeList.h"
#include "UI/PlatformViewBackingProperties.h"

#include <CoreFoundation/CoreFoundation.h>
#include <DarwinTesting/Eventually.h>
#include <DarwinTesting/LogCapture.h>
#include <DarwinTesting/ManualClock.h>
#include <Foundation/NSString.h>
#include <MetalTesting/CommandLog.h>
#include <MetalTesting/FailureInjection.h>
#include <MetalTesting/GPUClock.h>
#include <QuartzCoreTesting/Drawables.h>
#include <QuartzCoreTesting/Layers.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

// Named, so that none of its names meets another file's in a unity build.
namespace RendererTests {

using namespace std::chrono_literals;
using Pellix::MetalRenderer;
using Pellix::Rect;
using Pellix::RenderPassLayerList;
using RendererFixture::FakeLayer;
using RendererFixture::quad;
using RendererFixture::SolidLayer;
using Buffer = Cocoa::shared_objc<MTL::Buffer>;

// Adds helpers over the fixture's renderer: one frame's vertex generation without encoding, a
// check that the three free lists are whole again, the presented-frame count, and a way to return
// the buffers of generated lists.
class RendererTest : public RendererFixture::RendererTest
{
protected:
    // The lists of one frame's vertex generation.
    std::list<RenderPassLayerList> generate(bool* useEffect = nullptr)
    {
        std::list<RenderPassLayerList> lists;
        bool effect = false;
        // updateVertices fills lists and reports whether the frame needs the effect target.
        // Buffers it pops stay out of the free list until they are encoded or given back.
        renderer->updateVertices(&lists, &client, &effect);
        // useEffect is optional; callers that do not need the flag pass nothing.
        if (useEffect) {
            *useEffect = effect;
        }
        return lists;
    }

    // Every element of every free list is free again.
    bool allFree()
    {
        // Each list is compared on its own: freeCount equals size only once nothing still holds
        // one of its elements.
        return renderer->vertexBuffers().freeCount() == renderer->vertexBuffers().size() &&
               renderer->argumentBuffers().freeCount() == renderer->argumentBuffers().size() &&
               renderer->argumentEncoders().freeCount() == renderer->argumentEncoders().size();
    }

    // Presentation happens on the completion thread, so tests poll this count with eventually
    // rather than reading it once.
    unsigned long presented() { return QuartzCoreTesting::presentedFrameCount(layer.get()); }

    // Hands back the vertex buffers of lists that were generated but not encoded.
    void giveBack(const std::list<RenderPassLayerList>& lists)
    {
        for (const RenderPassLayerList& list : lists) {
            // Lists that were only generated still hold popped buffers. Without pushing them back,
            // later allFree checks would see elements missing.
            renderer->vertexBuffers().push(list.vertexBuffer);
        }
    }
};

// Whether every element the list counts is free and is an object.
template <typename List>
bool holdsOnlyObjects(List& list)
{
    // Popping only reaches free elements, so the check first requires every element to be free.
    if (list.freeCount() != list.size()) {
        return false;
    }
    // Pops every element to inspect it, then pushes all of them back, so the list ends with the
    // same elements free.
    std::vector<decltype(list.pop())> taken;
    bool objects = true;
    for (uint64_t i = 0; i < list.size(); ++i) {
        taken.push_back(list.pop());
        // An element that converts to false, an empty object, makes the result false.
        objects = objects && taken.back();
    }
    for (auto& element : taken) {
        list.push(std::move(element));
    }
    return objects;
}

// Triangles of one colour over the view, making that many vertices.
RendererFixture::Triangles trianglesOf(size_t vertexCount)
{
    // Adds two-triangle quads until there are enough vertices, then cuts to vertexCount / 3
    // triangles. For example, 4095 vertices stop the loop at 1366 triangles, which are cut to
    // 1365.
    RendererFixture::Triangles triangles;
    const PerfVertex prototype = MetalDrawing::colorVertex(0, 0, {1, 0, 0, 1});
    while (3 * triangles.size() < vertexCount) {
        const RendererFixture::Triangles two = quad(Rect{{0, 0}, 4, 4}, prototype);
        triangles.insert(triangles.end(), two.begin(), two.end());
    }
    triangles.resize(vertexCount / 3);
    return triangles;
}

// The value of `key=` in the encoder's event that starts with `prefix`; -1 without one.
int actionOf(const MetalTesting::LoggedEncoder& encoder, const std::string& prefix, const std::string& key)
{
    for (const std::string& event : encoder.events) {
        // rfind(prefix, 0) == 0 tests whether the event starts with prefix. Only the first
        // matching event is read.
        if (event.rfind(prefix, 0) == 0) {
            const std::size_t at = event.find(" " + key + "=");
            // The value starts after the space, the key and '='. stoi reads its leading digits, so
            // "x load=1 store=2" with key load gives 1. A matching event without the key gives -1.
            return at == std::string::npos ? -1 : std::stoi(event.substr(at + key.size() + 2));
        }
    }
    return -1;
}

bool hasEvent(const MetalTesting::LoggedEncoder& encoder, const std::string& prefix)
{
    // True when any event starts with prefix, whether or not it carries a load value.
    return actionOf(encoder, prefix, "load") != -1 ||
           std::any_of(encoder.events.begin(), encoder.events.end(),
                       [&](const std::string& event) { return event.rfind(prefix, 0) == 0; });
}

// Keeps only render encoders, in the order of the log's command buffers and their encoders.
std::vector<MetalTesting::LoggedEncoder> renderEncoders(const MetalTesting::CommandLog& log)
{
    std::vector<MetalTesting::LoggedEncoder> encoders;
    for (const auto& buffer : log.commandBuffers()) {
        for (const auto& encoder : buffer.encoders) {
            if (encoder.kind == "render") {
                encoders.push_back(encoder);
            }
        }
    }
    return encoders;
}

// ---- Frames ----

TEST_F(RendererTest, ADirtyFrameDrawsOnTheCpuFirstAndPresentsWhatItDrew)
{
    MetalTesting::CommandLog log;
    const unsigned long before = presented();
    draw();
    // A dirty frame runs the client's CPU drawing between the pre-render callback and layer
    // collection.
    EXPECT_EQ(client.calls,
              (std::vector<std::string>{"isDirty", "preRenderCallback", "drawIntoContext", "collectLayers",
                                        "getMainTextureAlpha", "postRenderCallback"}));
    ASSERT_EQ(log.commandBuffers().size(), 1u);
    // Dirty frames carry this label; the clean frame in the next test has an empty one.
    EXPECT_EQ(log.commandBuffers()[0].label, "MyCommand");
    ASSERT_TRUE(DarwinTesting::eventually([&] { return presented() == before + 1; }));
    const auto frame = QuartzCoreTesting::lastPresentedFrame(layer.get());
    // 40 × 30 pixels of four bytes each.
    ASSERT_EQ(frame->pixels.size(), 40u * 30u * 4u);
    for (std::size_t pixel = 0; pixel < 40 * 30; ++pixel) {
        // The layout is BGRA, so byte 0 is blue: the client's blue fill must show at every pixel
        // with full alpha.
        ASSERT_EQ(frame->pixels[pixel * 4 + 0], 255) << pixel;
        ASSERT_EQ(frame->pixels[pixel * 4 + 3], 255) << pixel;
    }
}

TEST_F(RendererTest, AFrameThatIsNotDirtyStillEncodesAndPresentsWithoutTheCpuPart)
{
    draw();
    // The first frame is presented on the completion thread: counted before that, both frames could
    // be presented between two looks and the count pass the one awaited.
    ASSERT_TRUE(DarwinTesting::eventually([&] { return presented() == 1; }));
    client.calls.clear();
    client.dirty = false;
    MetalTesting::CommandLog log;
    const unsigned long before = presented();
    draw();
    // A frame that is not dirty skips preRenderCallback and drawIntoContext but still collects
    // layers and encodes.
    EXPECT_EQ(client.calls, (std::vector<std::string>{"isDirty", "collectLayers", "getMainTextureAlpha",
                                                      "postRenderCallback"}));
    ASSERT_EQ(log.commandBuffers().size(), 1u);
    // An empty label tells this buffer apart from the dirty frame's labelled one.
    EXPECT_EQ(log.commandBuffers()[0].label, "");
    EXPECT_FALSE(renderEncoders(log).empty());
    ASSERT_TRUE(DarwinTesting::eventually([&] { return presented() == before + 1; }));
}

TEST_F(RendererTest, AFrameWithoutPassesCommitsPresentsAndTimesNothing)
{
    MetalTesting::CommandLog log;
    // Empty bounds make the collected region empty, so the frame has no passes and stops right
    // after collectLayers.
    client.bounds = Rect{};
    draw();
    EXPECT_TRUE(log.commandBuffers().empty());
    EXPECT_EQ(presented(), 0u);
    // No command buffer was committed or completed, so there is no duration to average and the
    // result is 0.
    EXPECT_EQ(renderer->getAverageCommandBufferDuration(), 0u);
    EXPECT_EQ(client.calls.back(), "collectLayers");
}

TEST_F(RendererTest, WithoutAClientNothingIsDrawn)
{
    MetalTesting::CommandLog log;
    // A null client draws nothing through either entry point; displayLayer with a client commits
    // one buffer.
    renderer->drawInMetalLayer(layer.get(), nullptr);
    renderer->displayLayer(layer.get(), nullptr);
    EXPECT_TRUE(log.commandBuffers().empty());
    renderer->displayLayer(layer.get(), &client);
    EXPECT_EQ(log.commandBuffers().size(), 1u);
}

TEST_F(RendererTest, WithoutADrawableNothingIsDrawnAndTheNextFrameDrawsTheKeptRegion)
{
    MetalTesting::CommandLog log;
    {
        // While NilDrawables lives the layer hands out no drawable, so the frame stops before
        // calling the client at all.
        QuartzCoreTesting::NilDrawables nil;
        draw();
    }
    EXPECT_TRUE(client.calls.empty());
    EXPECT_TRUE(log.commandBuffers().empty());
    draw();
    // The third call is drawIntoContext, so the next frame still draws on the CPU.
    EXPECT_EQ(client.calls.at(2), "drawIntoContext");
    EXPECT_EQ(log.commandBuffers().size(), 1u);
}

TEST_F(RendererTest, TextureLayersAreDrawnOverTheBackingWhereTheyLie)
{
    auto red =
        std::make_shared<SolidLayer>(device.get(), Rect{{10, 5}, 20, 10}, Pellix::RGBAColor{1, 0, 0, 1});
    client.collect = [&](Pellix::LayerCollector& collector, Pellix::Region&) { red->collect(collector); };
    const unsigned long before = presented();
    draw();
    ASSERT_TRUE(DarwinTesting::eventually([&] { return presented() == before + 1; }));
    const auto frame = QuartzCoreTesting::lastPresentedFrame(layer.get());
    // Rows are 40 pixels wide and four bytes per pixel.
    const auto pixel = [&](int x, int y) {
        return &frame->pixels[(static_cast<std::size_t>(y) * 40 + x) * 4];
    };
    // BGRA: blue backing, red layer.
    EXPECT_EQ(pixel(15, 10)[2], 255);
    // (15,10) lies inside the layer's [10,30) × [5,15): red (byte 2) is 255 and blue (byte 0) is
    // 0.
    EXPECT_EQ(pixel(15, 10)[0], 0);
    // (5,10) lies left of the layer, so the blue backing shows.
    EXPECT_EQ(pixel(5, 10)[0], 255);
    EXPECT_EQ(pixel(5, 10)[2], 0);
    // (29,14) is the layer's last pixel, and (30,15) lies just past both of its exclusive edges.
    EXPECT_EQ(pixel(29, 14)[2], 255);
    EXPECT_EQ(pixel(30, 15)[0], 255);
}

// ---- Timing ----

TEST_F(RendererTest, DurationsRunFromCommitToCompletionOnTheSystemClock)
{
    // Both clocks are manual, so each frame's duration is exact: frame n completes n ms after its
    // commit.
    DarwinTesting::ManualClock clock;
    MetalTesting::ManualGPUClock gpu;
    EXPECT_EQ(renderer->getAverageCommandBufferDuration(), 0u);
    std::vector<uint64_t> stamps;
    for (uint64_t frame = 1; frame <= 12; ++frame) {
        draw();
        // Time advances before the GPU completes the frame, so frame n lasts n ms.
        clock.advance(std::chrono::milliseconds(frame));
        ASSERT_TRUE(gpu.completeNext());
        // Each stamp is the system time at that frame's completion.
        stamps.push_back(Pellix::GetSystemTime());
    }
    // The last ten: 3 ms to 12 ms.
    EXPECT_EQ(renderer->getAverageCommandBufferDuration(), 7'500'000u);
    // Strictly inside: the stamps of frames 11 and 12 only.
    EXPECT_EQ(renderer->getAverageCommandBufferDurationForStartTime(stamps[9], stamps[11] + 1), 11'500'000u);
    // Both bounds are exclusive. The earlier query spans the stamps of frames 11 and 12, averaging
    // (11 + 12) / 2 = 11.5 ms. Here the window holds no stamp strictly inside it, so the result is
    // 0.
    EXPECT_EQ(renderer->getAverageCommandBufferDurationForStartTime(stamps[10], stamps[11]), 0u);
}

// ---- Capture ----

TEST_F(RendererTest, ACaptureRecordsUpToTheEndOfTheNextFrame)
{
    TempFolder folder;
    const std::string path = (folder.path() / "frame.gputrace").string();
    // text is released as soon as the URL is made; url is released at the end of the test.
    CFStringRef text = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
    NS::URL url = CFURLCreateWithFileSystemPath(nullptr, text, kCFURLPOSIXPathStyle, false);
    CFRelease(text);
    MTL::CaptureManager* manager = MTL::CaptureManager::sharedCaptureManager();
    DarwinTesting::LogCapture logs;
    // Starting a capture logs one NSLog line beginning with the retain count and leaves the
    // manager capturing until the next frame ends.
    renderer->doFrameCapture(url);
    const std::vector<std::string> lines = logs.texts(DarwinTesting::LogSource::NSLog);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Retain count: ", 0), 0u);
    EXPECT_TRUE(manager->isCapturing());
    draw();
    // The next frame's end stops the capture and writes the trace to path.
    EXPECT_FALSE(manager->isCapturing());
    EXPECT_TRUE(std::filesystem::exists(path));

    // A capture already running makes the start fail; the renderer then runs none of its own.
    Cocoa::scoped_objc<MTL::CaptureDescriptor> other(MTL::CaptureDescriptor::alloc()->init());
    other->setCaptureObject(device.get());
    other->setDestination(MTL::CaptureDestinationGPUTraceDocument);
    other->setOutputURL(url);
    // The first trace is removed before another capture writes to the same URL.
    std::filesystem::remove(path);
    // A capture of the whole device is already running, so the renderer's own start must fail.
    ASSERT_TRUE(manager->startCaptureWithDescriptor(other.get(), nullptr));
    renderer->doFrameCapture(url);
    const std::vector<std::string> failed = logs.texts(DarwinTesting::LogSource::NSLog);
    // Two more lines are logged; the last one reports the failure with a non-empty reason after
    // the prefix.
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_EQ(failed[2].rfind("GPU capture failed: ", 0), 0u);
    EXPECT_GT(failed[2].size(), std::string("GPU capture failed: ").size());
    draw();
    // The capture started above still runs after the frame, so it is stopped here by hand.
    EXPECT_TRUE(manager->isCapturing());
    manager->stopCapture();
    CFRelease(url);
}

TEST_F(RendererTest, WithoutTraceDocumentsNoCaptureStarts)
{
    TempFolder folder;
    const std::string path = (folder.path() / "frame.gputrace").string();
    CFStringRef text = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
    NS::URL url = CFURLCreateWithFileSystemPath(nullptr, text, kCFURLPOSIXPathStyle, false);
    CFRelease(text);
    // While NoTraceDocuments lives, trace documents are unavailable, so doFrameCapture logs one
    // line to the OS log and starts nothing.
    MetalTesting::NoTraceDocuments none;
    DarwinTesting::LogCapture logs;
    renderer->doFrameCapture(url);
    EXPECT_EQ(logs.texts(DarwinTesting::LogSource::OSLog),
              (std::vector<std::string>{
                  "!! -[MetalRenderer doFrameCapture:] - cannot capture to GPU trace document!"}));
    EXPECT_FALSE(MTL::CaptureManager::sharedCaptureManager()->isCapturing());
    draw();
    // Even after a frame, no trace file exists.
    EXPECT_FALSE(std::filesystem::exists(path));
    CFRelease(url);
}

// ---- Vertex generation ----

TEST_F(RendererTest, WithoutLayersOneListShowsTheBackingOverTheRegion)
{
    // The main texture's alpha goes into every backing vertex.
    client.alpha = 0.75f;
    const std::list<RenderPassLayerList> lists = generate();
    ASSERT_EQ(lists.size(), 1u);
    const RenderPassLayerList& list = lists.front();
    // Op 0 is the plain backing list.
    EXPECT_EQ(list.renderOp, 0);
    ASSERT_EQ(list.vertexCount, 6u);
    const auto* vertices = static_cast<const PerfVertex*>(list.vertexBuffer->contents());
    // The six corners of two triangles over 40 × 30. Texture coordinates are the positions divided
    // by the view size, so (40,30) gives (1,1) and (0,30) gives (0,1).
    const std::array<std::array<float, 2>, 6> corners{{{40, 30}, {0, 30}, {0, 0}, {40, 30}, {0, 0}, {40, 0}}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(vertices[i].position.x, corners[i][0]);
        EXPECT_EQ(vertices[i].position.y, corners[i][1]);
        EXPECT_EQ(vertices[i].textureCoordinate.x, corners[i][0] / 40);
        EXPECT_EQ(vertices[i].textureCoordinate.y, corners[i][1] / 30);
        EXPECT_EQ(vertices[i].textureIndex, 0u);
        EXPECT_EQ(vertices[i].alpha, 0.75f);
        EXPECT_EQ(vertices[i].scale, 1.0f);
    }
}

TEST_F(RendererTest, AnEmptyRegionWithoutLayersGivesNoList)
{
    client.bounds = Rect{};
    // No region and no layers give no list at all rather than an empty one.
    EXPECT_TRUE(generate().empty());
}

TEST_F(RendererTest, ACoveredViewGetsNoBackingQuads)
{
    PerfVertex prototype = MetalDrawing::colorVertex(0, 0, {1, 0, 0, 1});
    auto layer = std::make_shared<FakeLayer>(quad(Rect{{0, 0}, 40, 30}, prototype));
    client.collect = [&](Pellix::LayerCollector& collector, Pellix::Region& region) {
        // The layer covers the whole view and the region is cleared, so no backing quad is added.
        collector.addLayer(layer->triangles, layer, region);
        region.Clear();
    };
    const std::list<RenderPassLayerList> lists = generate();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists.front().vertexCount, 6u);
    const auto* vertices = static_cast<const PerfVertex*>(lists.front().vertexBuffer->contents());
    // The six vertices are the layer's own, and they carry no texture.
    EXPECT_EQ(vertices[0].textureIndex, PerfVertex::kNoTexture);
}

TEST_F(RendererTest,
       APassSplitsIntoBuffersOf819VerticesWithTheSameOpAndTexturesAndLargerBuffersReplaceSmallOnes)
{
    // Three buffers are popped and pushed back so their identities are known. Later checks can
    // then tell a reused buffer from a new one.
    std::vector<Buffer> initial;
    for (int i = 0; i < 3; ++i) {
        initial.push_back(renderer->vertexBuffers().pop());
    }
    for (const Buffer& buffer : initial) {
        renderer->vertexBuffers().push(buffer);
    }
    // 274 triangles: 822 vertices.
    RendererFixture::Triangles triangles;
    const PerfVertex prototype = MetalDrawing::colorVertex(0, 0, {1, 0, 0, 1});
    // 274 triangles make 822 vertices: 819 fill the first chunk and 3 go into the second.
    while (triangles.size() < 274) {
        const RendererFixture::Triangles two = quad(Rect{{0, 0}, 4, 4}, prototype);
        triangles.insert(triangles.end(), two.begin(), two.end());
    }
    triangles.resize(274);
    auto layer = std::make_shared<FakeLayer>(triangles);
    client.collect = [&](Pellix::LayerCollector& collector, Pellix::Region& region) {
        collector.addLayer(layer->triangles, layer, region);
        region.Clear();
    };
    const std::list<RenderPassLayerList> lists = generate();
    ASSERT_EQ(lists.size(), 2u);
    // Both lists keep the same op, stencil index and texture count, because the split comes only
    // from the chunk size.
    EXPECT_EQ(lists.front().vertexCount, 819u);
    EXPECT_EQ(lists.back().vertexCount, 3u);
    EXPECT_EQ(lists.front().renderOp, lists.back().renderOp);
    EXPECT_EQ(lists.front().stencilPassID, lists.back().stencilPassID);
    EXPECT_EQ(lists.front().textures.size(), lists.back().textures.size());
    // The chunk of 819 outgrew its 480-byte buffer; the small one is gone for good.
    EXPECT_EQ(lists.front().vertexBuffer->length(), 819u * sizeof(PerfVertex));
    EXPECT_EQ(lists.back().vertexBuffer->length(), 6u * sizeof(PerfVertex));
    const auto isInitial = [&](const Buffer& buffer) {
        return std::any_of(initial.begin(), initial.end(),
                           [&](const Buffer& b) { return b.get() == buffer.get(); });
    };
    // The large buffer is new, and the small buffer it replaced is in neither list.
    EXPECT_FALSE(isInitial(lists.front().vertexBuffer));
    EXPECT_TRUE(isInitial(lists.back().vertexBuffer));
}

TEST_F(RendererTest, ListsHoldTheBackingQuadsThenEveryLayersVerticesInOrderAcrossBufferBoundaries)
{
    // Two layers of 600 and 300 vertices, each vertex numbered in its x, over the backing quad: 906
    // vertices, so the first buffer ends inside the layer drawn last.
    const auto numbered = [](float first, size_t vertexCount) {
        // vertexCount / 3 triangles, with each vertex's x numbered in a row from first.
        RendererFixture::Triangles triangles(vertexCount / 3);
        float x = first;
        for (auto& triangle : triangles) {
            for (PerfVertex& vertex : triangle) {
                vertex = MetalDrawing::colorVertex(x++, 0, {1, 0, 0, 1});
            }
        }
        return triangles;
    };
    auto top = std::make_shared<FakeLayer>(numbered(1000, 300));
    auto bottom = std::make_shared<FakeLayer>(numbered(2000, 600));
    client.collect = [&](Pellix::LayerCollector& collector, Pellix::Region& region) {
        // top is added before bottom, yet bottom's vertices (the 2000s) come out before top's (the
        // 1000s).
        collector.addLayer(top->triangles, top, Pellix::Region());
        collector.addLayer(bottom->triangles, bottom, Pellix::Region());
        // The remaining 10 × 10 region gives the six backing vertices that come before all layer
        // vertices.
        region = Pellix::Region(Rect{{0, 0}, 10, 10});
    };
    const std::list<RenderPassLayerList> lists = generate();
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists.front().vertexCount, 819u);
    // 6 + 600 + 300 = 906 vertices: 819 fill the first list and 87 the second. The first list's
    // last 213 vertices are the top layer's.
    EXPECT_EQ(lists.back().vertexCount, 87u);
    std::vector<float> xs;
    for (const RenderPassLayerList& list : lists) {
        const auto* vertices = static_cast<const PerfVertex*>(list.vertexBuffer->contents());
        for (uint64_t i = 0; i < list.vertexCount; ++i) {
            xs.push_back(vertices[i].position.x);
        }
    }
    // The backing quad's x coordinates over width 10, then 2000 through 2599, then 1000 through
    // 1299.
    std::vector<float> expected{10, 0, 0, 10, 0, 10};
    for (float x = 2000; x < 2600; ++x) {
        expected.push_back(x);
    }
    for (float x = 1000; x < 1300; ++x) {
        expected.push_back(x);
    }
    EXPECT_EQ(xs, expected);
    // These lists were never encoded, so their buffers go back by hand.
    giveBack(lists);
}

TEST_F(RendererTest, FilterMarkersWithoutVerticesBecomeListsWithoutBuffers)
{
    auto blur = std::make_shared<Pellix::GPU::GaussianBlur>();
    auto resultLayer = std::make_shared<FakeLayer>();
    struct Row
    {
        bool filterContents;
        std::vector<int> ops;
        bool effect;
    };
    // filterContents true gives ops 0, 4 and 5 without the effect target; false gives ops 0 and 6
    // and needs the effect target.
    for (const Row& row : {Row{true, {0, 4, 5}, false}, Row{false, {0, 6}, true}}) {
        client.collect = [&](Pellix::LayerCollector& collector, Pellix::Region&) {
            collector.pushFilter(blur, resultLayer, Rect{{5, 5}, 10, 10}, row.filterContents);
            collector.popFilter();
        };
        bool effect = false;
        const std::list<RenderPassLayerList> lists = generate(&effect);
        std::vector<int> ops;
        for (const RenderPassLayerList& list : lists) {
            ops.push_back(list.renderOp);
            // The lists with ops from 4 up are filter markers: each carries the filter but no
            // vertices and no buffer.
            if (list.renderOp >= 4) {
                EXPECT_EQ(list.vertexCount, 0u);
                EXPECT_FALSE(list.vertexBuffer);
                EXPECT_EQ(list.filter, blur);
            }
        }
        EXPECT_EQ(ops, row.ops) << row.filterContents;
        EXPECT_EQ(effect, row.effect) << row.filterContents;
    }
}

// ---- Encoding ----

class RendererEncodingTest : public RendererTest
{
protected:
    // Sets up one command buffer, a private 40 × 30 BGRA texture standing as the drawable, the
    // stencil and depth textures, and a one-target stack, so tests can encode single passes by
    // hand.
    RendererEncodingTest()
    {
        commandBuffer.reset(renderer->getCommandBuffer());
        transactions = std::make_shared<Pellix::RenderTransactions>();
        MTL::TextureDescriptor* descriptor = MTL::TextureDescriptor::texture2DDescriptorWithPixelFormat(
            MTL::PixelFormatBGRA8Unorm, 40, 30, false);
        descriptor->setUsage(MTL::TextureUsage(MTL::TextureUsageRenderTarget | MTL::TextureUsageShaderRead));
        descriptor->setStorageMode(MTL::StorageModePrivate);
        drawable.reset(device->newTextureWithDescriptor(descriptor));
        // The bottom target takes the stencil texture, so it must exist before the stack is built.
        renderer->createStencilAndDepthTextures();
        // Every list below takes a vertex buffer, and every drawn one an argument buffer.
        renderer->maybeGrowFreeListsForRenderPassCount(16);
        // The bottom target holds the drawable, the stencil, the whole view rect and zero passes
        // drawn so far.
        stack.push_back(std::make_shared<Pellix::RenderTarget>(Pellix::RenderTarget{
            Cocoa::shared_objc<MTL::Texture>(drawable.get(), Cocoa::Retain{}),
            Cocoa::shared_objc<MTL::Texture>(renderer->stencilTexture(), Cocoa::Retain{}),
            CGRectMake(0, 0, 40, 30), 0}));
    }

    // A list of one quad over the view for the op and stencil index.
    RenderPassLayerList list(int op, unsigned long index = 0)
    {
        RenderPassLayerList pass;
        pass.renderOp = op;
        pass.stencilPassID = index;
        pass.vertexCount = 6;
        // The popped buffer is meant to return through the transactions once the command buffer
        // completes, which allFree then confirms.
        pass.vertexBuffer = renderer->vertexBuffers().pop();
        const RendererFixture::Triangles triangles =
            quad(Rect{{0, 0}, 40, 30}, MetalDrawing::colorVertex(0, 0, {1, 1, 1, 1}));
        std::memcpy(pass.vertexBuffer->contents(), triangles.data(), 6 * sizeof(PerfVertex));
        // Tells Metal which bytes the CPU wrote, which buffers in managed storage need before the
        // GPU reads them.
        pass.vertexBuffer->didModifyRange({0, 6 * sizeof(PerfVertex)});
        return pass;
    }

    void encode(const RenderPassLayerList& pass)
    {
        // encoder carries the open encoder from one call to the next, so consecutive passes with
        // equal attachments can share it.
        renderer->encodeOneRenderPass(&pass, &stack, &client, commandBuffer.get(), &encoder, transactions);
    }

    // Ends the encoding, commits and waits for the completion of the command buffer.
    void finish()
    {
        // The last open encoder must end before the buffer is committed.
        encoder.end();
        auto done = std::make_shared<std::promise<void>>();
        // The handler holds its own pointer to the transactions and clears them on completion,
        // handing their elements back to the free lists.
        auto frameTransactions = transactions;
        commandBuffer->addCompletedHandler([done, frameTransactions](MTL::CommandBuffer*) {
            frameTransactions->clear();
            done->set_value();
        });
        commandBuffer->commit();
        // Blocks until the completed handler has run, so allFree can be checked right after
        // finish.
        done->get_future().wait();
        // A fresh command buffer and fresh transactions let the next encode start clean.
        commandBuffer.reset(renderer->getCommandBuffer());
        transactions = std::make_shared<Pellix::RenderTransactions>();
    }

    Cocoa::scoped_objc<MTL::CommandBuffer> commandBuffer;
    std::shared_ptr<Pellix::RenderTransactions> transactions;
    Cocoa::scoped_objc<MTL::Texture> drawable;
    Pellix::RenderTargetStack stack;
    MetalRenderer::EncoderRecord encoder;
};

TEST_F(RendererEncodingTest, TheFirstPassIntoATargetClearsItAndLaterOnesLoadIt)
{
    MetalTesting::CommandLog log;
    encode(list(0));
    encode(list(0));
    finish();
    const auto encoders = renderEncoders(log);
    ASSERT_EQ(encoders.size(), 2u);
    // The target had no passes drawn, so the first pass clears it. passesDrawn is then 1 and the
    // second pass loads.
    EXPECT_EQ(actionOf(encoders[0], "colorAttachment", "load"), MTL::LoadActionClear);
    EXPECT_EQ(actionOf(encoders[1], "colorAttachment", "load"), MTL::LoadActionLoad);
    EXPECT_EQ(stack.back()->passesDrawn, 2);
    EXPECT_TRUE(allFree());
}

TEST_F(RendererEncodingTest, EncodersAreSharedOnlyByPassesWithEqualAttachments)
{
    MetalTesting::CommandLog log;
    // A fresh target: a push that clears colour, stencil and depth; then two clipped passes that
    // load them, and a second push, which loads the stencil as they do (every pass stores it).
    encode(list(2, 1));
    encode(list(1, 1));
    encode(list(1, 1));
    encode(list(2, 2));
    encode(list(0));
    finish();
    const auto encoders = renderEncoders(log);
    ASSERT_EQ(encoders.size(), 3u);
    const auto draws = [](const MetalTesting::LoggedEncoder& encoder) {
        return std::count_if(encoder.events.begin(), encoder.events.end(),
                             [](const std::string& event) { return event.rfind("drawPrimitives", 0) == 0; });
    };
    // One encoder for the first push, one shared by the two clipped passes and the second push,
    // and one for the op-0 pass, which has no stencil.
    EXPECT_EQ(draws(encoders[0]), 1);
    EXPECT_EQ(draws(encoders[1]), 3);
    EXPECT_EQ(draws(encoders[2]), 1);
    EXPECT_EQ(actionOf(encoders[0], "stencilAttachment", "load"), MTL::LoadActionClear);
    EXPECT_EQ(actionOf(encoders[0], "depthAttachment", "load"), MTL::LoadActionClear);
    EXPECT_EQ(actionOf(encoders[1], "stencilAttachment", "load"), MTL::LoadActionLoad);
    // The op-0 pass attaches no stencil at all.
    EXPECT_FALSE(hasEvent(encoders[2], "stencilAttachment"));
    EXPECT_EQ(actionOf(encoders[1], "stencilAttachment", "store"), MTL::StoreActionStore);
    EXPECT_EQ(actionOf(encoders[1], "depthAttachment", "store"), MTL::StoreActionStore);
}

TEST_F(RendererEncodingTest, TheViewportNeverExceedsTheTargetsTexture)
{
    struct Row
    {
        CGSize points;
        std::string viewport;
    };
    // The drawable is 40 x 30 pixels at scale 1.
    for (const Row& row : {Row{{40.5, 30.5}, "setViewport (0, 0, 40, 30, -1, 1)"},
                           Row{{39.5, 29.4}, "setViewport (0, 0, 40, 29, -1, 1)"},
                           Row{{20.2, 10.6}, "setViewport (0, 0, 20, 11, -1, 1)"}}) {
        // Only the target rect changes while the texture stays 40 × 30. Sizes round to the nearest
        // pixel and are capped at the texture: 40.5 × 30.5 gives 40 × 30, 39.5 × 29.4 gives 40 ×
        // 29, and 20.2 × 10.6 gives 20 × 11.
        stack.back()->rect.size = row.points;
        MetalTesting::CommandLog log;
        encode(list(0));
        finish();
        const auto encoders = renderEncoders(log);
        ASSERT_EQ(encoders.size(), 1u) << row.viewport;
        EXPECT_TRUE(hasEvent(encoders.back(), row.viewport)) << row.viewport;
    }
}

TEST_F(RendererEncodingTest, EveryOpDrawsWithMatchingAttachmentsAndStates)
{
    struct Row
    {
        int op;
        unsigned long index;
        bool depthStencil;
    };
    // Ops 1, 2 and 3, each with stencil index 1, draw with stencil, depth and a depth-stencil
    // state; ops 0 and 7 use none of them.
    for (const Row& row :
         {Row{0, 0, false}, Row{1, 1, true}, Row{2, 1, true}, Row{3, 1, true}, Row{7, 0, false}}) {
        MetalTesting::CommandLog log;
        encode(list(row.op, row.index));
        finish();
        const auto encoders = renderEncoders(log);
        ASSERT_EQ(encoders.size(), 1u) << row.op;
        EXPECT_EQ(hasEvent(encoders.back(), "stencilAttachment"), row.depthStencil) << row.op;
        EXPECT_EQ(hasEvent(encoders.back(), "depthAttachment"), row.depthStencil) << row.op;
        EXPECT_EQ(hasEvent(encoders.back(), "setDepthStencilState"), row.depthStencil) << row.op;
    }
}

TEST_F(RendererEncodingTest, AnOp5DecidesItsLoadOnTheTargetBelowAndDrawsNothingWhenNothingWasFiltered)
{
    // The filtered target uses the same texture with no stencil and no passes drawn, and is pushed
    // over the bottom target, which counts one pass.
    Pellix::RenderTarget filtered{
        Cocoa::shared_objc<MTL::Texture>(drawable.get(), Cocoa::Retain{}), {}, CGRectMake(0, 0, 40, 30), 0};
    stack.back()->passesDrawn = 1;
    stack.push_back(std::make_shared<Pellix::RenderTarget>(filtered));
    // Op 5 takes its load action from the target below, which has a pass, so it loads. Op 0
    // follows the top target, which has none, so it clears.
    EXPECT_EQ(MetalRenderer::getLoadAction(&stack, 5), MTL::LoadActionLoad);
    EXPECT_EQ(MetalRenderer::getLoadAction(&stack, 0), MTL::LoadActionClear);
    auto blur = std::make_shared<Pellix::GPU::GaussianBlur>();
    blur->updateBacking(Pellix::PlatformViewBackingProperties({device.get(), 1.0, nullptr, false}));
    blur->setViewportSize({10, 10});
    RenderPassLayerList end = list(5);
    end.filter = blur;
    MetalTesting::CommandLog log;
    encode(end);
    // Encoding op 5 pops the filtered target, leaving only the bottom one.
    EXPECT_EQ(stack.size(), 1u);
    finish();
    // Nothing was drawn into the filtered target, so no render encoder is made, yet the pass's
    // buffer still comes back.
    EXPECT_TRUE(renderEncoders(log).empty());
    EXPECT_TRUE(allFree());
}

TEST_F(RendererEncodingTest, AnEmptyStackIsLoggedAndTheBufferStillComesBack)
{
    // With no target the pass cannot be encoded; it is logged instead.
    stack.clear();
    DarwinTesting::LogCapture logs;
    encode(list(0));
    finish();
    const std::vector<std::string> lines = logs.texts(DarwinTesting::LogSource::OSLog);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "ERROR: not rtStack.empty() (-[MetalRenderer encodeOneRenderPassForLayerList:renderTargetStack:"
              "forView:inCommandBuffer:prevRenderEncoder:outTransactions:] line 999) failed\n");
    EXPECT_TRUE(allFree());
}

TEST_F(RendererEncodingTest, TargetsThatDoNotOverlapCopyNothingAndACopyAtIndex0HasNoStencil)
{
    MetalTesting::CommandLog log;
    // This target starts at x 50, past the right edge of the 40-wide bottom target.
    Pellix::RenderTarget apart{Cocoa::shared_objc<MTL::Texture>(drawable.get(), Cocoa::Retain{}),
                               Cocoa::shared_objc<MTL::Texture>(renderer->stencilTexture(), Cocoa::Retain{}),
                               CGRectMake(50, 0, 10, 10), 0};
    // The two targets do not overlap, so nothing is copied, and the only encoder logged comes from
    // the copy below.
    renderer->prepareNewRenderTarget(&apart, stack.back().get(), commandBuffer.get(), false);
    const CGRect whole = CGRectMake(0, 0, 40, 30);
    renderer->createEffectRenderTarget();
    // A copy at stencil index 0 draws with the blit pipeline and has no stencil attachment and no
    // depth-stencil state.
    renderer->copyTexture(drawable.get(), renderer->effectRenderTarget(), &whole, &whole, commandBuffer.get(),
                          0, renderer->stencilTexture(), transactions);
    finish();
    const auto buffers = log.commandBuffers();
    ASSERT_EQ(buffers.size(), 1u);
    ASSERT_EQ(buffers[0].encoders.size(), 1u);
    const MetalTesting::LoggedEncoder& copy = buffers[0].encoders[0];
    EXPECT_EQ(copy.label, "Custom Blit");
    EXPECT_FALSE(hasEvent(copy, "stencilAttachment"));
    EXPECT_FALSE(hasEvent(copy, "setDepthStencilState"));
    // The label to look for is that of the blit pipeline state the shared utility hands out for
    // this device.
    const std::string blit =
        NS::UTF8String(MetalDrawing::MetalUtils::demandBlitPipelineState(device.get())->label());
    EXPECT_TRUE(hasEvent(copy, "setRenderPipelineState \"" + blit + "\""));
}

// ---- Effect target ----

TEST_F(RendererTest, WithTheEffectTargetThePassesDrawThereAndOneCopyReachesTheDrawable)
{
    auto blur = std::make_shared<Pellix::GPU::GaussianBlur>();
    blur->updateBacking(Pellix::PlatformViewBackingProperties({device.get(), 1.0, nullptr, false}));
    blur->setViewportSize({10, 10});
    auto resultLayer = std::make_shared<FakeLayer>();
    client.collect = [&](Pellix::LayerCollector& collector, Pellix::Region&) {
        // With filterContents false, the frame draws into the effect target, as the vertex
        // generation test shows through its effect flag.
        collector.pushFilter(blur, resultLayer, Rect{{5, 5}, 10, 10}, false);
        collector.popFilter();
    };
    MetalTesting::CommandLog log;
    draw();
    const auto buffers = log.commandBuffers();
    ASSERT_EQ(buffers.size(), 1u);
    const auto& encoders = buffers[0].encoders;
    ASSERT_FALSE(encoders.empty());
    // The command log names a colour attachment by its texture's address, printed here with %p to
    // match.
    const std::string effect = "colorAttachment " + [&] {
        char address[32];
        std::snprintf(address, sizeof address, "%p",
                      static_cast<const void*>(renderer->effectRenderTarget()));
        return std::string(address);
    }();
    EXPECT_TRUE(hasEvent(encoders.front(), effect));
    EXPECT_EQ(encoders.back().label, "Custom Blit");
    EXPECT_FALSE(hasEvent(encoders.back(), "stencilAttachment"));
    // Exactly two encoders are Custom Blit copies, and the last one, without stencil, ends the
    // frame.
    EXPECT_EQ(std::count_if(encoders.begin(), encoders.end(),
                            [](const MetalTesting::LoggedEncoder& e) { return e.label == "Custom Blit"; }),
              2);
    // The frame still reaches its last callback.
    EXPECT_EQ(client.calls.back(), "postRenderCallback");
}

// ---- Resources ----

class RendererTierTest : public RendererFixture::RendererTest
{
protected:
    // The device is made from the apple1 configuration below instead of the fixture's default.
    RendererTierTest() : RendererFixture::RendererTest(apple1()) {}

    static MetalTesting::DeviceConfiguration apple1()
    {
        MetalTesting::DeviceConfiguration configuration = RendererFixture::sharedStorage();
        configuration.families = {1001};
        return configuration;
    }
};

TEST_F(RendererTierTest, TheListsGrowToTheTargetsOfTheirCountsAndLogIt)
{
    struct Row
    {
        std::function<void(MetalRenderer&)> grow;
        uint64_t size;
        std::string method;
    };
    // The lists start with 3 elements. Zero passes and 819 vertices fit and log nothing; 31 passes
    // grow to 6, 820 × 8 vertices to 9, and 10 render passes to 10, each logging the increase.
    const std::vector<Row> rows{
        {[](MetalRenderer& r) { r.maybeGrowFreeLists(0); }, 3, ""},
        {[](MetalRenderer& r) { r.maybeGrowFreeListsForVertexCount(819); }, 3, ""},
        {[](MetalRenderer& r) { r.maybeGrowFreeLists(31); }, 6, "-[MetalRenderer maybeGrowFreeLists:]"},
        {[](MetalRenderer& r) { r.maybeGrowFreeListsForVertexCount(820 * 8); }, 9,
         "-[MetalRenderer maybeGrowFreeListsForVertexCount:]"},
        {[](MetalRenderer& r) { r.maybeGrowFreeListsForRenderPassCount(10); }, 10,
         "-[MetalRenderer maybeGrowFreeListsForRenderPassCount:]"},
    };
    for (const Row& row : rows) {
        // Rows run in order on one renderer, so before is the previous row's size. For example,
        // the third row logs 6 − 3 = 3.
        const uint64_t before = renderer->vertexBuffers().size();
        DarwinTesting::LogCapture logs;
        row.grow(*renderer.get());
        EXPECT_EQ(renderer->vertexBuffers().size(), row.size) << row.method;
        EXPECT_EQ(renderer->argumentBuffers().size(), row.size) << row.method;
        EXPECT_EQ(renderer->argumentEncoders().size(), row.size) << row.method;
        // A row without growth expects no log lines; a row with growth expects two lines, vertex
        // buffers first and argument buffers second.
        const std::vector<std::string> expected =
            row.method.empty()
                ? std::vector<std::string>{}
                : std::vector<std::string>{
                      row.method + " - increasing num vertex buffers by " + std::to_string(row.size - before),
                      row.method + " - increasing num arg buffers by " + std::to_string(row.size - before)};
        EXPECT_EQ(logs.texts(DarwinTesting::LogSource::OSLog), expected) << row.method;
    }
}

TEST_F(RendererTest, ArgumentBuffersAreLabelledByTheirNumberInTheirBatch)
{
    std::vector<std::string> labels;
    for (int i = 0; i < 3; ++i) {
        Buffer buffer = renderer->argumentBuffers().pop();
        labels.push_back(NS::UTF8String(buffer->label()));
        // Each argument buffer is 8 KiB long.
        EXPECT_EQ(buffer->length(), 8u * 1024u);
    }
    // Pop order is not fixed, so the labels are sorted before comparing.
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"Metal Renderer Argument Buffer Fragment Shader 0",
                                                "Metal Renderer Argument Buffer Fragment Shader 1",
                                                "Metal Renderer Argument Buffer Fragment Shader 2"}));
}

TEST_F(RendererTest, AfterAPendingResizeTheStencilIsTwiceTheViewportAndClearedByTheNextPush)
{
    // The frame first draws at the old size, so there are textures in place before the resize.
    draw();
    layer->setDrawableSize(CGSizeMake(60, 50));
    // The new drawable size and backing leave a resize pending, which the next texture creation
    // applies.
    renderer->updateBacking(CGSizeMake(60, 50), 1.0, nullptr, true);
    renderer->createStencilAndDepthTextures();
    ASSERT_NE(renderer->stencilTexture(), nullptr);
    // The stencil is twice the viewport: 60 × 50 gives 120 × 100.
    EXPECT_EQ(renderer->stencilTexture()->width(), 120u);
    EXPECT_EQ(renderer->stencilTexture()->height(), 100u);
    // The new stencil is not yet initialized; the next push clears it.
    EXPECT_FALSE(renderer->stencilInitialized());
    MTL::Texture* made = renderer->stencilTexture();
    renderer->createStencilAndDepthTextures();
    // A second call with no resize pending keeps the same texture.
    EXPECT_EQ(renderer->stencilTexture(), made);
}

TEST_F(RendererTest, AViewNeverResizedMakesItsEffectTargetOnce)
{
    draw();
    MTL::Texture* first = renderer->effectRenderTarget();
    ASSERT_NE(first, nullptr);
    // 100 frames at one size must keep the effect target the first frame made.
    for (int frame = 0; frame < 100; ++frame) {
        draw();
        ASSERT_EQ(renderer->effectRenderTarget(), first) << frame;
    }
}

TEST_F(RendererTest, AnObjectTheDeviceFailsToMakeTakesNoPlaceAndLaterFramesNeedingEveryPlaceDraw)
{
    auto layer = std::make_shared<FakeLayer>();
    client.collect = [&](Pellix::LayerCollector& collector, Pellix::Region& region) {
        // The layer takes the whole region and the region is cleared, so frames draw only the
        // layer's vertices.
        collector.addLayer(layer->triangles, layer, region);
        region.Clear();
    };
    struct Row
    {
        const char* failure;
        std::function<void()> run;
    };
    const Row rows[] = {
        {"growth", [&] { renderer->maybeGrowFreeListsForRenderPassCount(5); }},
        // 822 vertices: the first chunk outgrows its buffer, and its larger one fails.
        {"a larger buffer",
         [&] {
             layer->triangles = trianglesOf(822);
             giveBack(generate());
         }},
    };
    for (const Row& row : rows) {
        {
            // While failing lives, the first object the device is asked for fails to be made.
            MetalTesting::FailNthCreation failing(1);
            row.run();
        }
        // A failed creation must leave no empty element behind: every free element is still a real
        // object.
        ASSERT_TRUE(holdsOnlyObjects(renderer->vertexBuffers())) << row.failure;
        ASSERT_TRUE(holdsOnlyObjects(renderer->argumentBuffers())) << row.failure;
    }
    // Five chunks of 819 vertices: more than the lists hold, so the frame grows them and draws.
    layer->triangles = trianglesOf(5 * 819);
    // Three frames each need five buffers. The first grows the lists past their earlier size and
    // draws anyway.
    for (int frame = 0; frame < 3; ++frame) {
        draw();
    }
    EXPECT_GE(renderer->vertexBuffers().size(), 5u);
    // Completion runs on another thread, so this waits until every vertex buffer, argument buffer
    // and encoder is back.
    ASSERT_TRUE(DarwinTesting::eventually([&] { return allFree(); }));
}

TEST_F(RendererTest, FilterEndsWithoutVerticesAreCountedInTheGrowthAndTheFrameDraws)
{
    auto red =
        std::make_shared<SolidLayer>(device.get(), Rect{{10, 5}, 20, 10}, Pellix::RGBAColor{1, 0, 0, 1});
    auto blur = std::make_shared<Pellix::GPU::GaussianBlur>();
    blur->updateBacking(Pellix::PlatformViewBackingProperties({device.get(), 1.0, nullptr, false}));
    blur->setViewportSize({10, 10});
    auto resultLayer = std::make_shared<FakeLayer>();
    client.collect = [&](Pellix::LayerCollector& collector, Pellix::Region&) {
        // Each end draws the filtered content back with an argument buffer of its own.
        for (int scope = 0; scope < 3; ++scope) {
            collector.pushFilter(blur, resultLayer, Rect{{5, 5}, 10, 10}, true);
            red->collect(collector);
            collector.popFilter();
        }
    };
    const std::list<RenderPassLayerList> lists = generate();
    giveBack(lists);
    // The three filter scopes give three op-5 lists.
    EXPECT_EQ(std::count_if(lists.begin(), lists.end(),
                            [](const RenderPassLayerList& l) { return l.renderOp == 5; }),
              3);
    // The op-5 lists were counted in the growth, so there are at least as many argument buffers
    // and encoders as lists.
    EXPECT_GE(renderer->argumentBuffers().size(), lists.size());
    EXPECT_GE(renderer->argumentEncoders().size(), lists.size());
    for (int frame = 0; frame < 3; ++frame) {
        draw();
    }
    // Three frames with these filter ends still run to their last callback.
    EXPECT_EQ(client.calls.back(), "postRenderCallback");
    ASSERT_TRUE(DarwinTesting::eventually([&] { return allFree(); }));
}

TEST_F(RendererTest, OnceEveryFrameHasCompletedEveryElementIsFreeAgain)
{
    auto red =
        std::make_shared<SolidLayer>(device.get(), Rect{{10, 5}, 20, 10}, Pellix::RGBAColor{1, 0, 0, 1});
    auto blur = std::make_shared<Pellix::GPU::GaussianBlur>();
    auto resultLayer = std::make_shared<FakeLayer>();
    client.collect = [&](Pellix::LayerCollector& collector, Pellix::Region&) {
        red->collect(collector);
        // A filter without vertices under it, and a filter layer without a filter.
        collector.pushFilter(blur, resultLayer, Rect{{5, 5}, 10, 10}, true);
        collector.popFilter();
        // A filter scope with a null filter but a result layer is taken as well.
        collector.pushFilter(nullptr, resultLayer, Rect{{5, 5}, 10, 10}, true);
        red->collect(collector);
        collector.popFilter();
    };
    // Ten frames of the same mix; each frame's elements come back only after its command buffer
    // completes.
    for (int frame = 0; frame < 10; ++frame) {
        draw();
    }
    ASSERT_TRUE(DarwinTesting::eventually([&] { return allFree(); }));
}

} // namespace RendererTests
