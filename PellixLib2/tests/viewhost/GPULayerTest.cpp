// Application GPU layers on their host view: the frame and the clip rect, the clients and the order
// in which frames reach them, the one-pixel threshold at each scale, a client's drawing on top of
// what the frame already holds (software Metal, validation on), the owner's scale and device with
// their fallbacks, and the handle's detaching from the owner.

#include "HostTestSupport.h"
#include "MetalDrawing.h"
#include "RecordingGpuLayerClient.h"

#include "UI/Metal/GPULayer.h"
#include "UI/Metal/GPULayerView.h"
#include "UI/Metal/MetalUtils.h"
#include "UI/Metal/RenderTransaction.h"
#include "UI/ViewRects.h"

#include <CoreFoundationTesting/RunLoop.h>
#include <Metal/Metal.h>
#include <MetalTesting/Readback.h>
#include <MetalTesting/RenderPasses.h>
#include <MetalTesting/SystemDevice.h>
#include <MetalTesting/Validation.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Named, so that none of its names meets another file's in a unity build.
namespace GPULayerTests {

using namespace HostTests;
using HostTests::describe;
using Client = Cocoa::scoped_objc<RecordingGpuLayerClient>;
using Pellix::GPULayer;
using Pellix::GPULayerView;

std::string describe(const Rect& rect)
{
    return describe(Pellix::ViewRects::toCG(rect));
}

Cocoa::scoped_objc<GPULayerView> looseLayerView()
{
    return Cocoa::scoped_objc<GPULayerView>(GPULayerView::initWithFrame(CGRectMake(0, 0, 100, 100)));
}

// Counts the host's frames.
class FrameCounter : public Pellix::View::AnimationTimerClient
{
public:
    void viewWillRender() override { ++frames; }
    int frames = 0;
};

class GPULayerTest : public HostTest
{
protected:
    void TearDown() override
    {
        for (const MetalTesting::Violation& violation : fValidation.unexpected()) {
            ADD_FAILURE() << "unexpected validation error " << violation.rule << ": " << violation.detail;
        }
    }

    // A layer of the view over `rect`, wholly visible, with the clients added in order.
    std::shared_ptr<GPULayer> placedLayer(const Rect& rect,
                                          const std::vector<RecordingGpuLayerClient*>& clients)
    {
        std::shared_ptr<GPULayer> layer = view->requestGpuLayer();
        for (RecordingGpuLayerClient* client : clients) {
            layer->layerView()->addClient(client);
        }
        layer->setRect(rect);
        layer->setClipRect(rect);
        return layer;
    }

    // The layer's part of a frame, as the host's post-render callback asks for it.
    void render(GPULayer& layer) { layer.layerView()->renderIntoTexture(nullptr, nullptr, &transactions); }

    void drawFrame()
    {
        view->Inval();
        host()->displayLayer(host()->metalLayer());
    }

    std::vector<std::string> calls;
    Pellix::RenderTransactions transactions;

private:
    NS::AutoreleasePool fPool;
    MetalTesting::ValidationLog fValidation;
};

TEST_F(GPULayerTest, AClipSetBeforeTheFrameBecomesAllZerosAndNothingRendersUntilItIsSetAgain)
{
    openWindow(*view);
    Client client = RecordingGpuLayerClient::make("client", calls);
    std::shared_ptr<GPULayer> layer = view->requestGpuLayer();
    layer->layerView()->addClient(client.get());
    // The host makes the layer over its bounds, but the frame starts empty.
    EXPECT_EQ(describe(layer->getRect()), "0 0 0 0");

    layer->setClipRect(Rect{{10, 10}, 50, 50});
    EXPECT_EQ(describe(layer->getClipRect()), "0 0 0 0");
    layer->setRect(Rect{{0, 0}, 100, 100});
    EXPECT_EQ(describe(layer->getClipRect()), "0 0 0 0");
    render(*layer);
    EXPECT_EQ(calls, (std::vector<std::string>{"client updateBacking"}));

    layer->setClipRect(Rect{{10, 10}, 50, 50});
    EXPECT_EQ(describe(layer->getClipRect()), "10 10 50 50");
    render(*layer);
    EXPECT_EQ(calls, (std::vector<std::string>{"client updateBacking", "client enqueueCommands"}));
    EXPECT_EQ(client->lastTransactions, &transactions);
}

TEST_F(GPULayerTest, TheClipIsCutToTheFrameBothNormalised)
{
    struct Row
    {
        const char* what;
        Rect frame;
        Rect clip;
        const char* kept;
    };
    const Row rows[] = {
        {"inside", {{0, 0}, 100, 100}, {{10, 20}, 30, 40}, "10 20 30 40"},
        {"over the top left", {{0, 0}, 100, 100}, {{-10, -10}, 30, 30}, "0 0 20 20"},
        {"negative clip size", {{0, 0}, 100, 100}, {{60, 60}, -50, -50}, "10 10 50 50"},
        {"negative frame size", {{20, 20}, -20, -20}, {{5, 5}, 100, 100}, "5 5 15 15"},
        {"touching the right edge", {{0, 0}, 100, 100}, {{100, 0}, 10, 10}, "0 0 0 0"},
        {"apart", {{0, 0}, 100, 100}, {{200, 200}, 10, 10}, "0 0 0 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Cocoa::scoped_objc<GPULayerView> layerView = looseLayerView();
        layerView->setFrame(Pellix::ViewRects::toCG(row.frame));
        layerView->setClipRect(row.clip);
        EXPECT_EQ(describe(layerView->clipRect()), row.kept);
    }
}

struct ThresholdRow
{
    std::size_t screen;
    Size clip;
    bool renders;
};

void PrintTo(const ThresholdRow& row, std::ostream* out)
{
    *out << "screen " << row.screen << ", clip " << row.clip.width << " x " << row.clip.height;
}

class GPULayerThresholdTest : public GPULayerTest, public testing::WithParamInterface<ThresholdRow>
{};

// Screen 0 is at scale 1, screen 1 at scale 2: the clip must be at least one device pixel each way.
TEST_P(GPULayerThresholdTest, AClipBelowOneDevicePixelRendersNothing)
{
    openWindow(*view, GetParam().screen);
    Client client = RecordingGpuLayerClient::make("client", calls);
    std::shared_ptr<GPULayer> layer = placedLayer(Rect{{0, 0}, 100, 100}, {client.get()});
    layer->setClipRect(Rect{{0, 0}, GetParam().clip.width, GetParam().clip.height});
    calls.clear();

    render(*layer);

    EXPECT_EQ(calls.size(), GetParam().renders ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Scales, GPULayerThresholdTest,
                         testing::Values(ThresholdRow{1, {0.4, 10}, false}, ThresholdRow{1, {10, 0.4}, false},
                                         ThresholdRow{1, {0.5, 10}, true}, ThresholdRow{1, {10, 0.5}, true},
                                         ThresholdRow{0, {0.5, 10}, false}, ThresholdRow{0, {1, 1}, true}));

TEST_F(GPULayerTest, AClientAddedTwiceIsKeptOnce)
{
    Client first = RecordingGpuLayerClient::make("first", calls);
    Client second = RecordingGpuLayerClient::make("second", calls);
    Cocoa::scoped_objc<GPULayerView> layerView = looseLayerView();
    layerView->addClient(first.get());
    layerView->addClient(second.get());
    layerView->addClient(first.get());

    layerView->updateBacking();

    EXPECT_EQ(calls, (std::vector<std::string>{"first updateBacking", "second updateBacking"}));
    EXPECT_EQ(first->retainCount(), 2u);
}

TEST_F(GPULayerTest, OnlyANewFrameIsAnnouncedToTheClients)
{
    Client client = RecordingGpuLayerClient::make("client", calls);
    Cocoa::scoped_objc<GPULayerView> layerView = looseLayerView();
    layerView->addClient(client.get());

    layerView->setFrame(CGRectMake(10, 20, 30, 40));
    layerView->setFrame(CGRectMake(10, 20, 30, 40));
    EXPECT_EQ(calls, (std::vector<std::string>{"client updateBacking"}));
    layerView->setFrame(CGRectMake(10, 20, 30, 41));
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(describe(layerView->frame()), "10 20 30 41");
}

TEST_F(GPULayerTest, TheHandlePlacesItsLayerAndWithoutOneDoesNothing)
{
    openWindow(*view);
    std::shared_ptr<GPULayer> layer = view->requestGpuLayer();
    layer->setRect(Rect{{10, 20}, 30, 40});
    EXPECT_EQ(describe(layer->getRect()), "10 20 30 40");
    EXPECT_EQ(describe(layer->getLocalRect()), "0 0 30 40");
    EXPECT_EQ(describe(layer->layerView()->frame()), "10 20 30 40");

    GPULayer empty(nullptr, nullptr);
    empty.setRect(Rect{{10, 20}, 30, 40});
    empty.setClipRect(Rect{{10, 20}, 30, 40});
    empty.inval();
    EXPECT_EQ(describe(empty.getRect()), "0 0 0 0");
    EXPECT_EQ(describe(empty.getLocalRect()), "0 0 0 0");
    EXPECT_EQ(describe(empty.getClipRect()), "0 0 0 0");
}

// The frame's CPU drawing comes first; then each layer in the order the view made them, and in each
// layer its clients in the order they were added, all with the frame's arguments.
TEST_F(GPULayerTest, FramesReachTheClientsInLayerOrderThenClientOrder)
{
    openWindow(*view);
    std::vector<std::string>& log = view->calls;
    Client a1 = RecordingGpuLayerClient::make("a1", log);
    Client a2 = RecordingGpuLayerClient::make("a2", log);
    Client b1 = RecordingGpuLayerClient::make("b1", log);
    Client b2 = RecordingGpuLayerClient::make("b2", log);
    std::shared_ptr<GPULayer> a = placedLayer(Rect{{0, 0}, 200, 200}, {});
    std::shared_ptr<GPULayer> b = placedLayer(Rect{{0, 0}, 200, 200}, {});
    a->layerView()->addClient(a1.get());
    b->layerView()->addClient(b1.get());
    a->layerView()->addClient(a2.get());
    b->layerView()->addClient(b2.get());
    log.clear();

    drawFrame();

    EXPECT_EQ(log, (std::vector<std::string>{"DoDraw", "a1 enqueueCommands", "a2 enqueueCommands",
                                             "b1 enqueueCommands", "b2 enqueueCommands"}));
    EXPECT_NE(a1->lastTransactions, nullptr);
    for (const Client* client : {&a2, &b1, &b2}) {
        EXPECT_EQ((*client)->lastTransactions, a1->lastTransactions);
        EXPECT_EQ((*client)->lastTexture, a1->lastTexture);
        EXPECT_EQ((*client)->lastCommandBuffer, a1->lastCommandBuffer);
    }
}

// A client may destroy GPU layers while it encodes: the layer it draws for finishes its round, and
// a layer removed before its turn is left out of the frame.
TEST_F(GPULayerTest, AClientMayDestroyLayersWhileTheFrameRendersThem)
{
    openWindow(*view);
    Client first = RecordingGpuLayerClient::make("first", calls);
    Client second = RecordingGpuLayerClient::make("second", calls);
    Client third = RecordingGpuLayerClient::make("third", calls);
    std::shared_ptr<GPULayer> front = placedLayer(Rect{{0, 0}, 200, 200}, {first.get(), second.get()});
    std::shared_ptr<GPULayer> back = placedLayer(Rect{{0, 0}, 200, 200}, {third.get()});
    const Cocoa::scoped_objc<GPULayerView> keptBack(back->layerView(), Cocoa::Retain{});
    first->onEnqueue = [&](MTL::CommandBuffer*, MTL::Texture*, Pellix::RenderTransactions*) {
        front.reset();
        back.reset();
    };
    calls.clear();

    drawFrame();

    EXPECT_EQ(calls, (std::vector<std::string>{"first enqueueCommands", "second enqueueCommands"}));
    EXPECT_EQ(keptBack->getOwner(), nullptr);
}

// A client may drop the last reference to its own layer while the layer hands out a frame: the
// layer and its clients last until every client has had its turn.
TEST_F(GPULayerTest, AClientMayDestroyItsOwnLayerWhileItEncodes)
{
    openWindow(*view);
    Client first = RecordingGpuLayerClient::make("first", calls);
    Client second = RecordingGpuLayerClient::make("second", calls);
    std::shared_ptr<GPULayer> layer = placedLayer(Rect{{0, 0}, 200, 200}, {first.get(), second.get()});
    GPULayerView* layerView = layer->layerView();
    first->onEnqueue = [&](MTL::CommandBuffer*, MTL::Texture*, Pellix::RenderTransactions*) {
        layer.reset();
    };
    calls.clear();

    layerView->renderIntoTexture(nullptr, nullptr, &transactions);

    EXPECT_EQ(calls, (std::vector<std::string>{"first enqueueCommands", "second enqueueCommands"}));
    EXPECT_EQ(second->retainCount(), 1u);
}

TEST_F(GPULayerTest, InvalAsksTheOwnerForAFrameUntilTheHandleGoes)
{
    openWindow(*view);
    FrameCounter counter;
    view->registerTimerClient(&counter);
    std::shared_ptr<GPULayer> layer = view->requestGpuLayer();
    const Cocoa::scoped_objc<GPULayerView> layerView(layer->layerView(), Cocoa::Retain{});
    CoreFoundationTesting::runUntilIdle();
    const int frames = counter.frames;

    layer->inval();
    CoreFoundationTesting::runUntilIdle();
    EXPECT_EQ(counter.frames, frames + 1);

    layer.reset();
    layerView->inval();
    CoreFoundationTesting::runUntilIdle();
    EXPECT_EQ(counter.frames, frames + 1);
    view->unregisterTimerClient(&counter);
}

TEST_F(GPULayerTest, TheScaleAndTheDeviceAreTheOwnersOrTheDefaults)
{
    Cocoa::scoped_objc<GPULayerView> loose = looseLayerView();
    EXPECT_EQ(loose->getBackingScaleFactor(), 1.0);
    ASSERT_NE(Pellix::MetalUtils::demandMetalDevice(), nullptr);
    EXPECT_EQ(loose->getMetalDevice(), Pellix::MetalUtils::demandMetalDevice());

    std::shared_ptr<GPULayer> layer = view->requestGpuLayer();
    GPULayerView* layerView = layer->layerView();
    EXPECT_EQ(layerView->getBackingScaleFactor(), 1.0);
    openWindow(*view, 1);
    EXPECT_EQ(layerView->getBackingScaleFactor(), 2.0);

    const Cocoa::scoped_objc<MTL::Device> other(MetalTesting::makeDevice({}));
    host()->metalLayer()->setDevice(other.get());
    EXPECT_EQ(layerView->getMetalDevice(), other.get());
}

// What the compositor drew is already in the frame's texture; a client asks its layer for the
// device, encodes a red triangle on the frame's command buffer, and hands the frame a transaction.
TEST_F(GPULayerTest, AClientsTriangleIsDrawnOnTopOfTheFrame)
{
    using namespace MetalDrawing;
    constexpr unsigned long kSide = 8;
    Renderer gpu;
    openWindow(*view);
    host()->metalLayer()->setDevice(gpu.device());
    MTL::Texture* frame = gpu.target(kSide, kSide);
    MTL::RenderCommandEncoder* panes = gpu.begin(frame);
    gpu.draw(panes, MetalUtils::demandPrimitiveRenderingPipelineState(gpu.device()),
             rect(0, 0, kSide, kSide, colorVertex(0, 0, {0, 0, 1, 1})));
    gpu.finish(panes);

    struct Held : Pellix::RenderTransaction
    {};
    Client client = RecordingGpuLayerClient::make("triangle", calls);
    std::shared_ptr<GPULayer> layer = placedLayer(Rect{{0, 0}, kSide, kSide}, {client.get()});
    client->onEnqueue = [&](MTL::CommandBuffer* commands, MTL::Texture* texture,
                            Pellix::RenderTransactions* frameTransactions) {
        MTL::RenderCommandEncoder* encoder = commands->renderCommandEncoderWithDescriptor(
            MetalTesting::passOver(texture, MTL::LoadActionLoad, nullptr, MTL::LoadActionDontCare));
        const Color red{1, 0, 0, 1};
        gpu.draw(encoder,
                 MetalUtils::demandPrimitiveRenderingPipelineState(layer->layerView()->getMetalDevice()),
                 {colorVertex(0, 0, red), colorVertex(kSide, 0, red), colorVertex(0, kSide, red)});
        encoder->endEncoding();
        frameTransactions->push_back(std::make_shared<Held>());
    };
    MTL::CommandBuffer* commands = MetalUtils::demandCommandQueue(gpu.device())->commandBuffer();

    layer->layerView()->renderIntoTexture(frame, commands, &transactions);
    Renderer::commitAndWait(commands);

    EXPECT_EQ(transactions.size(), 1u);
    const std::vector<uint8_t> pixels = MetalTesting::readColor(frame);
    const std::vector<uint8_t> red{0, 0, 255, 255};
    const std::vector<uint8_t> blue{255, 0, 0, 255};
    for (unsigned long y = 0; y < kSide; ++y) {
        for (unsigned long x = 0; x < kSide; ++x) {
            // Pixels whose centre lies on the triangle's long edge may go either way.
            if (x + y == kSide - 1) {
                continue;
            }
            const auto at = pixels.begin() + static_cast<long>((y * kSide + x) * 4);
            EXPECT_EQ(std::vector<uint8_t>(at, at + 4), x + y < kSide - 1 ? red : blue) << x << ", " << y;
        }
    }
}

} // namespace GPULayerTests
