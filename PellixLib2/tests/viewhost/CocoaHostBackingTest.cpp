// The host view's layer and backing: the layer's settings, the drawable following the frame and the
// screen, the panes told of new backing properties, and GPU layer views.

#include "HostTestSupport.h"

#include "RecordingGpuLayerClient.h"

#include "UI/Metal/GPULayer.h"
#include "UI/PaneDerivedFrom.h"
#include "UString/UStringConvertMac.h"

#include <DarwinTesting/LogCapture.h>
#include <Metal/MTLDevice.h>
#include <QuartzCoreTesting/Layers.h>

#include <stdexcept>

namespace HostTests {
namespace {

// A pane that notes the backing properties it is told of, or throws when told.
class BackingPane : public Pellix::PaneDerivedFrom<BackingPane, Pellix::Pane>
{
public:
    std::vector<std::string> heard;
    bool throws = false;

    void backingPropertiesChanged(const Pellix::PlatformViewBackingProperties& properties) override
    {
        if (throws) {
            throw std::runtime_error("no backing");
        }
        heard.push_back(properties.getDescription());
    }
};

std::string text(CFStringRef string)
{
    return CFToUString(string).utf8_str();
}

// A freshly made view, never put in a window, already has a host whose Metal layer is its backing
// layer and the renderer's target. Each layer setting is read back as set when the host was made.
// Making the host logs, through NSLog, exactly one line naming the system default device.
TEST_F(HostTest, TheLayerIsSetUpForTheRenderer)
{
    // The capture starts before the view is made, so the device message written while the host is
    // set up is caught.
    DarwinTesting::LogCapture log;
    RecordingView fresh;
    ViewMacCocoa* freshHost = fresh.getHostView();
    CA::MetalLayer* layer = freshHost->metalLayer();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(freshHost->layer(), layer);
    EXPECT_EQ(layer->pixelFormat(), 80);
    EXPECT_EQ(freshHost->layerContentsPlacement(), 11);
    EXPECT_EQ(layer->autoresizingMask(), 12u);
    EXPECT_EQ(layer->edgeAntialiasingMask(), 0u);
    EXPECT_FALSE(layer->isOpaque());
    EXPECT_FALSE(layer->allowsNextDrawableTimeout());
    EXPECT_TRUE(layer->needsDisplayOnBoundsChange());
    EXPECT_TRUE(layer->presentsWithTransaction());
    EXPECT_EQ(layer->delegate(), freshHost);
    EXPECT_TRUE(freshHost->isFlipped());
    EXPECT_NE(freshHost->renderer(), nullptr);
    EXPECT_TRUE(freshHost->renderer()->preserveContentsOnResize());
    // MTLCreateSystemDefaultDevice hands back an owned reference, which is why the test releases
    // it at its end.
    MTL::Device* device = MTLCreateSystemDefaultDevice();
    EXPECT_EQ(layer->device(), device);
    EXPECT_EQ(log.texts(DarwinTesting::LogSource::NSLog),
              (std::vector<std::string>{"Current device driving display " + text(device->name())}));
    device->release();
}

// One screen to test on: the index passed to openWindow and the backing scale that screen is
// expected to give.
struct ScreenRow
{
    std::size_t screen;
    double scale;
};

// Names each row by its screen index in gtest's parameter output.
void PrintTo(const ScreenRow& row, std::ostream* out)
{
    *out << "screen " << row.screen;
}

class HostBackingTest : public HostTest, public testing::WithParamInterface<ScreenRow>
{};

// The opened view is 200 points square, so every pixel size is that times the screen's scale. For
// the row {1, 2.0}, the drawable and the backing store are 400 by 400. After the resize to 150 by
// 80, the drawable is 300 by 160.
TEST_P(HostBackingTest, TheDrawableIsTheFrameSizeTimesTheScale)
{
    openWindow(*view, GetParam().screen);
    const double scale = GetParam().scale;
    EXPECT_TRUE(host()->metalLayer()->contentsAreFlipped());
    EXPECT_TRUE(host()->renderer()->isFlipped());
    EXPECT_EQ(host()->getBackingScaleFactor(), scale);
    EXPECT_EQ(describe(host()->metalLayer()->drawableSize()), describe(CGSizeMake(200 * scale, 200 * scale)));
    EXPECT_EQ(host()->metalLayer()->contentsScale(), scale);
    // backingOf makes the buffers first if they are still pending, so the store's pixel size can
    // be read without running a frame.
    const auto& backing = *backingOf(host()->renderer());
    EXPECT_EQ(backing.getPixelWidth(), 200 * scale);
    EXPECT_EQ(backing.getPixelHeight(), 200 * scale);

    // Only the size changes, so the origin stays at 0, 0. The drawable follows at once, without
    // running the main loop.
    host()->setFrameSize(NS::Size{150, 80});
    EXPECT_EQ(host()->frame(), NS::MakeRect(0, 0, 150, 80));
    EXPECT_EQ(describe(host()->metalLayer()->drawableSize()), describe(CGSizeMake(150 * scale, 80 * scale)));
}

INSTANTIATE_TEST_SUITE_P(Screens, HostBackingTest, testing::Values(ScreenRow{0, 1.0}, ScreenRow{1, 2.0}));

// Moves the window's content to (100, 100) of the second screen, at 2x.
void moveToSecondScreen(NS::Window* window)
{
    // at(1) throws std::out_of_range when only one screen exists, so the test setup must provide a
    // second screen.
    const NS::Rect second = NS::Screen::screens().at(1)->frame();
    // The top-left point is in screen coordinates, where y grows upward, so the screen's top edge
    // is origin.y + height. For a screen at (1920, 280) that is 800 high, the point is (2020,
    // 980).
    window->setFrameTopLeftPoint(
        NS::Point{second.origin.x + 100, second.origin.y + second.size.height - 100});
}

// A frame change at scale 1 and a move to a 2x screen both reach the pane as a backing description
// and reach the GPU layer client as updateBacking.
TEST_F(HostTest, EveryBackingChangeReachesThePanesAndTheGpuLayers)
{
    NS::Window* window = openWindow(*view);
    auto pane = std::make_shared<BackingPane>();
    view->getRootPane()->addPane(pane);
    std::vector<std::string> layerCalls;
    auto client = RecordingGpuLayerClient::make("client", layerCalls);
    std::shared_ptr<Pellix::GPULayer> gpuLayer = view->requestGpuLayer();
    ASSERT_NE(gpuLayer, nullptr);
    gpuLayer->layerView()->addClient(client.get());
    // Cleared so the expectations below count only what the frame change causes.
    pane->heard.clear();

    // At scale 1, the 180 by 200 frame gives a drawable of the same size. It also gives exactly
    // one pane notice and one client call.
    host()->setFrame(NS::MakeRect(0, 0, 180, 200));
    EXPECT_EQ(describe(host()->metalLayer()->drawableSize()), describe(CGSizeMake(180, 200)));
    EXPECT_EQ(pane->heard, (std::vector<std::string>{"(scale: 1, isFlipped: 1)"}));
    EXPECT_EQ(layerCalls, (std::vector<std::string>{"client updateBacking"}));

    moveToSecondScreen(window);
    EXPECT_EQ(host()->getBackingScaleFactor(), 2.0);
    EXPECT_EQ(describe(host()->metalLayer()->drawableSize()), describe(CGSizeMake(360, 400)));
    // Only the last entry is checked, so the number of notices the move produces is left open.
    ASSERT_FALSE(pane->heard.empty());
    EXPECT_EQ(pane->heard.back(), "(scale: 2, isFlipped: 1)");
    EXPECT_EQ(layerCalls.back(), "client updateBacking");
}

// Resizing the host invalidates nothing of the view itself, while moving to a screen of another
// scale invalidates the whole local rect.
TEST_F(HostTest, OnlyANewScreenInvalidatesTheView)
{
    NS::Window* window = openWindow(*view);
    // Without panes, which invalidate themselves when told.
    view->removePane(view->getRootPane());
    // Clears any pending invalidation, so an inval region seen later comes only from the change
    // that follows.
    view->validateAll();
    host()->setFrame(NS::MakeRect(0, 0, 180, 200));
    EXPECT_TRUE(view->getInvalRegion().IsEmpty());
    moveToSecondScreen(window);
    EXPECT_TRUE(view->getInvalRegion().Contains(view->GetLocalRect()));
}

// A throw from a pane's backing handler is caught by the host and logged with the method it came
// from. The drawable still takes the new size.
TEST_F(HostTest, AnExceptionFromThePanesIsLoggedWithTheMethod)
{
    openWindow(*view);
    auto pane = std::make_shared<BackingPane>();
    view->getRootPane()->addPane(pane);
    pane->throws = true;
    // The capture starts after the window is open, so only messages from the resize are counted.
    DarwinTesting::LogCapture log;
    host()->setFrameSize(NS::Size{100, 100});
    EXPECT_EQ(log.texts(DarwinTesting::LogSource::OSLog),
              (std::vector<std::string>{"Caught an exception in -[ViewMacCocoa updateBackingSize:]"}));
    EXPECT_EQ(describe(host()->metalLayer()->drawableSize()), describe(CGSizeMake(100, 100)));
}

// Unflipping the layer's contents reaches the renderer's flipped state and invalidates the whole
// view, even with no panes attached.
TEST_F(HostTest, ANewlyFlippedLayerRedescribesTheBackingAndInvalidates)
{
    openWindow(*view);
    view->removePane(view->getRootPane());
    view->validateAll();
    QuartzCoreTesting::setContentsAreFlipped(host()->metalLayer(), false);
    EXPECT_FALSE(host()->renderer()->isFlipped());
    EXPECT_TRUE(view->getInvalRegion().Contains(view->GetLocalRect()));
}

// A GPU layer view belongs to the host only while the GPULayer handle lives. After the handle
// goes, the view loses its owner and is no longer drawn.
TEST_F(HostTest, GpuLayerViewsAreOwnedUntilTheirHandleGoes)
{
    openWindow(*view);
    std::vector<std::string> layerCalls;
    auto client = RecordingGpuLayerClient::make("client", layerCalls);
    std::shared_ptr<Pellix::GPULayer> gpuLayer = view->requestGpuLayer();
    Pellix::GPULayerView* layerView = gpuLayer->layerView();
    // The extra retain keeps the layer view alive after its handle is dropped, so its owner and
    // retain count can still be read. It is balanced by the release at the end.
    layerView->retain();
    EXPECT_EQ(layerView->getOwner(), host());
    layerView->addClient(client.get());
    gpuLayer->setRect(Rect{{0, 0}, 200, 200});
    gpuLayer->setClipRect(Rect{{0, 0}, 200, 200});
    // Setup calls are cleared, so only what displayLayer causes is compared.
    layerCalls.clear();

    view->Inval();
    // displayLayer is called directly, so the frame draws at once instead of waiting for a display
    // link tick.
    host()->displayLayer(host()->metalLayer());
    EXPECT_EQ(layerCalls, (std::vector<std::string>{"client enqueueCommands"}));

    gpuLayer.reset();
    EXPECT_EQ(layerView->getOwner(), nullptr);
    // A count of 1 means only this test's retain is left on the layer view.
    EXPECT_EQ(layerView->retainCount(), 1u);
    view->Inval();
    host()->displayLayer(host()->metalLayer());
    // The list is unchanged, so the unowned layer view took no part in this frame.
    EXPECT_EQ(layerCalls, (std::vector<std::string>{"client enqueueCommands"}));
    host()->removeGpuLayer(layerView);
    layerView->release();
}

} // namespace
} // namespace HostTests
