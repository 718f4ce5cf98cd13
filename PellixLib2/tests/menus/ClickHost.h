#pragma once

// A key window whose content is one library view, for the menus that pop up only while a
// mouse-down is being handled. Clicks are given in the view's coordinates (origin top left) and
// go through the platform's event routing as a user's would.

#include "UI/PaneDerivedFrom.h"
#include "UI/View.h"
#include "UI/ViewMacCocoa.h"

#include <AppKit/NSWindow.h>
#include <AppKitTesting/Events.h>
#include <CoreFoundationTesting/RunLoop.h>

#include <functional>
#include <memory>

namespace MenuTests {

// Runs its function when clicked.
class ClickPane : public Pellix::PaneDerivedFrom<ClickPane, Pellix::Pane>
{
public:
    explicit ClickPane(std::function<void()> onClick) : fOnClick(std::move(onClick)) {}

    bool DoClick(const Pellix::Point&, unsigned int, bool) override
    {
        fOnClick();
        return true;
    }

private:
    std::function<void()> fOnClick;
};

class ClickHost
{
public:
    static constexpr double kWidth = 400;
    static constexpr double kHeight = 300;

    ClickHost()
        : fWindow(NS::Window::initWithContentRect(NS::MakeRect(100, 100, kWidth, kHeight),
                                                  NS::WindowStyleMaskTitled | NS::WindowStyleMaskClosable,
                                                  NS::BackingStoreBuffered, false))
    {
        fWindow->setReleasedWhenClosed(false);
        fWindow->contentView()->addSubview(fView.getHostView());
        fView.SetRect({{0, 0}, kWidth, kHeight});
        fWindow->makeKeyAndOrderFront(nullptr);
    }
    // What the layer still had pending runs before the window goes, so that nothing holds the
    // view's host beyond the test.
    ~ClickHost()
    {
        fView.RemoveFromSuperview();
        fWindow->close();
        CoreFoundationTesting::runUntilIdle();
        fWindow->release();
    }
    ClickHost(const ClickHost&) = delete;
    ClickHost& operator=(const ClickHost&) = delete;

    Pellix::View& view() { return fView; }
    NS::View* hostView() { return fView.getHostView(); }

    // The pane, placed at the rectangle in the root pane.
    void add(const std::shared_ptr<Pellix::Pane>& pane, const Pellix::Rect& rect)
    {
        fView.getRootPane()->addPane(pane);
        pane->SetRect(rect);
    }
    // A pane over the whole view running the function while a mouse-down is handled.
    void onClick(std::function<void()> function)
    {
        add(std::make_shared<ClickPane>(std::move(function)), {{0, 0}, kWidth, kHeight});
    }

    // A mouse-down and its mouse-up at the point of the view.
    void click(const Pellix::Point& p)
    {
        AppKitTesting::mouseDown(fWindow, NS::Point{p.x, kHeight - p.y});
        AppKitTesting::mouseUp(fWindow, NS::Point{p.x, kHeight - p.y});
    }

private:
    NS::Window* fWindow;
    Pellix::View fView;
};

} // namespace MenuTests
