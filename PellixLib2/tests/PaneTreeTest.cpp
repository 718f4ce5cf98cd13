// The pane tree: adding, moving and removing children, the container reference, the walks, the
// lifetime of panes held outside their tree, visibility, and the hand-down of the root view and the
// backing manager.

#include "PaneTestPanes.h"
#include "view/ViewWindow.h"

#include "UI/PaneTextureLayerMac.h"

#include <gtest/gtest.h>

using namespace PaneTests;
using Pellix::Region;
using Pellix::View;
using ParentView = Pane::ParentView;

namespace {

// A parent with children a, b and c in that order, plus p and stranger, which start in no list;
// every pane writes to one shared log, and each case builds a fresh Family so no operation leaks
// into the next.
struct Family
{
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::shared_ptr<RecordingPane> parent = makePane("parent", log);
    std::shared_ptr<RecordingPane> a = makePane("a", log);
    std::shared_ptr<RecordingPane> b = makePane("b", log);
    std::shared_ptr<RecordingPane> c = makePane("c", log);
    std::shared_ptr<RecordingPane> p = makePane("p", log);
    std::shared_ptr<RecordingPane> stranger = makePane("stranger", log);

    Family() { parent->addPanes(a, b, c); }

    // Names each direct child with a space after it, so three children give "a b c " and an empty
    // list gives ""; the cast holds because every pane a Family lists is a RecordingPane.
    std::string order() const
    {
        std::string names;
        parent->IterateAllSubPanes(
            [&](std::shared_ptr<Pane> child) { names += static_cast<RecordingPane&>(*child).fName + " "; });
        return names;
    }
};

TEST(PaneTree, ChildListOperations)
{
    struct Case
    {
        const char* name;
        std::function<void(Family&)> operation;
        const char* order;
    };
    // The table shows where the calls differ on a pane that is not listed. addPaneAfter a stranger
    // appends, but addPaneBefore a stranger leaves the list alone. An index past the end, such as
    // 10 with three children, appends. replacePane(b, p) puts p at b's index 1.
    const Case cases[] = {
        {"addPane appends at index 3", [](Family& f) { f.parent->addPane(f.p); }, "a b c p "},
        {"addPaneAtIndex past the end appends", [](Family& f) { f.parent->addPaneAtIndex(f.p, 10); },
         "a b c p "},
        {"addPaneAtIndex inserts", [](Family& f) { f.parent->addPaneAtIndex(f.p, 1); }, "a p b c "},
        {"addPaneAfter the last appends", [](Family& f) { f.parent->addPaneAfter(f.p, f.c); }, "a b c p "},
        {"addPaneAfter a stranger appends", [](Family& f) { f.parent->addPaneAfter(f.p, f.stranger); },
         "a b c p "},
        {"addPaneAfter a middle child", [](Family& f) { f.parent->addPaneAfter(f.p, f.a); }, "a p b c "},
        {"addPaneBefore a child", [](Family& f) { f.parent->addPaneBefore(f.p, f.b); }, "a p b c "},
        {"addPaneBefore a stranger does nothing", [](Family& f) { f.parent->addPaneBefore(f.p, f.stranger); },
         "a b c "},
        {"movePaneBefore itself does nothing", [](Family& f) { f.parent->movePaneBefore(f.a, f.a); },
         "a b c "},
        {"movePaneBefore", [](Family& f) { f.parent->movePaneBefore(f.c, f.a); }, "c a b "},
        {"movePaneAfter", [](Family& f) { f.parent->movePaneAfter(f.a, f.c); }, "b c a "},
        {"movePaneAfter a stranger does nothing", [](Family& f) { f.parent->movePaneAfter(f.a, f.stranger); },
         "a b c "},
        {"replacePane keeps the index", [](Family& f) { f.parent->replacePane(f.b, f.p); }, "a p c "},
        {"replacePane of a stranger does nothing", [](Family& f) { f.parent->replacePane(f.stranger, f.p); },
         "a b c "},
        {"removePane", [](Family& f) { f.parent->removePane(f.b); }, "a c "},
        {"removePane of a stranger does nothing", [](Family& f) { f.parent->removePane(f.stranger); },
         "a b c "},
        {"clearSubPanes", [](Family& f) { f.parent->clearSubPanes(); }, ""},
        {"null panes are ignored",
         [](Family& f) {
             f.parent->addPane(nullptr);
             f.parent->addPaneAtIndex(nullptr, 0);
             f.parent->addPaneBefore(nullptr, f.a);
             f.parent->addPaneAfter(nullptr, f.a);
             f.parent->movePaneBefore(nullptr, f.a);
             f.parent->movePaneAfter(f.a, nullptr);
             f.parent->removePane(nullptr);
             f.parent->replacePane(f.a, nullptr);
             f.parent->replacePane(nullptr, f.p);
         },
         "a b c "},
    };
    for (const Case& test : cases) {
        Family family;
        test.operation(family);
        EXPECT_EQ(family.order(), test.order) << test.name;
        // A child's container is its list's owner; a pane out of the list has none.
        for (const auto& pane : {family.a, family.b, family.c, family.p}) {
            // The parent has no container of its own, so a listed pane's ancestor list is exactly
            // the parent, and an unlisted one's is empty; after replacePane(b, p), b must show no
            // ancestors.
            const bool listed = family.parent->getIndexOfPane(pane) != kNotAChild;
            EXPECT_EQ(pane->getAncestors(),
                      listed ? std::vector{ParentView(family.parent)} : std::vector<ParentView>{})
                << test.name << " " << pane->fName;
        }
    }
}

TEST(PaneTree, IndexQueries)
{
    Family family;
    // Indices count from zero, so c, the third child, is at 2; index 3 is one past the end and
    // gives nullptr.
    EXPECT_EQ(family.parent->getIndexOfPane(family.c), 2u);
    EXPECT_EQ(family.parent->getIndexOfPane(family.stranger), kNotAChild);
    EXPECT_EQ(family.parent->getPaneAtIndex(2), family.c);
    EXPECT_EQ(family.parent->getPaneAtIndex(3), nullptr);
}

TEST(PaneTree, MovingChangesNoContainerManagerOrListener)
{
    Family family;
    RecordingListener listener;
    family.a->AddDependentImpl(&listener);
    auto manager = family.a->getBackingManager();
    // After a goes behind c and then before b, the order is back to "a b c ". The empty listener
    // log shows that neither move told a's dependents anything, and neither move changed its
    // container or manager.
    family.parent->movePaneAfter(family.a, family.c);
    family.parent->movePaneBefore(family.a, family.b);
    EXPECT_EQ(family.order(), "a b c ");
    EXPECT_EQ(family.a->getAncestors().front(), ParentView(family.parent));
    EXPECT_EQ(family.a->getBackingManager(), manager);
    EXPECT_TRUE(listener.fLog.empty());
}

TEST(PaneTree, ParentViewAlternatives)
{
    View view;
    auto pane = makePane("pane", nullptr);
    auto other = makePane("other", nullptr);
    auto child = makePane("child", nullptr);
    pane->addPane(child);
    struct Case
    {
        ParentView value;
        bool converts;
        bool isView;
        bool isPane;
    };
    // The four alternatives: empty, a null View pointer, a view and a pane. A null View* still
    // answers isView() but converts to false, and the double loop shows it still differs from the
    // empty value under ==.
    const Case cases[] = {
        {ParentView(), false, false, false},
        {ParentView(static_cast<View*>(nullptr)), false, true, false},
        {ParentView(&view), true, true, false},
        {ParentView(pane), true, false, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(bool(cases[i].value), cases[i].converts) << i;
        EXPECT_EQ(cases[i].value.isView(), cases[i].isView) << i;
        EXPECT_EQ(cases[i].value.isPane(), cases[i].isPane) << i;
        for (size_t j = 0; j < std::size(cases); ++j) {
            EXPECT_EQ(cases[i].value == cases[j].value, i == j) << i << " " << j;
        }
    }
    EXPECT_FALSE(ParentView(pane) == ParentView(other));
    EXPECT_EQ(ParentView(&view).getView(), &view);
    EXPECT_EQ(ParentView(pane).getPane(), pane);
    EXPECT_EQ(ParentView(pane).getView(), nullptr);
    // One level up: the pane's own container, the view's parent view (none), nothing.
    pane->setContainer(ParentView(&view));
    EXPECT_EQ(ParentView(pane).getContainer(), ParentView(&view));
    EXPECT_FALSE(bool(ParentView(&view).getContainer()));
    EXPECT_FALSE(bool(ParentView().getContainer()));
    // An expired parent reads as nothing.
    const ParentView expired(std::make_shared<RecordingPane>("gone", nullptr));
    EXPECT_FALSE(bool(expired));
    EXPECT_EQ(expired.getPane(), nullptr);
    EXPECT_FALSE(bool(expired.getContainer()));
}

TEST(PaneTree, WalksVisitAncestorsAndDescendantsInOrder)
{
    View view;
    auto log = std::make_shared<Log>();
    auto top = makePane("top", log);
    auto middle = makePane("middle", log);
    auto leaf = makePane("leaf", log);
    auto sibling = makePane("sibling", log);
    view.getRootPane()->addPane(top);
    top->addPanes(middle, sibling);
    middle->addPane(leaf);

    std::vector<ParentView> ancestors;
    // The walk starts at the nearest ancestor and ends at the view above the root pane, four
    // entries in all. Each call here returns true, and all four are visited.
    leaf->IterateAncestors([&](const ParentView& ancestor) {
        ancestors.push_back(ancestor);
        return true;
    });
    const std::vector<ParentView> expected{ParentView(middle), ParentView(top),
                                           ParentView(view.getRootPane()), ParentView(&view)};
    EXPECT_EQ(ancestors, expected);
    EXPECT_EQ(leaf->getAncestors(), expected);
    EXPECT_TRUE(leaf->isDescendentOf(top));
    // isDescendentOf is strict: a pane is not its own descendant.
    EXPECT_FALSE(leaf->isDescendentOf(leaf));
    EXPECT_FALSE(top->isDescendentOf(leaf));

    std::string order;
    view.getRootPane()->IterateAllDescendents(
        [&](std::shared_ptr<Pane> pane) { order += static_cast<RecordingPane&>(*pane).fName + " "; });
    // top's children were added as middle and then sibling, yet sibling comes before middle, and
    // leaf, middle's child, comes last.
    EXPECT_EQ(order, "top sibling middle leaf ");
}

TEST(PaneTree, ChildWalksVisitTheChildrenPresentAtTheStart)
{
    Family family;
    std::string visited;
    // The callback removes c and appends p at every visit, yet c is still visited and p is not.
    // The walk goes over the children listed when it began, and it leaves the list as a, b, p.
    family.parent->IterateAllSubPanes([&](std::shared_ptr<Pane> child) {
        visited += static_cast<RecordingPane&>(*child).fName + " ";
        family.parent->removePane(family.c);
        family.parent->addPane(family.p);
    });
    EXPECT_EQ(visited, "a b c ");
    visited.clear();
    // clearSubPanes empties the list at the first visit, yet b and a are still visited. The
    // callback returns false for p and b, and the walk goes on; it returns true for a, and the
    // call returns true.
    EXPECT_TRUE(family.parent->ReverseIterateSubPanes([&](std::shared_ptr<Pane> child) {
        visited += static_cast<RecordingPane&>(*child).fName + " ";
        family.parent->clearSubPanes();
        return child == family.a;
    }));
    EXPECT_EQ(visited, "p b a ");
}

TEST(PaneTree, ChildOfADestroyedParentHasNoContainer)
{
    auto child = makePane("child", nullptr);
    auto parent = makePane("parent", nullptr);
    parent->addPane(child);
    const ParentView container(parent);
    // The test held the only other reference to parent, so this reset destroys it. The ParentView
    // expires, and the child, still held here, is left with no ancestors.
    parent.reset();
    EXPECT_FALSE(bool(container));
    EXPECT_EQ(container.getPane(), nullptr);
    EXPECT_TRUE(child->getAncestors().empty());
}

// A child held elsewhere must not keep the view of a tree that went away.
TEST(PaneTree, ChildOfADestroyedParentForgetsTheView)
{
    auto view = std::make_unique<View>();
    auto parent = makePane("parent", nullptr);
    auto child = makeSilentPane("child", nullptr);
    auto grandchild = makePane("grandchild", nullptr);
    parent->addPane(child);
    child->addPane(grandchild);
    parent->setContainer(ParentView(view.get()));
    ASSERT_EQ(grandchild->getRootView(), view.get());
    // child is still owned by parent's list, so it survives this reset and goes with parent on the
    // next. grandchild then has only the test's reference, and the view is destroyed last.
    child.reset();
    parent.reset();
    view.reset();
    EXPECT_EQ(grandchild->getRootView(), nullptr);
    EXPECT_EQ(grandchild->getBackingManager(), nullptr);
    // With no view and no manager, these calls still return. The grandchild reads as visible,
    // inactive, and zero wide for any text.
    grandchild->Inval();
    EXPECT_TRUE(grandchild->IsVisible());
    EXPECT_EQ(grandchild->StringWidth(UString("text", UString::ByteEncoding(0))), 0);
    EXPECT_FALSE(grandchild->IsViewActive());
}

// Adding a pane that is this pane, an ancestor, a child, or a child elsewhere keeps every pane in one
// list under its owner.
TEST(PaneTree, AddingKeepsEachPaneInOneListAndNoCycle)
{
    // grandparent holds parent; parent holds self and sibling; self holds child; sibling holds
    // nephew.
    struct Tree
    {
        std::shared_ptr<RecordingPane> grandparent = makePane("grandparent", nullptr);
        std::shared_ptr<RecordingPane> parent = makePane("parent", nullptr);
        std::shared_ptr<RecordingPane> self = makePane("self", nullptr);
        std::shared_ptr<RecordingPane> child = makePane("child", nullptr);
        std::shared_ptr<RecordingPane> sibling = makePane("sibling", nullptr);
        std::shared_ptr<RecordingPane> nephew = makePane("nephew", nullptr);
        std::vector<std::shared_ptr<RecordingPane>> all() const
        {
            return {grandparent, parent, self, child, sibling, nephew};
        }
        Tree()
        {
            grandparent->addPane(parent);
            parent->addPanes(self, sibling);
            self->addPane(child);
            sibling->addPane(nephew);
        }
    };
    struct Case
    {
        const char* name;
        // A pointer to a Tree member picks which pane is added, so each case can name a pane of
        // the fresh Tree it builds.
        std::shared_ptr<RecordingPane> Tree::*added;
    };
    const Case cases[] = {
        {"self", &Tree::self},
        {"parent", &Tree::parent},
        {"grandparent", &Tree::grandparent},
        {"own child", &Tree::child},
        {"child of a sibling", &Tree::nephew},
    };
    for (const Case& test : cases) {
        Tree tree;
        std::weak_ptr<Pane> watched = tree.grandparent;
        std::shared_ptr<RecordingPane> added = tree.*test.added;
        // The same pane is offered through all four add calls in turn, and the list checks below
        // must hold after the whole run of them.
        tree.self->addPane(added);
        tree.self->addPaneAtIndex(added, 0);
        tree.self->addPaneBefore(added, tree.child);
        tree.self->addPaneAfter(added, tree.child);
        for (const auto& pane : tree.all()) {
            int lists = 0;
            for (const auto& owner : tree.all()) {
                // For every pane, count the owners whose list holds it; when one does, that owner
                // must be the pane's nearest ancestor.
                if (owner->getIndexOfPane(pane) != kNotAChild) {
                    ++lists;
                    EXPECT_EQ(pane->getAncestors().front().getPane(), owner)
                        << test.name << " " << pane->fName;
                }
            }
            EXPECT_LE(lists, 1) << test.name << " " << pane->fName;
            EXPECT_FALSE(pane->isDescendentOf(pane)) << test.name;
        }
        // Adding self or an ancestor of self would close a cycle, so that pane stays where it was;
        // any other pane ends in self's list. For example, nephew moves from sibling to self,
        // while parent stays above self. self's own child stays listed either way.
        const bool movedHere = added != tree.self && !tree.self->isDescendentOf(added);
        EXPECT_EQ(tree.self->getIndexOfPane(added) != kNotAChild, movedHere || added == tree.child)
            << test.name;
        std::vector<std::weak_ptr<Pane>> everyone;
        for (const auto& pane : tree.all()) {
            everyone.push_back(pane);
        }
        added.reset();
        // Dropping the test's extra reference and assigning a new Tree releases the old members.
        // Every weak pointer expiring shows that no loop of strong references, from parents to
        // children or back, survived the adds.
        tree = Tree();
        for (const auto& pane : everyone) {
            EXPECT_TRUE(pane.expired()) << test.name;
        }
    }
}

TEST(PaneTree, RemoveFromSuperviewOfARootPaneOnlyForgetsAnswers)
{
    View view;
    auto root = view.getRootPane();
    // The root pane's container is the view, not a pane's list, so the call leaves it under the
    // view and its root view unchanged.
    root->RemoveFromSuperview();
    EXPECT_EQ(root->getAncestors().front(), ParentView(&view));
    EXPECT_EQ(root->getRootView(), &view);
}

TEST(PaneTree, RemoveFromSuperviewFromInsideItsOwnRemovalDoesNothing)
{
    auto parent = makePane("parent", nullptr);
    // A pane whose removal, from the inside, asks for it again.
    struct Reentrant : Pellix::PaneDerivedFrom<Reentrant, RecordingPane>
    {
        using PaneDerivedFrom::PaneDerivedFrom;
        int fRemovals = 0;
        // A null container means this pane is being taken out of a list. The first time that
        // happens, it asks for its own removal again before passing the change on.
        void setContainer(const ParentView& container) override
        {
            if (!container && ++fRemovals == 1) {
                RemoveFromSuperview();
            }
            // The base call does the actual clearing of the container; the override only counts
            // and re-enters.
            Pane::setContainer(container);
        }
    };
    auto child = std::make_shared<Reentrant>("child", nullptr);
    parent->addPane(child);
    child->RemoveFromSuperview();
    // The nested RemoveFromSuperview never cleared the container a second time, or fRemovals would
    // be 2; the outer removal still takes the child off the list.
    EXPECT_EQ(child->fRemovals, 1);
    EXPECT_EQ(parent->getIndexOfPane(child), kNotAChild);
}

TEST(PaneTree, ListenersHearOnlyFromAnOwnedPane)
{
    RecordingListener listener;
    {
        // A pane held by value on the stack, not through makePane's shared pointer. The expected
        // log shows that its size and visibility changes reach no listener, and only its
        // destruction does.
        RecordingPane unowned("unowned", nullptr);
        unowned.AddDependentImpl(&listener);
        unowned.SetRect({{1, 1}, 5, 5});
        unowned.ShowHide(false);
    }
    EXPECT_EQ(listener.fLog, Log{"ProviderDying"});
    listener.fLog.clear();
    {
        auto owned = makePane("owned", nullptr);
        owned->AddDependentImpl(&listener);
        owned->SetRect({{1, 1}, 5, 5});
    }
    // The same rectangle change from a shared pane is heard, followed by its destruction.
    EXPECT_EQ(listener.fLog, (Log{"boundsChanged", "ProviderDying"}));
}

TEST(PaneTree, ShowHideBroadcastsOnChangeOnly)
{
    View view;
    auto pane = makePane("pane", nullptr);
    view.getRootPane()->addPane(pane);
    RecordingListener listener;
    pane->AddDependentImpl(&listener);
    // The pane is already visible, so showing it again sends nothing; the two hides send one
    // notification between them.
    pane->ShowHide(true);
    EXPECT_TRUE(listener.fLog.empty());
    pane->ShowHide(false);
    pane->ShowHide(false);
    EXPECT_EQ(listener.fLog, Log{"visibilityChanged"});
    EXPECT_FALSE(pane->IsVisible());
    pane->ShowHide(true);
    EXPECT_TRUE(pane->IsVisible());
    // The pane's own flag still says shown, but hiding the view makes IsVisible false, so
    // visibility takes the view into account.
    view.ShowHide(false);
    EXPECT_FALSE(pane->IsVisible());
}

TEST(PaneTree, GrandchildOfALayeredPaneInvalidatesIntoItsLayer)
{
    View view;
    ViewTesting::ViewWindow window(view, ViewTesting::onMainScreen(100, 100));
    // Offsets add up through the layers. The grandchild sits at (1, 2) in child, which sits at (3,
    // 4) in layered, so in the layer it is at (4, 6), 8 by 9. Adding layered's (5, 5) places it at
    // (9, 11) in the view.
    auto layered = makePane("layered", nullptr, {{5, 5}, 50, 50});
    auto child = makeSilentPane("child", nullptr, {{3, 4}, 20, 20});
    auto grandchild = makePane("grandchild", nullptr, {{1, 2}, 8, 9});
    layered->setWantsTextureLayer(true);
    layered->addPane(child);
    child->addPane(grandchild);
    view.getRootPane()->addPane(layered);
    auto layer = layered->getTextureLayer();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(grandchild->getBackingManager(), layer);
    // A frame draws the layer; then only the grandchild (9, 11, 8, 9 in the view) is dirty in it.
    ViewTesting::runFrames();
    const Region layerRect(Rect{{0, 0}, 50, 50});
    ASSERT_FALSE(layer->impl()->isDirty(layerRect));
    // Clearing the view's invalid region first means the empty check at the end proves the
    // grandchild's Inval went only into the layer.
    view.validateRegion(view.getInvalRegion());
    grandchild->Inval();
    Region clean(layerRect);
    // clean is the whole 50 by 50 layer minus the grandchild's 8 by 9 rectangle at (4, 6); none of
    // it may be dirty.
    clean.Diff(Region(Rect{{4, 6}, 8, 9}));
    EXPECT_TRUE(layer->impl()->isDirty(Region(Rect{{4, 6}, 8, 9})));
    EXPECT_FALSE(layer->impl()->isDirty(clean));
    EXPECT_TRUE(view.getInvalRegion().IsEmpty());
    // It keeps its layer whatever manager it is handed.
    layered->setBackingManager(view.getBackingManager());
    EXPECT_EQ(layered->getBackingManager(), layer);
    // A removed child's invalidations reach nobody.
    layered->removePane(child);
    // With child out of the tree, the grandchild below it has no layer or view above it, so it has
    // no manager.
    EXPECT_EQ(grandchild->getBackingManager(), nullptr);
    // The view's frame asked for a display, which holds its layer until it runs.
    ViewTesting::runFrames();
}

// Counts the requests to rebuild the host's tracking area.
class TrackingCountingView : public View
{
public:
    // Counts each request and still runs the view's own update.
    void updateMousePositionTrackingArea() override
    {
        ++trackingAreaUpdates;
        View::updateMousePositionTrackingArea();
    }

    int trackingAreaUpdates = 0;
};

TEST(PaneTree, AttachingASubtreeSetsViewCreatesLayersAndSendsPropertiesChildrenFirst)
{
    auto log = std::make_shared<Log>();
    TrackingCountingView view;
    auto top = makePane("top", log);
    auto leaf = makePane("leaf", log);
    top->setWantsTextureLayer(true);
    leaf->setWantsGradientLayer(true);
    top->addPane(leaf);
    // top's texture layer already exists while the subtree is off any view, but leaf's gradient
    // layer is only made once the subtree joins the view.
    const auto texture = top->getTextureLayer();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(leaf->getGradientLayer(), nullptr);
    const int trackingUpdates = view.trackingAreaUpdates;
    // Clearing the log leaves only what attaching the subtree reports. In that report leaf's two
    // notices come before top's one, and the tracking count does not move because neither pane
    // sets fFeatures.
    log->clear();
    view.getRootPane()->addPane(top);
    EXPECT_EQ(top->getRootView(), &view);
    EXPECT_EQ(leaf->getRootView(), &view);
    EXPECT_EQ(top->getTextureLayer(), texture);
    EXPECT_NE(leaf->getGradientLayer(), nullptr);
    EXPECT_EQ(*log, (Log{"leaf backingPropertiesChanged", "leaf backingPropertiesChanged",
                         "top backingPropertiesChanged"}));
    EXPECT_EQ(view.trackingAreaUpdates, trackingUpdates);

    // Some pane that tracks the pointer makes the view update its tracking area.
    auto tracker = makePane("tracker", log);
    tracker->fFeatures = {2};
    view.getRootPane()->addPane(tracker);
    // Adding the one pane whose fFeatures is set raises the count by exactly one.
    EXPECT_EQ(view.trackingAreaUpdates, trackingUpdates + 1);
}

TEST(PaneTree, ADrawingChildMakesTheTopmostSharingAncestorRedrawOnce)
{
    auto log = std::make_shared<Log>();
    View view;
    auto outer = makeSilentPane("outer", log);
    auto inner = makeSilentPane("inner", log);
    outer->addPane(inner);
    outer->setContainer(ParentView(&view));
    // Cleared so that only the add below is logged. inner, between the two reporting panes, is not
    // told, and outer, the highest silent ancestor, hears once.
    log->clear();
    inner->addPane(makePane("drawing", log));
    EXPECT_EQ(*log, (Log{"drawing backingPropertiesChanged", "outer backingPropertiesChanged"}));
}

TEST(PaneTree, TreeOperationsForgetTheContributesAnswer)
{
    struct Case
    {
        const char* name;
        std::function<void(Pane& pane, std::shared_ptr<Pane> drawing)> operation;
        bool contributes;
    };
    // Each case must make the container answer anew. Only addPaneAtIndex puts a drawing pane under
    // it, so only that case expects true afterwards.
    const Case cases[] = {
        {"addPaneAtIndex", [](Pane& pane, auto drawing) { pane.addPaneAtIndex(drawing, 0); }, true},
        {"removePane", [](Pane& pane, auto) { pane.removePane(pane.getPaneAtIndex(0)); }, false},
        {"clearSubPanes", [](Pane& pane, auto) { pane.clearSubPanes(); }, false},
        {"RemoveFromSuperview", [](Pane& pane, auto) { pane.getPaneAtIndex(0)->RemoveFromSuperview(); },
         false},
        {"setBackingManager", [](Pane& pane, auto) { pane.setBackingManager(nullptr); }, false},
        {"doSetBackingManager", [](Pane& pane, auto) { pane.doSetBackingManager(nullptr); }, false},
    };
    for (const Case& test : cases) {
        auto container = makeSilentPane("container", nullptr);
        auto first = makeSilentPane("first", nullptr);
        container->addPane(first);
        auto drawing = makePane("drawing", nullptr);
        // A container whose one child is silent does not contribute.
        ASSERT_FALSE(container->contributesToBackingRender());
        // Behind the cache's back: first now draws through a child it does not know about.
        if (!test.contributes) {
            // The container asks once while first has a drawing child and keeps that answer.
            // first's own removal does not reach the container, so it still says true until the
            // operation under test makes it ask again.
            first->addPane(drawing);
            container->contributesToBackingRender();
            first->removePane(drawing);
            ASSERT_TRUE(container->contributesToBackingRender()) << test.name;
        }
        test.operation(*container, drawing);
        EXPECT_EQ(container->contributesToBackingRender(), test.contributes) << test.name;
    }
}

} // namespace
