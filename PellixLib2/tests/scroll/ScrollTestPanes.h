#pragma once

// Panes for the scroll tests: a content child that notes the mouse events it gets, a scroll bar
// that draws nothing, a listener that counts what a scroll pane tells it, and a scene of a scroll
// pane inside a parent pane, with its content and optional bars.

#include "UI/BasicPane.h"
#include "UI/PaneDerivedFrom.h"
#include "UI/ScrollBar.h"
#include "UI/ScrollPane.h"
#include "view/RecordingView.h"

#include <memory>
#include <string>
#include <vector>

namespace ScrollTests {

using Pellix::Pane;
using Pellix::Point;
using Pellix::Rect;
using Pellix::ScrollBar;
using Pellix::ScrollPane;

using ViewTesting::describe;

// Declines clicks, so that they fall through to the scroll pane, and takes mouse-ups.
class ChildPane : public Pellix::PaneDerivedFrom<ChildPane, Pane>
{
public:
    bool DoClick(const Point& p, unsigned int, bool) override
    {
        fLog.push_back("DoClick " + describe(p));
        return false;
    }
    bool DoMouseUp(const Point& p, unsigned int) override
    {
        fLog.push_back("DoMouseUp " + describe(p));
        return true;
    }

    std::vector<std::string> fLog;
};

class TestBar : public Pellix::PaneDerivedFrom<TestBar, ScrollBar>
{
public:
    using PaneDerivedFrom::PaneDerivedFrom;
};

class CountingListener : public Pellix::ScrollPaneListener
{
public:
    void scrollOffsetChanged(ScrollPane*) override { ++fOffsetChanges; }
    void virtualBoundsChanged(ScrollPane*) override { ++fBoundsChanges; }

    int fOffsetChanges = 0;
    int fBoundsChanges = 0;
};

constexpr double kBarThickness = 10;

// Gives the pane a horizontal and a vertical bar, kBarThickness thick.
inline void addBarsTo(ScrollPane& pane, std::shared_ptr<TestBar>& horizontal,
                      std::shared_ptr<TestBar>& vertical)
{
    horizontal = std::make_shared<TestBar>(false);
    horizontal->SetDimensions(0, kBarThickness);
    vertical = std::make_shared<TestBar>(true);
    vertical->SetDimensions(kBarThickness, 0);
    pane.addScrollBar(horizontal);
    pane.addScrollBar(vertical);
}

// A scroll pane at (20, 30) of a 300 x 300 parent pane, with one content child of the given frame.
struct Scene
{
    std::shared_ptr<Pellix::BasicPane> parent = std::make_shared<Pellix::BasicPane>();
    std::shared_ptr<ScrollPane> scroll;
    std::shared_ptr<ChildPane> child = std::make_shared<ChildPane>();
    std::shared_ptr<TestBar> horizontal;
    std::shared_ptr<TestBar> vertical;
    CountingListener listener;

    explicit Scene(const Rect& content, unsigned int options = 3, Rect frame = {{20, 30}, 100, 100})
        : scroll(std::make_shared<ScrollPane>(options))
    {
        parent->SetRect({{0, 0}, 300, 300});
        scroll->init();
        scroll->SetRect(frame);
        parent->addPane(scroll);
        child->SetRect(content);
        scroll->addPane(child);
        scroll->vork::Provider<Pellix::ScrollPaneListener>::AddDependentImpl(&listener);
    }

    void addBars() { addBarsTo(*scroll, horizontal, vertical); }

    std::string offset() const { return describe(scroll->getScrollPosition()); }
    std::string contentOrigin() const { return describe(scroll->getContentPane()->GetOrigin()); }
};

} // namespace ScrollTests
