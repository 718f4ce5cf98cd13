// Drawing a pane's children on its pool of threads: the same pixels as the single-threaded path,
// how batches are handed out and waited for, the pool's lifetime, and failures on a worker.

#include "PaneDrawingThreads.h"
#include "ThreadWatch.h"
#include "view/ViewWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace PaneTests;
using namespace DrawingTests;
using Pellix::Region;

namespace {

size_t poolSize()
{
    return BandedPane(nullptr, 1).getMaxNumDrawingThreads();
}

// The bytes of the scene drawn through a view or detached, at the scale, for the region. The pane
// stands away from its parent's origin: a detached one is drawn in its own coordinates all the same.
std::vector<uint8_t> renderBanded(bool threaded, double scale, const Region& region, bool attached)
{
    BandedScene scene(std::min<size_t>(4, poolSize()), threaded);
    Canvas canvas(scene.width() + 8, 40, scale);
    scene.banded->MoveTo(4, 4);
    if (!attached) {
        scene.banded->Draw(canvas.context(), region);
        return pixelsOf(canvas);
    }
    Pellix::View view;
    const double width = scene.width() + 8;
    ViewTesting::ViewWindow window(view, scale == 2.0 ? ViewTesting::onRetinaScreen(width, 40)
                                                      : ViewTesting::onMainScreen(width, 40));
    view.getRootPane()->addPane(scene.banded);
    Region inView(region);
    inView.Offset(4, 4);
    view.getRootPane()->Draw(canvas.context(), inView);
    return pixelsOf(canvas);
}

TEST(PaneDrawingThreads, ThreadedPixelsEqualSingleThreadedOnes)
{
    const Region regions[] = {Region(Rect{{-100, -100}, 1000, 1000}), Region(Rect{{5, 3}, 40, 20})};
    for (double scale : {1.0, 2.0}) {
        for (bool attached : {false, true}) {
            for (const Region& region : regions) {
                const auto single = renderBanded(false, scale, region, attached);
                const auto threaded = renderBanded(true, scale, region, attached);
                EXPECT_TRUE(single == threaded) << "scale " << scale << " attached " << attached << " region "
                                                << describe(region.GetBoundingBox());
                EXPECT_NE(std::count(single.begin(), single.end(), 0), long(single.size()));
            }
        }
    }
}

// Threaded, with its own content and the base allocation.
class ThreadedWithoutAllocation : public Pellix::PaneDerivedFrom<ThreadedWithoutAllocation, RecordingPane>
{
public:
    using PaneDerivedFrom::PaneDerivedFrom;
    void DoDraw(Pellix::DrawingContext& context, const Region& clip) override
    {
        RecordingPane::DoDraw(context, clip);
    }
    bool supportsMultithreadedDrawing() const override { return true; }
};

TEST(PaneDrawingThreads, TheBaseAllocationDrawsOnlyThePanesOwnContent)
{
    auto log = std::make_shared<Log>();
    auto pane = std::make_shared<ThreadedWithoutAllocation>("pane", log);
    pane->SetRect({{0, 0}, 20, 20});
    pane->addPane(makePane("child", log, {{0, 0}, 5, 5}));
    Canvas canvas(20, 20, 1);
    pane->Draw(canvas.context(), Region(Rect{{0, 0}, 20, 20}));
    EXPECT_EQ(*log, Log{"pane DoDraw alpha 1 clip 0 0 20 20"});
}

// Counts the drawing set-ups the batches ask for; the drawing threads ask at the same time.
class CountingBackingManager : public Pellix::UIBackingManager
{
public:
    void InvalRegion(const Region&) override {}
    void InvalRect(const Rect&) override {}
    void initDrawContextClipAndTranslationForPane(std::shared_ptr<Pane>, Pellix::DrawingContext&) override
    {
        ++drawSetUps;
    }

    std::atomic<size_t> drawSetUps{0};
};

TEST(PaneDrawingThreads, ListsBeyondThePoolAreNotDrawnAndEmptyListsStillRun)
{
    const size_t pool = poolSize();
    BandedScene beyond(pool + 1);
    Canvas canvas(beyond.width(), 32, 1);
    beyond.banded->Draw(canvas.context(), Region(Rect{{0, 0}, beyond.width(), 32}));
    const std::string lastColumn = "child " + std::to_string(beyond.columns() - 1) + " DoDraw";
    const std::string firstColumn = "child 0 DoDraw";
    const auto drew = [&](const std::string& prefix) {
        return std::any_of(beyond.log->begin(), beyond.log->end(),
                           [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(drew(firstColumn));
    EXPECT_FALSE(drew(lastColumn));

    // Children in the first band only: every other list is empty and still runs its batch, which
    // the pane's backing manager hears of before Draw returns.
    BandedScene empty(pool);
    empty.banded->clearSubPanes();
    empty.addChild(0, 0);
    const auto manager = std::make_shared<CountingBackingManager>();
    empty.banded->setBackingManager(manager);
    empty.banded->Draw(canvas.context(), Region(Rect{{0, 0}, empty.width(), 32}));
    EXPECT_EQ(manager->drawSetUps.load(), pool);
}

// Notes the threads it is drawn on and learns when each of them ends.
class ThreadNotingPane : public Pellix::PaneDerivedFrom<ThreadNotingPane, RecordingPane>
{
public:
    struct Seen
    {
        std::mutex mutex;
        std::set<std::thread::id> threads;
        std::vector<std::unique_ptr<std::atomic<bool>>> ended;
    };

    explicit ThreadNotingPane(std::shared_ptr<Seen> seen)
        : PaneDerivedFrom("noting", nullptr), fSeen(std::move(seen))
    {}

    void DoDraw(Pellix::DrawingContext&, const Region&) override
    {
        thread_local PellixTesting::ThreadEnd end;
        std::lock_guard lock(fSeen->mutex);
        fSeen->threads.insert(std::this_thread::get_id());
        if (!end.fEnded) {
            fSeen->ended.push_back(std::make_unique<std::atomic<bool>>(false));
            end.fEnded = fSeen->ended.back().get();
        }
    }

    std::shared_ptr<Seen> fSeen;
};

TEST(PaneDrawingThreads, ThePoolIsMadeOnceAndJoinedWithItsPane)
{
    const size_t pool = poolSize();
    auto seen = std::make_shared<ThreadNotingPane::Seen>();
    auto banded = std::make_shared<BandedPane>(nullptr, pool);
    banded->SetRect({{0, 0}, 16.0 * double(pool), 10});
    for (size_t band = 0; band < pool; ++band) {
        auto child = std::make_shared<ThreadNotingPane>(seen);
        child->SetRect({{16.0 * double(band), 0}, 8, 8});
        banded->addPane(child);
    }
    Canvas canvas(16.0 * double(pool), 10, 1);
    const Region region(Rect{{0, 0}, 16.0 * double(pool), 10});
    banded->Draw(canvas.context(), region);
    const std::set<std::thread::id> firstFrame = seen->threads;
    EXPECT_EQ(firstFrame.size(), pool);
    EXPECT_EQ(firstFrame.count(std::this_thread::get_id()), 0u);
    banded->Draw(canvas.context(), region);
    banded->Draw(canvas.context(), region);
    EXPECT_EQ(seen->threads, firstFrame);

    std::weak_ptr<Pane> watched = banded;
    banded.reset();
    EXPECT_TRUE(watched.expired());
    ASSERT_EQ(seen->ended.size(), pool);
    for (const auto& ended : seen->ended) {
        EXPECT_TRUE(ended->load());
    }
}

// A failure on a worker reaches the caller once every band is drawn, and the next frame works. The
// failing child is the second of the first band, so that the child drawn before it in its band and
// every other band show what a failure leaves drawn, whatever the number of drawing threads.
TEST(PaneDrawingThreads, AFailureOnAWorkerReachesTheCaller)
{
    BandedScene scene(std::min<size_t>(4, poolSize()));
    auto thrower = std::static_pointer_cast<RecordingPane>(scene.banded->getPaneAtIndex(1));
    thrower->fThrows = true;
    Canvas canvas(scene.width(), 32, 1);
    const Region region(Rect{{0, 0}, scene.width(), 32});
    EXPECT_THROW(scene.banded->Draw(canvas.context(), region), std::runtime_error);
    for (size_t column = 0; column < scene.columns(); ++column) {
        if (column != 1) {
            EXPECT_GT(canvas.at(int(8 * column) + 4, 10)[3], 0) << "column " << column;
        }
    }
    thrower->fThrows = false;
    Canvas next(scene.width(), 32, 1);
    EXPECT_NO_THROW(scene.banded->Draw(next.context(), region));

    BandedScene reference(scene.bands, false);
    Canvas expected(scene.width(), 32, 1);
    reference.banded->Draw(expected.context(), region);
    EXPECT_TRUE(pixelsOf(next) == pixelsOf(expected));
}

} // namespace
