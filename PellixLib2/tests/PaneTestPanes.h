#pragma once

// Panes for the pane tests: a recording pane that notes every hook call in a shared log (with the
// context's alpha read inside DoDraw) and fills its frame, a variant without its own DoDraw, a
// listener that notes what it is told, and a pane that draws its children on threads in column
// bands.

#include "UI/DrawingContext.h"
#include "UI/PaneDerivedFrom.h"

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace PaneTests {

using Pellix::Pane;
using Pellix::Point;
using Pellix::Rect;
using Log = std::vector<std::string>;

// What getIndexOfPane answers for a pane that is not a child.
constexpr unsigned long kNotAChild = ~0ul;

inline std::string describe(const Point& p)
{
    std::ostringstream text;
    text << p.x << ' ' << p.y;
    return text.str();
}

// "x y w h" with the shortest forms of the numbers.
inline std::string describe(const Rect& rect)
{
    return describe(rect.origin) + ' ' + describe(Point{rect.width, rect.height});
}

class RecordingPane : public Pellix::PaneDerivedFrom<RecordingPane, Pane>
{
public:
    RecordingPane(std::string name, std::shared_ptr<Log> log) : fName(std::move(name)), fLog(std::move(log))
    {}

    void DoDraw(Pellix::DrawingContext& context, const Pellix::Region& clip) override
    {
        std::ostringstream text;
        text << fName << " DoDraw alpha " << context.GetAlpha() << " clip "
             << describe(clip.GetBoundingBox());
        note(text.str());
        if (fThrows) {
            throw std::runtime_error(fName + " failed");
        }
        if (fFill.alpha > 0) {
            context.FillRect(GetLocalRect(), fFill);
        }
        if (fMark.alpha > 0) {
            context.FillRect({{0, 0}, GetLocalRect().width / 4, GetLocalRect().height / 4}, fMark);
        }
    }
    bool DoClick(const Point& p, unsigned int, bool) override
    {
        note(fName + " DoClick " + describe(p));
        return fTakes;
    }
    bool DoTrack(const Point& p, unsigned int) override
    {
        note(fName + " DoTrack " + describe(p));
        return fTakes;
    }
    bool DoMouseUp(const Point& p, unsigned int) override
    {
        note(fName + " DoMouseUp " + describe(p));
        return fTakes;
    }
    void DoMouseWheel(const Point& p, unsigned int, double, double) override
    {
        note(fName + " DoMouseWheel " + describe(p));
    }
    bool DoTextInput(const UString&, unsigned int, unsigned char) override
    {
        note(fName + " DoTextInput");
        return fTakes;
    }
    void DoMousePosition(MousePosInfo info, const Point& p, unsigned int) override
    {
        note(fName + " DoMousePosition " + std::to_string(info) + " " + describe(p));
    }
    bool SupportsFeature(Pellix::ViewFeature feature) override { return fFeatures.count(feature) != 0; }
    void recalcLayout() override
    {
        note(fName + " recalcLayout");
        ++fLayouts;
        if (fLayoutHook) {
            fLayoutHook();
        }
    }
    void backingPropertiesChanged(const Pellix::PlatformViewBackingProperties& properties) override
    {
        note(fName + " backingPropertiesChanged");
        Pane::backingPropertiesChanged(properties);
    }

    std::string fName;
    std::shared_ptr<Log> fLog;
    bool fTakes = false;
    bool fThrows = false;
    std::set<int> fFeatures{0, 5};
    Pellix::RGBAColor fFill;
    // A small square in the top-left quarter, to tell orientations apart.
    Pellix::RGBAColor fMark;
    int fLayouts = 0;
    std::function<void()> fLayoutHook;

private:
    // Children may draw on the drawing threads.
    void note(const std::string& entry)
    {
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        if (fLog) {
            fLog->push_back(entry);
        }
    }
};

// Inherits RecordingPane's DoDraw without declaring one: doesDraw is false.
class SilentPane : public Pellix::PaneDerivedFrom<SilentPane, RecordingPane>
{
public:
    using PaneDerivedFrom::PaneDerivedFrom;
};

inline std::shared_ptr<RecordingPane> makePane(const std::string& name, std::shared_ptr<Log> log,
                                               const Rect& rect = {{0, 0}, 10, 10})
{
    auto pane = std::make_shared<RecordingPane>(name, std::move(log));
    pane->SetRect(rect);
    return pane;
}

inline std::shared_ptr<SilentPane> makeSilentPane(const std::string& name, std::shared_ptr<Log> log,
                                                  const Rect& rect = {{0, 0}, 10, 10})
{
    auto pane = std::make_shared<SilentPane>(name, std::move(log));
    pane->SetRect(rect);
    return pane;
}

class RecordingListener : public Pellix::PaneListener
{
public:
    void ProviderDying(vork::Provider<Pellix::PaneListener>*) override { fLog.push_back("ProviderDying"); }
    void boundsChanged(std::shared_ptr<Pane>) override { fLog.push_back("boundsChanged"); }
    void visibilityChanged(std::shared_ptr<Pane>) override { fLog.push_back("visibilityChanged"); }

    Log fLog;
};

// Draws its children on threads: child i goes to band floor(x / band width), so that the bands'
// areas are disjoint as long as no child crosses a band edge.
class BandedPane : public Pellix::PaneDerivedFrom<BandedPane, RecordingPane>
{
public:
    BandedPane(std::shared_ptr<Log> log, size_t bands, bool threaded = true)
        : PaneDerivedFrom("banded", std::move(log)), fBands(bands), fThreaded(threaded)
    {}

    bool supportsMultithreadedDrawing() const override { return fThreaded; }
    std::vector<std::vector<std::shared_ptr<Pane>>>
    allocatePerThreadPanes(const std::vector<std::shared_ptr<Pane>>& panes) override
    {
        std::vector<std::vector<std::shared_ptr<Pane>>> lists(fBands);
        const double bandWidth = GetRect().width / double(fBands);
        for (const std::shared_ptr<Pane>& pane : panes) {
            const size_t band = std::min(fBands - 1, size_t(pane->GetRect().origin.x / bandWidth));
            lists[band].push_back(pane);
        }
        return lists;
    }

    size_t fBands;
    bool fThreaded;
};

} // namespace PaneTests
