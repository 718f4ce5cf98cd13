// Many frames of a banded pane on its drawing threads while the tree changes between frames, the
// pane is rebuilt now and then and some frames fail on a worker; run under the thread sanitizer.

#include "PaneDrawingThreads.h"

#include <gtest/gtest.h>

#include <random>

using namespace PaneTests;
using namespace DrawingTests;

TEST(PaneDrawingThreadsStress, FramesWhileTheTreeChanges)
{
    const size_t bands = BandedPane(nullptr, 1).getMaxNumDrawingThreads();
    std::mt19937 random(36);
    auto scene = std::make_unique<BandedScene>(bands);
    Canvas canvas(scene->width(), 32, 2);
    const Pellix::Region region(Rect{{0, 0}, scene->width(), 32});
    size_t added = 0;
    int failures = 0;
    for (int frame = 0; frame < 300; ++frame) {
        if (frame % 50 == 49) {
            scene = std::make_unique<BandedScene>(bands);
        }
        // Add a child, remove one and move one; every child stays in its own column.
        const size_t columns = scene->columns();
        scene->addChild(random() % columns, ++added);
        auto& banded = *scene->banded;
        unsigned long children = 0;
        while (banded.getPaneAtIndex(children)) {
            ++children;
        }
        banded.removePane(banded.getPaneAtIndex(random() % children));
        banded.movePaneAfter(banded.getPaneAtIndex(random() % (children - 1)),
                             banded.getPaneAtIndex(random() % (children - 1)));
        const bool fails = frame % 10 == 5;
        auto thrower = std::static_pointer_cast<RecordingPane>(banded.getPaneAtIndex(0));
        thrower->fThrows = fails;
        canvas.context().resetClip();
        canvas.context().ClearRect({{0, 0}, scene->width(), 32});
        try {
            banded.Draw(canvas.context(), region);
        } catch (const std::runtime_error&) {
            ++failures;
        }
        thrower->fThrows = false;
        scene->log->clear();
    }
    EXPECT_EQ(failures, 30);

    scene->banded->fThreaded = false;
    Canvas single(scene->width(), 32, 2);
    scene->banded->Draw(single.context(), region);
    EXPECT_TRUE(pixelsOf(canvas) == pixelsOf(single));
}
