#pragma once

// Containers that hand their own size down to their children when they are resized (a pure move
// hands nothing down). The selective one shares its width among the children it does not ignore;
// the automatic one gives every child its width (dims 1) or its width and height (dims 3). Code
// that sizes such a container in steps raises the suspend count meanwhile and resizes once at the
// end.

#include <UI/Pane.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>

namespace SubpaneResizing {

// Runs `resize` unless the rectangle kept its width and height.
template <typename Container, typename Resize>
void SetRectAndResize(Container& container, const Pellix::Rect& rect, Resize resize)
{
    const Pellix::Rect old = container.GetRect();
    container.Pellix::Pane::SetRect(rect);
    if (rect.width != old.width || rect.height != old.height) {
        resize();
    }
}

} // namespace SubpaneResizing

template <typename Base, int dims>
class SelectiveSubpaneResizer : public Base
{
public:
    using Base::Base;

    void SetRect(const Pellix::Rect& rect) override
    {
        SubpaneResizing::SetRectAndResize(*this, rect, [this] { doResize(); });
    }
    bool doesDraw() const override { return false; }

    // Replaces the children that keep their own width; resizes nothing.
    template <typename... P>
    void setIgnorePanes(std::shared_ptr<P>... panes)
    {
        fIgnorePanes = {std::shared_ptr<Pellix::Pane>(std::move(panes))...};
    }

    // Shares the width left by the ignored children evenly among the others, never below 0.
    void doResize()
    {
        if (resizeSuspendCount > 0) {
            return;
        }
        const Pellix::Pane::WithCalcLayoutSuppressed suppressed(*this);
        double free = this->GetRect().width;
        for (const std::shared_ptr<Pellix::Pane>& ignored : fIgnorePanes) {
            free -= ignored->GetRect().width;
        }
        std::set<std::shared_ptr<Pellix::Pane>> shared;
        this->IterateAllSubPanes([&](std::shared_ptr<Pellix::Pane> child) {
            if (fIgnorePanes.count(child) == 0) {
                shared.insert(std::move(child));
            }
        });
        if (shared.empty()) {
            return;
        }
        const double share = std::max(0.0, free) / double(shared.size());
        for (const std::shared_ptr<Pellix::Pane>& child : shared) {
            const Pellix::Size target{share, child->GetDimensions().height};
            const Pellix::Size now = child->GetDimensions();
            if (target.width != now.width || target.height != now.height) {
                child->Inval();
                child->SetDimensions(target);
                child->Inval();
            }
        }
    }

    std::uint32_t resizeSuspendCount = 0;

private:
    std::set<std::shared_ptr<Pellix::Pane>> fIgnorePanes;
};

template <typename Base, int dims>
class AutoSubpaneResizer : public Base
{
public:
    using Base::Base;

    void SetRect(const Pellix::Rect& rect) override
    {
        SubpaneResizing::SetRectAndResize(*this, rect, [this] { doResize(); });
    }
    bool doesDraw() const override { return false; }

    void doResize()
    {
        if (resizeSuspendCount > 0) {
            return;
        }
        const Pellix::Rect own = this->GetRect();
        const Pellix::Pane::WithCalcLayoutSuppressed suppressed(*this);
        this->IterateAllSubPanes([&](std::shared_ptr<Pellix::Pane> child) {
            const double height = (dims & 2) != 0 ? own.height : child->GetDimensions().height;
            child->SetDimensions(Pellix::Size{own.width, height});
        });
    }

    std::uint32_t resizeSuspendCount = 0;
};
