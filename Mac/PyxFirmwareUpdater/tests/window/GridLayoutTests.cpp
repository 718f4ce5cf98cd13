// The updater's layout family: stacking grids, the resizers that hand a container's size down, the
// centred row, the view grid, and the invalidation of moved panes.

#include "UpdaterWindowFixture.h"

#include <Centerer.h>
#include <ConstDirGridPane.h>
#include <GridPane.h>
#include <GridView.h>
#include <InvalPane.h>
#include <SubpaneResizers.h>
#include <WindowPicture.h>

#include <UI/BasicPane.h>
#include <UI/PaneDerivedFrom.h>
#include <UI/View.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

using Pellix::Pane;
using Pellix::Rect;
using Pellix::Size;

namespace {

// A pane that counts what the layout asks of it and can be told it draws into the backing.
class CountingPane : public Pellix::PaneDerivedFrom<CountingPane, Pane>
{
public:
    // Sets the starting size through the base Pane; the grids read this size when they place and
    // measure the pane.
    explicit CountingPane(Size size) { Pane::SetDimensions(size); }

    // Draws nothing, because these tests look only at geometry and at how often Inval is called.
    void DoDraw(Pellix::DrawingContext&, const Pellix::Region&) override {}
    // Counts each invalidation and then forwards it, so the base pane still invalidates. Tests set
    // `invals` back to 0 just before the step they measure.
    void Inval() override
    {
        ++invals;
        Pane::Inval();
    }

    int invals = 0;
};

// A vertical grid that counts its layouts.
class CountingGrid : public GridPane
{
public:
    using GridPane::GridPane;
    // Counts each layout pass and then runs the real one. Tests compare `layouts` before and after
    // a change to tell whether that change laid the grid out.
    void recalcLayout() override
    {
        ++layouts;
        GridPane::recalcLayout();
    }

    int layouts = 0;
};

// Returns a shared CountingPane so that grids can hold it and the test can still read its counter.
std::shared_ptr<CountingPane> sized(double width, double height)
{
    return std::make_shared<CountingPane>(Size{width, height});
}

Rect rectOf(const std::shared_ptr<Pane>& pane)
{
    return pane->GetRect();
}

// Compares all four fields exactly and prints both rects on failure. Every expected value in these
// tests is a whole number or 50.5.
void ExpectRect(const Rect& actual, const Rect& expected)
{
    EXPECT_TRUE(actual.origin.x == expected.origin.x && actual.origin.y == expected.origin.y &&
                actual.width == expected.width && actual.height == expected.height)
        << "{" << actual.origin.x << ", " << actual.origin.y << ", " << actual.width << ", " << actual.height
        << "}, expected {" << expected.origin.x << ", " << expected.origin.y << ", " << expected.width << ", "
        << expected.height << "}";
}

// Traced: first is 20 high at y 0 and empty is 0 high at y 20. Last also lands at y 20, because
// the empty pane takes no room. SizeToFitHeight makes the grid 20 + 0 + 30 = 50 high.
TEST(GridLayout, AVerticalGridStacksItsChildrenAndFitsTheirLength)
{
    auto grid = std::make_shared<GridPane>(GridPane::Vertical, GridPane::SizeToFitHeight);
    auto first = sized(40, 20);
    auto empty = sized(40, 0);
    auto last = sized(60, 30);
    // The grid resets y to 0 but keeps x at 5, so it places children only along its own direction.
    first->MoveTo(5, 99);
    grid->addPanes(first, empty, last);
    ExpectRect(rectOf(first), {{5, 0}, 40, 20});
    ExpectRect(rectOf(empty), {{0, 20}, 40, 0});
    ExpectRect(rectOf(last), {{0, 20}, 60, 30});
    EXPECT_EQ(grid->GetDimensions().height, 50);
}

// In each row the middle pane lands at y 20. The last pane's y shows how much room the middle
// took: none when hidden without IncludeHidden, 10 with IncludeHidden (20 + 10 = 30), and none
// when its height is -10.
TEST(GridLayout, RoomOfHiddenAndNegativeChildren)
{
    const struct
    {
        const char* name;
        GridPane::Options options;
        bool hideMiddle;
        double middleHeight;
        double lastY;
    } rows[] = {
        {"hidden, without IncludeHidden", GridPane::Options(0), true, 10, 20},
        {"hidden, with IncludeHidden", GridPane::IncludeHidden, true, 10, 30},
        {"negative height", GridPane::Options(0), false, -10, 20},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto grid = std::make_shared<GridPane>(GridPane::Vertical, row.options);
        auto first = sized(10, 20);
        auto middle = sized(10, 0);
        // SetRect sets the middle's height for the row, including the negative -10.
        middle->SetRect({{0, 0}, 10, row.middleHeight});
        auto last = sized(10, 5);
        // Visibility is set before the panes are added, so the first layout already sees it.
        middle->ShowHide(!row.hideMiddle);
        grid->addPanes(first, middle, last);
        EXPECT_EQ(middle->GetRect().origin.y, 20);
        EXPECT_EQ(last->GetRect().origin.y, row.lastY);
    }
}

// Sizing an empty grid to fit in both directions gives 0 x 0, even though it was 30 x 40 before.
TEST(GridLayout, SizingToFitAndSpacers)
{
    auto empty = std::make_shared<GridPane>(GridPane::Horizontal, GridPane::Options(0));
    empty->SetDimensions(30, 40);
    empty->sizeToFit(GridPane::SizeToFitWidth | GridPane::SizeToFitHeight);
    EXPECT_EQ(empty->GetDimensions().width, 0);
    EXPECT_EQ(empty->GetDimensions().height, 0);

    // A spacer is as long as asked along the grid's direction and 1 across: 12 x 1 for a row, 1 x
    // 12 for a column.
    const Size across = empty->makeSpacer(12)->GetDimensions();
    EXPECT_EQ(across.width, 12);
    EXPECT_EQ(across.height, 1);
    const Size down = GridPane(GridPane::Vertical, GridPane::Options(0)).makeSpacer(12)->GetDimensions();
    EXPECT_EQ(down.width, 1);
    EXPECT_EQ(down.height, 12);

    // A row takes the height of its tallest child, from where the child lies.
    auto row = std::make_shared<GridPane>(GridPane::Horizontal, GridPane::Options(0));
    auto low = sized(10, 8);
    auto tall = sized(20, 15);
    row->addPanes(low, tall);
    // Tall is moved to y 3 after being added, so the fitted height is 3 + 15 = 18 rather than 15.
    // The content bounds run 10 + 20 = 30 wide.
    tall->MoveTo(10, 3);
    row->sizeToFit(GridPane::SizeToFitHeight);
    EXPECT_EQ(row->GetDimensions().height, 18);
    ExpectRect(row->getLocalContentBounds(), {{0, 0}, 30, 18});
}

// Shows that a grid with an area invalidates a child it moves, at its old and new place. A child
// that only resizes gets no invalidation from the grid, and a layout that moves nothing
// invalidates nothing.
TEST(GridLayout, InvalidatesTheOldAndNewPlaceOfAMovedChildOnly)
{
    Pellix::View view;
    auto grid = std::make_shared<CountingGrid>(GridPane::Vertical, GridPane::Options(0));
    grid->PlaceInView(&view, 0, 0);
    auto first = sized(10, 20);
    auto second = sized(10, 20);
    grid->addPane(first);
    // Cleared after the first add so only invalidations caused by adding the second pane are
    // counted.
    first->invals = 0;
    // No area yet: the second moves without invalidating the first.
    grid->addPane(second);
    EXPECT_EQ(first->invals, 0);

    // From here the grid has an area, so moving a child invalidates it.
    grid->SetDimensions(100, 100);
    second->invals = 0;
    first->SetDimensions(10, 30);
    EXPECT_EQ(first->invals, 0);
    // The two calls are the old place at y 20 and the new place at y 30, reached once first grows
    // to 30.
    EXPECT_EQ(second->invals, 2);
    EXPECT_EQ(second->GetRect().origin.y, 30);

    second->invals = 0;
    grid->recalcLayout();
    EXPECT_EQ(second->invals, 0);
}

// Changes made while any guard is alive do not lay the grid out, whether the guards are nested or
// not. By the first change after the outer guard ends, the count has risen by exactly one.
TEST(GridLayout, SilencingNestsAndTheOutermostGuardLiftsIt)
{
    auto grid = std::make_shared<CountingGrid>(GridPane::Vertical, GridPane::Options(0));
    auto child = sized(10, 20);
    grid->addPane(child);
    const int before = grid->layouts;
    {
        const GridPane::WithSubpanesSilenced outer(*grid);
        {
            const GridPane::WithSubpanesSilenced inner(*grid);
            child->SetDimensions(10, 25);
        }
        child->SetDimensions(10, 30);
        EXPECT_EQ(grid->layouts, before);
    }
    child->SetDimensions(10, 35);
    EXPECT_EQ(grid->layouts, before + 1);

    // A removed child no longer lays the grid out.
    grid->removePane(child);
    const int afterRemoval = grid->layouts;
    child->SetDimensions(10, 40);
    EXPECT_EQ(grid->layouts, afterRemoval);
}

// The null pane takes no index and no room, so last gets index 1 and sits at y 20, right under
// first.
TEST(GridLayout, ANullPaneAmongThePanesAddedIsIgnored)
{
    auto grid = std::make_shared<CountingGrid>(GridPane::Vertical, GridPane::Options(0));
    auto first = sized(10, 20);
    auto last = sized(10, 5);
    grid->addPanes(first, std::shared_ptr<CountingPane>(), last);
    EXPECT_EQ(grid->getIndexOfPane(first), 0u);
    EXPECT_EQ(grid->getIndexOfPane(last), 1u);
    EXPECT_EQ(last->GetRect().origin.y, 20);
}

// The grid itself, its ancestor and a child added again are refused by the library: the grid keeps
// no hold on them and their changes do not lay it out.
TEST(GridLayout, PanesTheLibraryRefusesAreNotWatched)
{
    // `grid` sits inside `outer` and already holds `child`, so adding grid, outer and child again
    // must all be refused.
    auto outer = std::make_shared<CountingGrid>(GridPane::Vertical, GridPane::Options(0));
    auto grid = std::make_shared<CountingGrid>(GridPane::Vertical, GridPane::Options(0));
    auto child = sized(10, 20);
    outer->addPane(grid);
    grid->addPane(child);
    // The use counts are read before the refused add. Equal counts afterwards show the grid kept
    // no new shared_ptr to any of the three.
    const long gridHolders = grid.use_count();
    const long outerHolders = outer.use_count();
    const long childHolders = child.use_count();
    grid->addPanes(grid, outer, child);
    EXPECT_EQ(grid.use_count(), gridHolders);
    EXPECT_EQ(outer.use_count(), outerHolders);
    EXPECT_EQ(child.use_count(), childHolders);
    const int before = grid->layouts;
    // The refused outer is not watched, so its change does not lay the grid out.
    outer->SetDimensions(50, 60);
    EXPECT_EQ(grid->layouts, before);
    child->SetDimensions(10, 25);
    // The child is still watched exactly once, because the duplicate add did not register it a
    // second time.
    EXPECT_EQ(grid->layouts, before + 1);
}

using Row = SelectiveSubpaneResizer<ConstDirGridPane<GridPane::Horizontal>, 1>;

// Traced: the row is 200 wide and the ignored pane keeps its 80. The remaining 120 is split as 60
// for left and 60 for right, and right starts at 60 + 80 = 140.
TEST(SubpaneResizers, TheSelectiveResizerSharesWhatTheIgnoredPanesLeave)
{
    auto row = std::make_shared<Row>(GridPane::Options(0));
    auto kept = sized(80, 10);
    auto left = sized(5, 10);
    auto right = sized(5, 10);
    row->addPanes(left, kept, right);
    row->setIgnorePanes(kept);
    row->SetRect({{0, 0}, 200, 10});
    EXPECT_EQ(left->GetDimensions().width, 60);
    EXPECT_EQ(right->GetDimensions().width, 60);
    EXPECT_EQ(kept->GetDimensions().width, 80);
    EXPECT_EQ(right->GetRect().origin.x, 140);

    // A move only hands nothing down.
    left->SetDimensions(7, 10);
    // Same size at a new origin: left keeps the 7 it was given by hand.
    row->SetRect({{50, 5}, 200, 10});
    EXPECT_EQ(left->GetDimensions().width, 7);

    // Ignored panes wider than the row leave the others nothing, not less.
    row->SetRect({{0, 0}, 50, 10});
    // 50 − 80 would be −30, so each pane gets 0 instead.
    EXPECT_EQ(left->GetDimensions().width, 0);
    EXPECT_EQ(right->GetDimensions().width, 0);

    // Suspended, it hands nothing down.
    row->resizeSuspendCount = 1;
    row->SetRect({{0, 0}, 300, 10});
    EXPECT_EQ(left->GetDimensions().width, 0);
}

// A centred row raises its count while it sizes itself and lowers it again, never below 0: a row
// suspended from outside stays suspended, and once that suspension ends it resizes again.
TEST(SubpaneResizers, ACentredRowLowersTheCountItRaisedAndNoFurther)
{
    // Runs once with the row unsuspended and once with it suspended from outside.
    Pellix::View view;
    for (const std::uint32_t outside : {0u, 1u}) {
        SCOPED_TRACE(outside);
        auto row = std::make_shared<CenteredRow<CountingPane>>();
        auto content = sized(100, 24);
        row->init(content);
        row->SetDimensions(300, 1);
        row->resizeSuspendCount = outside;
        row->PlaceInView(&view, 0, 0);
        // Whatever the row raised while placing itself it has lowered again, leaving the count
        // exactly as set from outside.
        EXPECT_EQ(row->resizeSuspendCount, outside);
        row->resizeSuspendCount = 0;
        // With the count cleared the row resizes again: the content's x is (400 − 100) / 2 = 150.
        row->SetRect({{0, 0}, 400, 24});
        EXPECT_EQ(content->GetRect().origin.x, 150);
        row->RemoveFromSuperview();
    }
}

// In the column, each child takes the container's width of 150 but keeps its own height, so bottom
// still stacks at y 20. In the box, the child takes both the width and the height (70 x 40).
TEST(SubpaneResizers, TheAutomaticResizerGivesItsWidthOrItsSize)
{
    auto column =
        std::make_shared<AutoSubpaneResizer<ConstDirGridPane<GridPane::Vertical>, 1>>(GridPane::Options(0));
    auto top = sized(10, 20);
    auto bottom = sized(10, 30);
    column->addPanes(top, bottom);
    column->SetRect({{0, 0}, 150, 100});
    EXPECT_EQ(top->GetDimensions().width, 150);
    EXPECT_EQ(top->GetDimensions().height, 20);
    EXPECT_EQ(bottom->GetRect().origin.y, 20);

    auto box = std::make_shared<AutoSubpaneResizer<Pellix::BasicPane, 3>>();
    auto inside = sized(10, 20);
    box->addPane(inside);
    box->SetRect({{0, 0}, 70, 40});
    EXPECT_EQ(inside->GetDimensions().width, 70);
    EXPECT_EQ(inside->GetDimensions().height, 40);
}

// Attaching the row lays it out. It has three children: two spacers of (300 − 100) / 2 = 100 x 1
// around the content at x 100. The row takes the content's height of 24 and leaves its suspend
// count at 0.
TEST(Centerer, CentresItsContentOnceAttached)
{
    Pellix::View view;
    auto row = std::make_shared<CenteredRow<CountingPane>>();
    auto content = sized(100, 24);
    row->init(content);
    row->SetDimensions(300, 1);
    row->PlaceInView(&view, 0, 0);
    std::vector<Rect> children;
    row->IterateAllSubPanes([&](std::shared_ptr<Pane> child) { children.push_back(child->GetRect()); });
    ASSERT_EQ(children.size(), 3u);
    ExpectRect(children[0], {{0, 0}, 100, 1});
    ExpectRect(children[1], {{100, 0}, 100, 24});
    ExpectRect(children[2], {{200, 0}, 100, 1});
    EXPECT_EQ(row->GetDimensions().height, 24);
    EXPECT_EQ(row->resizeSuspendCount, 0u);

    // A new content takes the old one's place; none leaves the spacers alone.
    auto other = sized(50, 10);
    // The replacement takes index 1, between the spacers. The old content is gone (not found,
    // ~0ul). Passing nullptr removes the content and leaves only the spacers.
    row->setPane(other);
    EXPECT_EQ(row->getIndexOfPane(content), ~0ul);
    EXPECT_EQ(row->getIndexOfPane(other), 1u);
    row->setPane(nullptr);
    EXPECT_EQ(row->getIndexOfPane(other), ~0ul);
}

// Last starts at x 30 because the hidden view takes no room. The fitted width is 30 + 40 = 70, and
// the height is 25, the tallest shown view, so the hidden view's 50 does not count.
TEST(GridViewLayout, StacksViewsByTheirRawSizes)
{
    GridView grid(GridView::Horizontal,
                  GridView::Options(GridView::SizeToFitWidth | GridView::SizeToFitHeight));
    Pellix::View first;
    Pellix::View hidden;
    Pellix::View last;
    first.SetDimensions(30, 10);
    hidden.SetDimensions(20, 50);
    hidden.ShowHide(false);
    last.SetDimensions(40, 25);
    grid.addView(&first);
    grid.addView(&hidden);
    grid.addView(&last);
    EXPECT_EQ(last.GetRect().origin.x, 30);
    EXPECT_EQ(grid.GetDimensions().width, 70);
    EXPECT_EQ(grid.GetDimensions().height, 25);
}

class InvalPaneTest : public UpdaterWindowTest
{
protected:
    // The frames shown once the display link has ticked and everything it started is done.
    unsigned long framesAfterATick()
    {
        tick();
        // Waiting for committed frames makes the count include every frame the tick started.
        UpdaterPictures::awaitFramesCommitted();
        return UpdaterPictures::framesShown(rootView());
    }
};

TEST_F(InvalPaneTest, UpdatesTheScreenForLayeredPanesAndInvalidatesTheOthers)
{
    auto loose = sized(10, 10);
    // Neither a null pane nor a pane outside any view gets invalidated.
    InvalPane(nullptr, {{0, 0}, 100, 100});
    InvalPane(loose, {{0, 0}, 100, 100});
    EXPECT_EQ(loose->invals, 0);

    loose->PlaceInView(&rootView(), 0, 0);
    loose->invals = 0;
    InvalPane(loose, {{0, 0}, 100, 100});
    // Once the pane is in a view, an area covering it invalidates it exactly once.
    EXPECT_EQ(loose->invals, 1);

    // A pane composited as a layer of its own is shown again by a screen update, never invalidated;
    // an area beside it asks for nothing.
    loose->setWantsGradientLayer(true);
    const unsigned long frames = framesAfterATick();
    // Shows the frame count is steady before anything is asked of the layered pane.
    ASSERT_EQ(framesAfterATick(), frames);
    loose->invals = 0;
    // This area does not reach the 10 x 10 pane at the origin, so no frame follows.
    InvalPane(loose, {{50, 50}, 100, 100});
    EXPECT_EQ(framesAfterATick(), frames);
    InvalPane(loose, {{0, 0}, 100, 100});
    EXPECT_EQ(framesAfterATick(), frames + 1);
    EXPECT_EQ(loose->invals, 0);
}

} // namespace
