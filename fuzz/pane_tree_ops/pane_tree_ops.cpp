// Pane tree operations from outside bytes: panes are made, added, moved, removed, replaced, dropped,
// shown, hidden, sized and sent input; trees are attached to and detached from two views, which may
// be destroyed. After every operation each pane is in at most one child list under its owner, every
// pane of a tree has its root's view, no pane is its own ancestor and each pointer set holds only
// children.

#include "FuzzBytes.h"

#include "UI/PaneDerivedFrom.h"
#include "UI/View.h"

#include <CoreFoundation/CFRunLoop.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

using Pellix::Pane;
using Pellix::Point;
using Pellix::Rect;
using Pellix::View;

// Aborts rather than returning, so each broken rule ends the run as a crash that carries its
// message.
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "pane_tree_ops: %s\n", what);
    std::abort();
}

class FuzzPane : public Pellix::PaneDerivedFrom<FuzzPane, Pane>
{
public:
    // The trait bits decide each handler's answer: bit 0 click, bit 1 track, bit 2 mouse up, bit 3
    // text input, bits 4 to 7 one feature each. Traits 0x21, for example, accept clicks and the
    // feature whose number modulo 4 is 1.
    explicit FuzzPane(uint8_t traits) : fTraits(traits) {}

    bool DoClick(const Point&, unsigned int, bool) override { return fTraits & 1; }
    bool DoTrack(const Point&, unsigned int) override { return fTraits & 2; }
    bool DoMouseUp(const Point&, unsigned int) override { return fTraits & 4; }
    bool DoTextInput(const UString&, unsigned int, unsigned char) override { return fTraits & 8; }
    // The feature number modulo 4 picks one of bits 4 to 7: feature 6 gives 6 % 4 = 2, so the mask
    // is 16 << 2 = 64.
    bool SupportsFeature(Pellix::ViewFeature feature) override { return fTraits & (16 << (feature % 4)); }

    // Every child the pointer is inside is a child.
    bool pointerSetHoldsChildren()
    {
        for (const std::shared_ptr<Pane>& inside : fMouseInside) {
            // The index is compared with ~0ul, the value taken here as a pane missing from this
            // pane's child list.
            if (getIndexOfPane(inside) == ~0ul) {
                return false;
            }
        }
        return true;
    }

private:
    uint8_t fTraits;
};

class Bytes : public FuzzBytes
{
public:
    using FuzzBytes::FuzzBytes;
    // The byte is read as signed, so coordinates run from -128 to 127; byte 0xFF gives -1.0.
    double coordinate() { return double(int8_t(byte())); }
    Point point() { return {coordinate(), coordinate()}; }
};

constexpr size_t kSlots = 12;

struct World
{
    std::array<std::shared_ptr<FuzzPane>, kSlots> panes;
    std::array<std::unique_ptr<View>, 2> views;

    // An empty slot yields a null pointer, and the tree calls receive it as it stands.
    std::shared_ptr<FuzzPane> pane(Bytes& in) { return panes[in.byte() % kSlots]; }
    View& view(Bytes& in)
    {
        // Views are made only when first picked, each with a 100 by 100 rect. A view destroyed by
        // the last operation is made anew here.
        std::unique_ptr<View>& view = views[in.byte() % 2];
        if (!view) {
            view = std::make_unique<View>();
            view->SetRect({{0, 0}, 100, 100});
        }
        return *view;
    }
};

void run(World& world, Bytes& in)
{
    // Byte 43 gives 43 % 22 = 21, which falls to the default case and destroys a view.
    const uint8_t operation = in.byte() % 22;
    if (operation == 0) {
        auto made = std::make_shared<FuzzPane>(in.byte());
        made->SetRect({in.point(), in.coordinate(), in.coordinate()});
        // Replacing a slot drops only the slot's reference; the old pane lives on while a tree
        // still holds it.
        world.panes[in.byte() % kSlots] = made;
        return;
    }
    std::shared_ptr<FuzzPane> p = world.pane(in);
    // Every other operation needs a pane in the picked slot; on an empty slot the operation does
    // nothing.
    if (!p) {
        return;
    }
    switch (operation) {
    case 1:
        // The index runs from 0 to 5, which can lie past the end of a short child list.
        p->addPaneAtIndex(world.pane(in), in.byte() % 6);
        break;
    case 2:
        p->addPaneBefore(world.pane(in), world.pane(in));
        break;
    case 3:
        p->addPaneAfter(world.pane(in), world.pane(in));
        break;
    case 4:
        p->movePaneBefore(world.pane(in), world.pane(in));
        break;
    case 5:
        p->movePaneAfter(world.pane(in), world.pane(in));
        break;
    case 6:
        p->removePane(world.pane(in));
        break;
    case 7:
        p->replacePane(world.pane(in), world.pane(in));
        break;
    case 8:
        p->clearSubPanes();
        break;
    case 9:
        p->RemoveFromSuperview();
        break;
    case 10:
        // The local p keeps the pane alive until this call returns, even when its own slot is
        // cleared.
        world.panes[in.byte() % kSlots].reset();
        break;
    case 11:
        p->ShowHide(in.byte() & 1);
        break;
    case 12:
        p->SetRect({in.point(), in.coordinate(), in.coordinate()});
        break;
    case 13:
        p->dispatchDoClick(in.point(), 0, false);
        break;
    case 14:
        p->dispatchDoTrack(in.point(), 0);
        break;
    case 15:
        p->dispatchDoMouseUp(in.point(), 0);
        break;
    case 16:
        p->dispatchDoMouseWheel(in.point(), 0, 1, 1);
        break;
    case 17:
        p->dispatchDoMousePosition(in.byte() % 2, in.point(), 0);
        break;
    case 18:
        p->dispatchDoTextInput(UString(), 0, in.byte());
        break;
    case 19:
        world.view(in).getRootPane()->addPane(p);
        break;
    case 20:
        p->setWantsTextureLayer(in.byte() & 1);
        break;
    default:
        // Panes under the destroyed view's root stay reachable through the slots; the next check
        // then sees their trees without a view.
        world.views[in.byte() % 2].reset();
        break;
    }
}

// The view a tree's root reports, from the top of the tree.
View* viewOfTree(const std::shared_ptr<Pane>& pane)
{
    std::shared_ptr<Pane> top = pane;
    size_t steps = 0;
    View* view = nullptr;
    // The walk stops at the first ancestor with no pane and takes its view. If no such ancestor
    // comes, the result stays null.
    top->IterateAncestors([&](const Pane::ParentView& ancestor) {
        // 4 x kSlots = 48 steps is far more than any acyclic tree of these panes can need, so a
        // cycle aborts here rather than looping forever.
        if (++steps > 4 * kSlots) {
            fail("an ancestor walk does not end");
        }
        if (std::shared_ptr<Pane> parent = ancestor.getPane()) {
            top = parent;
        } else {
            view = ancestor.getView();
            return false;
        }
        return true;
    });
    return view;
}

void check(const World& world)
{
    // A set, so a pane reached both from a slot and from a view's root is checked once.
    std::set<std::shared_ptr<Pane>> everyone;
    const auto gather = [&](const std::shared_ptr<Pane>& top) {
        if (top) {
            everyone.insert(top);
            top->IterateAllDescendents([&](std::shared_ptr<Pane> pane) { everyone.insert(pane); });
        }
    };
    std::for_each(world.panes.begin(), world.panes.end(), gather);
    for (const auto& view : world.views) {
        if (view) {
            gather(view->getRootPane());
        }
    }
    std::map<const Pane*, int> lists;
    for (const std::shared_ptr<Pane>& pane : everyone) {
        if (pane->isDescendentOf(pane)) {
            fail("a pane is its own ancestor");
        }
        if (pane->getRootView() != viewOfTree(pane)) {
            fail("a pane does not have its tree's view");
        }
        if (auto fuzzPane = std::dynamic_pointer_cast<FuzzPane>(pane);
            fuzzPane && !fuzzPane->pointerSetHoldsChildren()) {
            fail("a pointer set holds a pane that is not a child");
        }
        pane->IterateAllSubPanes([&](std::shared_ptr<Pane> child) {
            // The first ancestor is taken as the child's direct container.
            if (child->getAncestors().front().getPane() != pane) {
                fail("a child's container is not its list's owner");
            }
            if (++lists[child.get()] > 1) {
                fail("a pane is in two child lists");
            }
        });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        // The braces end the world and its views before the main loop runs.
        Bytes in(data, size);
        World world;
        // At most 256 operations per input, each checked at once, so a failure points at the
        // operation that broke a rule.
        for (int operations = 0; !in.empty() && operations < 256; ++operations) {
            run(world, in);
            check(world);
        }
    }
    // The views asked for frames, which hold their layers until the main loop has run them.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    return 0;
}
