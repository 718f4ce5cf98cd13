// The compositor inside the frame loop: a scene's pane tree in a window of the library, drawn by its
// host view when the window's display link ticks (fired by hand) and completed by the GPU when the
// test says so, shows the frame the scene test draws; invalidating one pane redraws that pane alone;
// and the throttle decides on the GPU time the frames took.

#include "CompositorScenes.h"
#include "GoldenScenes.h"
#include "MetalDrawing.h"
#include "PixmanFrame.h"
#include "SceneTable.h"

#include "UI/View.h"
#include "UI/ViewMacCocoa.h"
#include "UI/Window.h"

#include <AppKit/NSScreen.h>
#include <AppKit/NSWindow.h>
#include <AppKitTesting/Application.h>
#include <CGPlatform/Displays.h>
#include <CoreFoundationTesting/RunLoop.h>
#include <CoreVideoTesting/DisplayLinks.h>
#include <DarwinTesting/LogCapture.h>
#include <DarwinTesting/ManualClock.h>
#include <MetalTesting/GPUClock.h>
#include <QuartzCoreTesting/Drawables.h>
#include <QuartzCoreTesting/Layers.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace CompositorTests {
namespace HostedTests {

using namespace std::chrono_literals;

// Longer than the displays' refresh period of 10/600 s, so that the throttle turns on.
constexpr std::chrono::nanoseconds kSlowFrame = 20ms;

// The scene's panes in a window of the library on the screen of that scale (1 or 2), its layer
// flipped as the scene test's, on the manual clock: display links tick when fired, and frames wait
// on the GPU until completed.
class HostedScene : private Pellix::Window::WindowEventClient
{
public:
    HostedScene(const SceneSpec& scene, int scale)
        : fWindow(Pellix::Window::Create(*this, UString("Scene", UString::kUTF8),
                                         static_cast<unsigned>(scene.width),
                                         static_cast<unsigned>(scene.height), 0)),
          fScreen(static_cast<size_t>(scale - 1))
    {
        const NS::Rect visible = NS::Screen::screens().at(fScreen)->visibleFrame();
        nativeWindow()->setFrameTopLeftPoint(
            {visible.origin.x + 40, visible.origin.y + visible.size.height - 40});
        QuartzCoreTesting::setContentsAreFlipped(host()->metalLayer(), true);
        fWindow->ShowHide(true);
        // Built on its screen, so that what the dressing draws once has the screen's scale.
        fTree.emplace(buildScene(view(), scene));
        CoreFoundationTesting::runUntilIdle();
    }

    ~HostedScene()
    {
        fTree.reset();
        Pellix::Window::DestroyWindow(fWindow);
        CoreFoundationTesting::runUntilIdle();
        AppKitTesting::resetApplication();
    }

    HostedScene(const HostedScene&) = delete;
    HostedScene& operator=(const HostedScene&) = delete;

    Pellix::View& view() const { return *fWindow->GetRootView(); }
    Pellix::ViewMacCocoa* host() const { return view().getHostView(); }
    NS::Window* nativeWindow() const { return host()->window(); }
    const SceneTree& tree() const { return *fTree; }
    DarwinTesting::ManualClock& clock() { return fClock; }

    // Completes the frames the GPU holds, in order, each taking `gpuTime` on the clock.
    void completeFrames(std::chrono::nanoseconds gpuTime)
    {
        while (fGpu.pendingCount() > 0) {
            fClock.advance(gpuTime);
            fGpu.completeNext();
        }
    }

    // Makes the scene's changes, each shown in a frame of its own. What a change sends the GPU (a
    // scroll pane's move of its pixels) completes before the frame draws on the CPU.
    void makeChanges(const SceneSpec& scene)
    {
        for (const auto& change : scene.changes) {
            change(*fTree);
            completeFrames(kSlowFrame);
            tick();
            completeFrames(kSlowFrame);
        }
    }

    // A millisecond on (the throttle counts only samples stamped before it looks), then a tick of the
    // window's display and the main loop until idle.
    void tick()
    {
        CoreFoundationTesting::advanceAndRun(fClock, 1ms);
        CoreVideoTesting::fire(CGPlatform::displays().at(fScreen).id);
        CoreFoundationTesting::runUntilIdle();
    }

    unsigned long shownFrames() const { return QuartzCoreTesting::presentedFrameCount(host()->metalLayer()); }

    GoldenImages::Pixels lastFrame() const
    {
        const auto frame = QuartzCoreTesting::lastPresentedFrame(host()->metalLayer());
        return frame ? GoldenImages::Pixels{frame->width, frame->height, frame->pixels}
                     : GoldenImages::Pixels{};
    }

private:
    void WindowClosedNotification(Pellix::Window*) override {}

    DarwinTesting::ManualClock fClock;
    CoreVideoTesting::ManualLinks fLinks;
    MetalTesting::ManualGPUClock fGpu;
    Pellix::Window* fWindow;
    size_t fScreen;
    std::optional<SceneTree> fTree;
};

struct Case
{
    const SceneSpec* scene;
    int scale;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.scene->name << " at " << c.scale << "x";
}

// Every scene, at both scales.
std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const SceneSpec& scene : everyScene()) {
        all.push_back({&scene, 1});
        all.push_back({&scene, 2});
    }
    return all;
}

// The last pane of the scene with a texture of its own, else its first pane.
size_t paneToInvalidate(const SceneSpec& scene)
{
    for (size_t i = scene.panes.size(); i-- > 0;) {
        if (scene.panes[i].content == Content::Texture) {
            return i;
        }
    }
    return 0;
}

// Which panes draw into the store that pane `owner` draws into: a textured pane's own texture, else
// its nearest textured ancestor's, else the view's backing. The pane invalidated is a textured one or
// the view-wide first pane, so each of them meets the invalid rect.
std::vector<bool> drawnWith(const SceneSpec& scene, size_t owner)
{
    // -1 for the view's backing.
    std::vector<long> store(scene.panes.size());
    for (size_t i = 0; i < scene.panes.size(); ++i) {
        const PaneSpec& pane = scene.panes[i];
        store[i] = pane.content == Content::Texture ? static_cast<long>(i)
                   : pane.parent < 0                ? -1
                                                    : store[static_cast<size_t>(pane.parent)];
    }
    std::vector<bool> drawn(scene.panes.size());
    for (size_t i = 0; i < scene.panes.size(); ++i) {
        drawn[i] = store[i] == store[owner];
    }
    return drawn;
}

std::vector<int> drawsOf(const SceneTree& tree)
{
    std::vector<int> draws;
    for (const auto& pane : tree.panes) {
        draws.push_back(pane->draws());
    }
    return draws;
}

class CompositorHostTest : public MetalDrawing::ValidatedMetalTest, public testing::WithParamInterface<Case>
{
protected:
    CompositorHostTest() { AppKitTesting::resetApplication(); }
};

TEST_P(CompositorHostTest, DrawsTheScenesFrameOnTicksAndRedrawsOnlyAnInvalidatedPane)
{
    const SceneSpec& scene = *GetParam().scene;
    const int scale = GetParam().scale;
    const Rendering expected = render(scene, scale, true, Environment{"default"});
    ASSERT_FALSE(expected.frame.bytes.empty());

    HostedScene hosted(scene, scale);
    ASSERT_EQ(hosted.nativeWindow()->backingScaleFactor(), double(scale));
    hosted.completeFrames(kSlowFrame);
    hosted.tick();
    hosted.makeChanges(scene);
    ASSERT_TRUE(hosted.host()->isDrawingThrottled());

    // Throttled, an update waits for the next tick.
    const unsigned long shown = hosted.shownFrames();
    hosted.view().Inval();
    CoreFoundationTesting::runUntilIdle();
    hosted.completeFrames(kSlowFrame);
    EXPECT_EQ(hosted.shownFrames(), shown);
    hosted.tick();
    hosted.completeFrames(kSlowFrame);
    ASSERT_EQ(hosted.shownFrames(), shown + 1);
    EXPECT_TRUE(sameWithin(expected.frame, hosted.lastFrame(), 0)) << "the whole view drawn again";

    const size_t invalidated = paneToInvalidate(scene);
    std::vector<int> draws = drawsOf(hosted.tree());
    hosted.tree().panes[invalidated]->Inval();
    hosted.tick();
    hosted.completeFrames(kSlowFrame);
    ASSERT_EQ(hosted.shownFrames(), shown + 2);
    const std::vector<bool> drawn = drawnWith(scene, invalidated);
    for (size_t i = 0; i < draws.size(); ++i) {
        draws[i] += drawn[i];
    }
    EXPECT_EQ(drawsOf(hosted.tree()), draws) << "pane " << invalidated << " invalidated";
    EXPECT_TRUE(sameWithin(expected.frame, hosted.lastFrame(), 0))
        << "pane " << invalidated << " drawn again";
}

INSTANTIATE_TEST_SUITE_P(Scenes, CompositorHostTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name =
                                 info.param.scene->name + "_" + std::to_string(info.param.scale) + "x";
                             for (char& c : name) {
                                 if (c == '-') {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

// The frames' GPU times, and what the throttle then says (it speaks while a timer client listens).
struct ThrottleRow
{
    const char* name;
    std::chrono::nanoseconds first;
    std::chrono::nanoseconds second;
    std::vector<std::string> lines;
};

void PrintTo(const ThrottleRow& row, std::ostream* out)
{
    *out << row.name;
}

class CompositorThrottleTest : public MetalDrawing::ValidatedMetalTest,
                               public testing::WithParamInterface<ThrottleRow>
{
protected:
    CompositorThrottleTest() { AppKitTesting::resetApplication(); }
};

TEST_P(CompositorThrottleTest, TheThrottleWeighsTheFramesGpuTime)
{
    HostedScene hosted(pixmanScenes().front(), 1);
    Pellix::View::AnimationTimerClient client;
    hosted.view().registerTimerClient(&client);
    hosted.completeFrames(kSlowFrame);
    // The opening frames' samples leave the throttle's window of two seconds.
    CoreFoundationTesting::advanceAndRun(hosted.clock(), 3s);
    DarwinTesting::LogCapture log;

    hosted.view().Inval();
    CoreFoundationTesting::runUntilIdle();
    hosted.completeFrames(GetParam().first);
    hosted.view().Inval();
    CoreFoundationTesting::runUntilIdle();
    hosted.completeFrames(GetParam().second);
    hosted.tick();

    std::vector<std::string> lines;
    for (const std::string& text : log.texts(DarwinTesting::LogSource::OSLog)) {
        if (text.rfind("Throttle", 0) == 0) {
            lines.push_back(text.substr(0, text.find(", Render callback")));
        }
    }
    EXPECT_EQ(lines, GetParam().lines);
    EXPECT_EQ(hosted.host()->isDrawingThrottled(), !GetParam().lines.empty());
    hosted.view().unregisterTimerClient(&client);
}

// The frames draw nothing on the manual clock's CPU time: the render duration is their mean GPU time.
INSTANTIATE_TEST_SUITE_P(
    GpuTimes, CompositorThrottleTest,
    testing::Values(
        ThrottleRow{"Slow",
                    12ms,
                    22ms,
                    {"Throttle enabled: Render duration: 17.000000 ms, Refresh period: 16.666666 ms"}},
        ThrottleRow{"Fast", 10ms, 12ms, {}}),
    [](const testing::TestParamInfo<ThrottleRow>& info) { return info.param.name; });

} // namespace HostedTests
} // namespace CompositorTests
