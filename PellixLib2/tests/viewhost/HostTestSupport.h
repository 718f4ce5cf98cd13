#pragma once

// The ground of the host view's tests: a titled window on the manual clock, its display links
// ticking only when a test fires them, and a view whose host fills the window's content, recording
// what the host hands it.

#include "UI/Pane.h"
#include "UI/Region.h"
#include "UI/View.h"
#include "UI/ViewMacCocoa.h"
#include "view/ViewWindow.h"

#include <AppKit/NSScreen.h>
#include <AppKit/NSWindow.h>
#include <AppKitTesting/Application.h>
#include <AutoCFRef.h>
#include <CoreFoundationTesting/RunLoop.h>
#include <CoreVideoTesting/DisplayLinks.h>
#include <DarwinTesting/ManualClock.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace HostTests {

using ViewTesting::backingOf;

using Pellix::Point;
using Pellix::ViewMacCocoa;
using Pellix::Rect;
using Pellix::Size;

// "x y" with the shortest forms of the numbers.
inline std::string describe(const Point& p)
{
    std::ostringstream text;
    text << p.x << ' ' << p.y;
    return text.str();
}

inline std::string describe(CGSize size)
{
    return describe(Point{size.width, size.height});
}

inline std::string describe(CGRect rect)
{
    return describe(Point{rect.origin.x, rect.origin.y}) + ' ' + describe(rect.size);
}

// A view that notes each operation the host calls, with its arguments, and answers the features
// a test sets.
class RecordingView : public Pellix::View
{
public:
    std::vector<std::string> calls;
    // Answers of dispatchSupportsFeature by feature; others as the view answers.
    std::map<int, bool> dispatchFeatures;
    // Answers of SupportsFeature by feature; others as the view answers.
    std::map<int, bool> features;
    unsigned long dragAnswer = 0;
    std::function<void(Pellix::DrawingContext&)> onDraw;

    // The calls whose text starts with `what`.
    std::vector<std::string> callsOf(const std::string& what) const
    {
        std::vector<std::string> found;
        for (const std::string& call : calls) {
            if (call.rfind(what, 0) == 0) {
                found.push_back(call);
            }
        }
        return found;
    }
    // Forgets the invalid region, as a drawn frame would.
    void validateAll()
    {
        const Pellix::Region all = getInvalRegion();
        validateRegion(all);
    }

    bool dispatchSupportsFeature(Pellix::ViewFeature feature, Point p) override
    {
        auto answer = dispatchFeatures.find(feature);
        return answer != dispatchFeatures.end() ? answer->second : View::dispatchSupportsFeature(feature, p);
    }
    bool SupportsFeature(Pellix::ViewFeature feature) override
    {
        auto answer = features.find(feature);
        return answer != features.end() ? answer->second : View::SupportsFeature(feature);
    }
    bool dispatchDoClick(const Point& p, unsigned int modifiers, bool doubleClick) override
    {
        note("click", p, modifiers, doubleClick ? " double" : "");
        return View::dispatchDoClick(p, modifiers, doubleClick);
    }
    bool dispatchDoTrack(const Point& p, unsigned int modifiers) override
    {
        note("track", p, modifiers);
        return View::dispatchDoTrack(p, modifiers);
    }
    bool dispatchDoMouseUp(const Point& p, unsigned int modifiers) override
    {
        note("up", p, modifiers);
        return View::dispatchDoMouseUp(p, modifiers);
    }
    bool dispatchDoMouseWheel(const Point& p, unsigned int modifiers, double dx, double dy) override
    {
        note("wheel", p, modifiers, " " + describe(Point{dx, dy}));
        return View::dispatchDoMouseWheel(p, modifiers, dx, dy);
    }
    bool dispatchDoMousePosition(MousePosInfo info, const Point& p, unsigned int modifiers) override
    {
        note("position " + std::to_string(info), p, modifiers);
        return View::dispatchDoMousePosition(info, p, modifiers);
    }
    bool dispatchDoTextInput(const UString& text, unsigned int modifiers, unsigned char key) override
    {
        std::ostringstream call;
        call << "text '" << text.utf8_str() << "' " << std::hex << modifiers << std::dec << ' ' << int(key);
        calls.push_back(call.str());
        return View::dispatchDoTextInput(text, modifiers, key);
    }
    void DoKeyFocusStateChanged(bool focused) override
    {
        calls.push_back(focused ? "focus on" : "focus off");
    }
    void DoVisibleStateChanged() override { calls.push_back(IsVisible() ? "shown" : "hidden"); }
    unsigned long DoDragDestination(const Pellix::Pasteboard&, std::vector<UString>&, MousePosInfo info,
                                    const Point& p, unsigned int) override
    {
        calls.push_back("drag " + std::to_string(info) + " " + describe(p));
        return dragAnswer;
    }
    void DoDraw(Pellix::DrawingContext& context) override
    {
        calls.push_back("DoDraw");
        if (onDraw) {
            onDraw(context);
        }
    }

private:
    void note(const std::string& what, const Point& p, unsigned int modifiers, const std::string& rest = "")
    {
        std::ostringstream call;
        call << what << ' ' << describe(p) << ' ' << std::hex << modifiers << std::dec << rest;
        calls.push_back(call.str());
    }
};

// A window at (100, 100) of a screen, its content 200 x 200 points, holding `view`'s host over its
// whole content.
class HostTest : public testing::Test
{
protected:
    HostTest() { AppKitTesting::resetApplication(); }
    ~HostTest() override
    {
        view.reset();
        for (NS::Window* window : fWindows) {
            window->release();
        }
        // What the views left on the main loop goes before the next test.
        CoreFoundationTesting::runUntilIdle();
        AppKitTesting::resetApplication();
    }

    // The screen's content origin at (100, 100) of the screen; the first screen without an index.
    NS::Window* openWindow(Pellix::View& content, std::size_t screen = 0)
    {
        const NS::Rect frame = NS::Screen::screens().at(screen)->frame();
        NS::Window* window = NS::Window::initWithContentRect(
            NS::MakeRect(frame.origin.x + 100, frame.origin.y + 100, 200, 200), NS::WindowStyleMaskTitled,
            NS::BackingStoreBuffered, false);
        window->setReleasedWhenClosed(false);
        fWindows.push_back(window);
        window->contentView()->addSubview(content.getHostView());
        content.SetRect(Rect{{0, 0}, 200, 200});
        window->makeKeyAndOrderFront(nullptr);
        return window;
    }

    ViewMacCocoa* host() const { return view->getHostView(); }

    DarwinTesting::ManualClock clock;
    CoreVideoTesting::ManualLinks links;
    std::unique_ptr<RecordingView> view = std::make_unique<RecordingView>();

private:
    std::vector<NS::Window*> fWindows;
};

} // namespace HostTests
