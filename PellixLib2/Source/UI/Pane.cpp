// The pane record and its tree: adding, moving and removing children, the walks, the hand-down of
// the root view and the backing manager, and the cached contributes-to-backing-render answer.

#include "Pane.h"

#include "Metal/PaneLayers.h"
#include "PaneDrawingThread.h"
#include "PngImage.h"
#include "ScratchDrawingContext.h"

#include <algorithm>

namespace Pellix {

namespace {

// All ones, which getIndexOfPane returns for a null or absent pane. It is larger than any list
// size, so the size checks below reject it.
constexpr unsigned long kNotFound = static_cast<unsigned long>(-1);

} // namespace

Pane::Pane() = default;

// Children held elsewhere outlive their parent; they are detached first so that none keeps this
// tree's view or backing manager. Nothing is broadcast.
Pane::~Pane()
{
    // Releases the references the pointer-tracking set holds to children.
    fMouseInside.clear();
    for (const std::shared_ptr<Pane>& child : fSubPanes) {
        // An empty container clears the child's parent link and goes through setContainer's
        // root-view hand-down for its subtree.
        child->setContainer(ParentView());
        child->setBackingManager(nullptr);
    }
}

void Pane::addPane(std::shared_ptr<Pane> p)
{
    // An index of size() + 1 is past the end, so addPaneAtIndex takes its push_back branch and
    // appends.
    addPaneAtIndex(std::move(p), fSubPanes.size() + 1);
}

void Pane::addPaneBefore(std::shared_ptr<Pane> p, std::shared_ptr<Pane> existing)
{
    // An absent existing gives kNotFound, which fails the size check, so nothing is added.
    const unsigned long i = getIndexOfPane(std::move(existing));
    if (i < fSubPanes.size()) {
        addPaneAtIndex(std::move(p), i);
    }
}

void Pane::addPaneAfter(std::shared_ptr<Pane> p, std::shared_ptr<Pane> existing)
{
    const unsigned long i = getIndexOfPane(std::move(existing));
    // The last child and an absent existing both append. With 3 children, i = 2 or i = kNotFound
    // both satisfy i >= 2. With no children, size() - 1 wraps to all ones, and only kNotFound can
    // occur, which still appends.
    if (i >= fSubPanes.size() - 1) {
        addPane(std::move(p));
    } else {
        addPaneAtIndex(std::move(p), i + 1);
    }
}

void Pane::movePaneBefore(std::shared_ptr<Pane> p, std::shared_ptr<Pane> ref)
{
    if (p == ref || getIndexOfPane(p) == kNotFound || getIndexOfPane(ref) == kNotFound) {
        return;
    }
    // p is erased before ref's index is read, so the index is taken in the list without p. For
    // example, [p, A, ref] becomes [A, ref]; ref is at 1, giving [A, p, ref].
    std::erase(fSubPanes, p);
    fSubPanes.insert(fSubPanes.begin() + static_cast<long>(getIndexOfPane(ref)), p);
}

void Pane::movePaneAfter(std::shared_ptr<Pane> p, std::shared_ptr<Pane> ref)
{
    if (p == ref || getIndexOfPane(p) == kNotFound || getIndexOfPane(ref) == kNotFound) {
        return;
    }
    std::erase(fSubPanes, p);
    // The + 1 may equal end(), which insert accepts, so p can become the last child.
    fSubPanes.insert(fSubPanes.begin() + static_cast<long>(getIndexOfPane(ref)) + 1, p);
}

void Pane::addPaneAtIndex(std::shared_ptr<Pane> p, unsigned long index)
{
    // A pane is in at most one child list and never its own ancestor.
    if (!p || p.get() == this || isDescendentOf(p) || getIndexOfPane(p) != kNotFound) {
        return;
    }
    // Only a parent pane is left first; a pane whose container is a view just has that container
    // replaced by setContainer below.
    if (p->fContainer.getPane()) {
        p->RemoveFromSuperview();
    }
    // Sampled before the insert, so a change from false to true can be detected once the cache is
    // forgotten and recomputed.
    const bool contributed = contributesToBackingRender();
    // An index equal to size() inserts at the end; larger indices reach push_back, with the same
    // effect.
    if (index <= fSubPanes.size()) {
        fSubPanes.insert(fSubPanes.begin() + static_cast<long>(index), p);
    } else {
        fSubPanes.push_back(p);
    }
    // The child gets this tree's root view through setContainer, then this pane's manager (its
    // own, or the root view's).
    p->setContainer(ParentView(shared_from_this()));
    p->setBackingManager(getBackingManager());
    forgetContributes();
    // Only a change from false to true is signalled here.
    if (!contributed && contributesToBackingRender()) {
        contributesToBackingRenderDidChange();
    }
}

void Pane::detachChild(const std::shared_ptr<Pane>& child)
{
    fMouseInside.erase(child);
    child->setContainer(ParentView());
    child->setBackingManager(nullptr);
}

void Pane::removePane(std::shared_ptr<Pane> p)
{
    if (!p || getIndexOfPane(p) == kNotFound) {
        return;
    }
    detachChild(p);
    std::erase(fSubPanes, p);
    // The removed child may have been what made this pane contribute, so the cached answer is
    // recomputed on next use.
    forgetContributes();
}

void Pane::replacePane(std::shared_ptr<Pane> old, std::shared_ptr<Pane> replacement)
{
    const unsigned long index = getIndexOfPane(old);
    if (!replacement || index == kNotFound) {
        return;
    }
    removePane(std::move(old));
    addPaneAtIndex(std::move(replacement), index);
}

void Pane::clearSubPanes()
{
    // The loop runs over a copy, so changes to the child list made by the virtual calls inside
    // detachChild do not disturb it.
    for (const std::shared_ptr<Pane>& child : std::vector(fSubPanes)) {
        detachChild(child);
    }
    fSubPanes.clear();
    forgetContributes();
}

std::shared_ptr<Pane> Pane::getPaneAtIndex(unsigned long index)
{
    return index < fSubPanes.size() ? fSubPanes[index] : nullptr;
}

unsigned long Pane::getIndexOfPane(std::shared_ptr<Pane> p)
{
    auto found = std::find(fSubPanes.begin(), fSubPanes.end(), p);
    // A null p always gives kNotFound, even if a null sits in the list.
    return !p || found == fSubPanes.end() ? kNotFound : static_cast<unsigned long>(found - fSubPanes.begin());
}

View* Pane::getRootView() const
{
    return fRootView;
}

void Pane::RemoveFromSuperview()
{
    // Stops a nested call on the same pane from running the removal twice. The flag is reset on
    // both the normal and the exception path, so later calls work.
    if (fRemovalInProgress) {
        return;
    }
    fRemovalInProgress = true;
    try {
        forgetContributes();
        // Every ancestor forgets its cached answer, since this subtree leaving can change it.
        // Returning true visits all of them, including view containers, where getPane gives null.
        IterateAncestors([](const ParentView& ancestor) {
            if (std::shared_ptr<Pane> pane = ancestor.getPane()) {
                pane->forgetContributes();
            }
            return true;
        });
        if (std::shared_ptr<Pane> parent = fContainer.getPane()) {
            parent->removePane(shared_from_this());
        }
    } catch (...) {
        fRemovalInProgress = false;
        throw;
    }
    fRemovalInProgress = false;
}

void Pane::setContainer(const ParentView& container)
{
    fContainer = container;
    // The root view comes from the parent pane, or is the view itself, so every pane of a tree
    // gets the same view.
    if (std::shared_ptr<Pane> parent = container.getPane()) {
        setRootView(parent->getRootView());
    } else {
        setRootView(container.getView());
    }
}

void Pane::setRootView(View* view)
{
    View* old = fRootView;
    fRootView = view;
    // A layer is set up when the view changes, or when the view is the same but the layer is
    // missing. A null view never sets one up.
    if (fWantsTextureLayer && view && (view != old || !fTextureLayer)) {
        setupTextureLayer();
    }
    if (fWantsGradientLayer && view && (view != old || !fGradientLayer)) {
        setupGradientLayer();
    }
    for (const std::shared_ptr<Pane>& child : std::vector(fSubPanes)) {
        child->setRootView(view);
    }
    // When some pane of the subtree answers the feature query at the origin, the view refreshes
    // its mouse tracking area.
    if (view && dispatchSupportsFeature(ViewFeature{2}, Point{})) {
        view->updateMousePositionTrackingArea();
    }
    // Backing properties are re-sent only when the view actually changes.
    if (view && view != old) {
        dispatchBackingPropertiesChanged(view->getBackingProperties());
    }
}

void Pane::setDebugName(const std::string& name)
{
    fDebugName = name;
    if (fTextureLayer) {
        fTextureLayer->setDebugName(name);
    }
    if (fGradientLayer) {
        fGradientLayer->setDebugName(name);
    }
}

void Pane::IterateAncestors(std::function<bool(ParentView)> fn) const
{
    // The walk ends when a container tests false: nothing, a null view or an expired parent pane.
    for (ParentView container = fContainer; container; container = container.getContainer()) {
        if (!fn(container)) {
            return;
        }
    }
}

std::vector<Pane::ParentView> Pane::getAncestors() const
{
    std::vector<ParentView> ancestors;
    ancestors.reserve(10);
    IterateAncestors([&](const ParentView& ancestor) {
        ancestors.push_back(ancestor);
        return true;
    });
    return ancestors;
}

bool Pane::isDescendentOf(std::shared_ptr<Pane> p) const
{
    bool found = false;
    IterateAncestors([&](const ParentView& ancestor) {
        // Only a pane container equal to p matches; returning !found stops the walk at the first
        // match.
        found = ancestor.isPane() && ancestor.getPane() == p;
        return !found;
    });
    return found;
}

bool Pane::hasAnyHiddenAncestors() const
{
    // Recursion climbs the parent panes; at the top, the visibility of a view container decides.
    if (std::shared_ptr<Pane> parent = fContainer.getPane()) {
        return parent->isHidden() || parent->hasAnyHiddenAncestors();
    }
    if (View* view = fContainer.getView()) {
        return !view->IsVisible();
    }
    return false;
}

void Pane::IterateAllSubPanes(std::function<void(std::shared_ptr<Pane>)> fn) const
{
    for (const std::shared_ptr<Pane>& child : std::vector(fSubPanes)) {
        fn(child);
    }
}

bool Pane::IterateSubPanes(std::function<bool(std::shared_ptr<Pane>)> fn) const
{
    const std::vector children(fSubPanes);
    // any_of stops at the first callback that returns true and reports whether one did.
    return std::any_of(children.begin(), children.end(), fn);
}

bool Pane::ReverseIterateSubPanes(std::function<bool(std::shared_ptr<Pane>)> fn) const
{
    const std::vector children(fSubPanes);
    return std::any_of(children.rbegin(), children.rend(), fn);
}

void Pane::ReverseIterateAllSubPanes(std::function<void(std::shared_ptr<Pane>)> fn) const
{
    const std::vector children(fSubPanes);
    std::for_each(children.rbegin(), children.rend(), fn);
}

void Pane::IterateAllDescendents(std::function<void(std::shared_ptr<Pane>)> fn) const
{
    // Children are visited last to first, each one before its own descendants.
    ReverseIterateAllSubPanes([&](std::shared_ptr<Pane> child) {
        fn(child);
        child->IterateAllDescendents(fn);
    });
}

void Pane::setBackingManager(std::shared_ptr<UIBackingManager> manager)
{
    forgetContributes();
    // A pane that wants a texture layer ignores a manager handed down, so its subtree keeps
    // whatever doSetBackingManager last set. The cached answer is forgotten either way.
    if (!fWantsTextureLayer) {
        doSetBackingManager(std::move(manager));
    }
}

void Pane::doSetBackingManager(std::shared_ptr<UIBackingManager> manager)
{
    forgetContributes();
    // The manager is held weakly; when it expires, getBackingManager falls back to the root view's
    // manager.
    fBackingManager = manager;
    for (const std::shared_ptr<Pane>& child : std::vector(fSubPanes)) {
        child->setBackingManager(manager);
    }
}

std::shared_ptr<UIBackingManager> Pane::getBackingManager() const
{
    if (std::shared_ptr<UIBackingManager> manager = fBackingManager.lock()) {
        return manager;
    }
    return fRootView ? fRootView->getBackingManager() : nullptr;
}

bool Pane::contributesToBackingRender()
{
    if (!fContributesKnown) {
        // The answer is stored until forgetContributes clears the known flag; tree edits and
        // manager changes clear it.
        fContributesValue = checkContributesToBackingRender();
        fContributesKnown = true;
    }
    return fContributesValue;
}

bool Pane::checkContributesToBackingRender()
{
    return doesDraw() ||
           std::any_of(fSubPanes.begin(), fSubPanes.end(), [](const std::shared_ptr<Pane>& child) {
               // Children that want a texture layer are left out of this pane's answer, whatever
               // they draw.
               return !child->fWantsTextureLayer && child->contributesToBackingRender();
           });
}

void Pane::contributesToBackingRenderDidChange()
{
    if (fRootView && fTextureLayer) {
        fTextureLayer->updateBackingProperties(fRootView->getBackingProperties());
    }
    // A pane without a container only forgets its own answer.
    if (!fContainer) {
        forgetContributes();
        return;
    }
    // The topmost pane of the run of ancestors that share this pane's backing manager redraws.
    const std::shared_ptr<UIBackingManager> manager = getBackingManager();
    Pane* topmost = this;
    // The climb stops at the first ancestor that is not a pane or has a different manager. Each
    // ancestor passed forgets its cached answer.
    IterateAncestors([&](const ParentView& ancestor) {
        std::shared_ptr<Pane> parent = ancestor.getPane();
        if (!parent || parent->getBackingManager() != manager) {
            return false;
        }
        parent->forgetContributes();
        topmost = parent.get();
        return true;
    });
    topmost->forgetContributes();
    if (fRootView) {
        topmost->backingPropertiesChanged(fRootView->getBackingProperties());
    }
}

std::shared_ptr<Pane::TextureLayer> Pane::getTextureLayer()
{
    // The texture layer is made on first request while the pane wants one.
    if (fWantsTextureLayer && !fTextureLayer) {
        setupTextureLayer();
    }
    return fTextureLayer;
}

std::shared_ptr<Pane::GradientLayer> Pane::getGradientLayer() const
{
    return fGradientLayer;
}

void Pane::setWantsTextureLayer(bool wants)
{
    if (wants == fWantsTextureLayer) {
        return;
    }
    // The change is signalled before the flag flips, so the manager lookup during the climb still
    // sees the old setting.
    contributesToBackingRenderDidChange();
    fWantsTextureLayer = wants;
    if (wants && !fTextureLayer) {
        setupTextureLayer();
    }
}

void Pane::setWantsGradientLayer(bool wants)
{
    if (wants == fWantsGradientLayer) {
        return;
    }
    fWantsGradientLayer = wants;
    // Without a root view the gradient layer is not made here; setRootView makes it once a view
    // arrives.
    if (wants && !fGradientLayer && fRootView) {
        setupGradientLayer();
    }
}

std::shared_ptr<Pane::TextureLayer> Pane::createTextureLayer()
{
    return std::make_shared<TextureLayer>();
}

// The gradient layer has a virtual function and no virtual destructor: the shared pointer made here
// destroys it as its own type, which the compilers cannot tell from a layer derived from it.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdelete-non-abstract-non-virtual-dtor"
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
#endif
std::shared_ptr<Pane::GradientLayer> Pane::createGradientLayer()
{
    // Opaque black to opaque black, vertical.
    return std::shared_ptr<GradientLayer>(new GradientLayer, [](GradientLayer* layer) { delete layer; });
}
#if defined(__clang__)
#pragma clang diagnostic pop
#else
#pragma GCC diagnostic pop
#endif

void Pane::ShowHide(bool show)
{
    // A request that leaves the state unchanged does nothing: no invalidation and no broadcast.
    if (fHidden == !show) {
        return;
    }
    fHidden = !show;
    // The cached render is dropped before the redraw request, so the redraw does not reuse a
    // render from the old visibility.
    invalCachedRender();
    Inval();
    maybeBroadcast(*this, *this, &PaneListener::visibilityChanged);
}

bool Pane::IsVisible() const
{
    // The pane's own flag is checked first, then its ancestors up to the view.
    return !fHidden && !hasAnyHiddenAncestors();
}

bool Pane::isHidden() const
{
    return fHidden;
}

} // namespace Pellix
