/*
 * Provides a Pellix::View that records each call to its handlers as a "name event details" line in
 * a log. The log is either the view's own or one passed in and shared by several views, so their
 * calls can be read in a single order. The describe helpers turn points and rects into
 * space-separated numbers for those lines. onDraw and onLayout run after the call is noted,
 * extraFeatures widens the features the view supports, and the input handlers that return a value
 * answer false.
 */
#pragma once

// A view that notes what reaches its own handlers, in one log that several views may share.

#include "UI/DrawingContext.h"
#include "UI/View.h"

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace ViewTesting {

using Log = std::vector<std::string>;

// Uses default stream formatting, so {3, 4.5} becomes "3 4.5".
inline std::string describe(const Pellix::Point& p)
{
    std::ostringstream text;
    text << p.x << ' ' << p.y;
    return text.str();
}

// Gives "x y width height", for example "20 30 100 100".
inline std::string describe(const Pellix::Rect& r)
{
    return describe(r.origin) + " " + describe(Pellix::Point{r.width, r.height});
}

class RecordingView : public Pellix::View
{
public:
    // A null log makes the view use its own log. A shared log must outlive every view that writes
    // to it.
    explicit RecordingView(std::string name = "view", Log* log = nullptr)
        : fName(std::move(name)), fLog(log ? log : &fOwnLog)
    {}

    const Log& log() const { return *fLog; }
    void clearLog() { fLog->clear(); }

    // What DoDraw and recalcLayout do besides noting themselves.
    std::function<void()> onDraw;
    std::function<void()> onLayout;
    // Features answered true besides the defaults.
    std::vector<Pellix::ViewFeature> extraFeatures;

    // The extra features are checked first; any other feature falls through to View's own answer.
    bool SupportsFeature(Pellix::ViewFeature feature) override
    {
        for (Pellix::ViewFeature extra : extraFeatures) {
            if (extra == feature) {
                return true;
            }
        }
        return View::SupportsFeature(feature);
    }
    void DoDraw(Pellix::DrawingContext&) override
    {
        note("DoDraw");
        if (onDraw) {
            onDraw();
        }
    }
    bool DoTextInput(const UString&, unsigned int modifiers, unsigned char key) override
    {
        note("DoTextInput " + std::to_string(modifiers) + " " + std::to_string(key));
        return false;
    }
    // The MousePosInfo value is written as its number.
    bool DoMousePosition(MousePosInfo info, const Pellix::Point& p, unsigned int) override
    {
        note("DoMousePosition " + std::to_string(info) + " " + describe(p));
        return false;
    }
    void DoMouseWheel(const Pellix::Point& p, unsigned int, double dx, double dy) override
    {
        note("DoMouseWheel " + describe(p) + " " + describe(Pellix::Point{dx, dy}));
    }
    void DoClick(const Pellix::Point& p, unsigned int, bool) override { note("DoClick " + describe(p)); }
    void DoTrack(const Pellix::Point& p, unsigned int) override { note("DoTrack " + describe(p)); }
    void DoMouseUp(unsigned int modifiers) override { note("DoMouseUp " + std::to_string(modifiers)); }
    void recalcLayout() override
    {
        note("recalcLayout");
        if (onLayout) {
            onLayout();
        }
    }

private:
    // Each line starts with the view's name: a view named "a" clicked at (1, 2) writes "a DoClick
    // 1 2".
    void note(const std::string& text) { fLog->push_back(fName + " " + text); }

    std::string fName;
    Log fOwnLog;
    // Points either at fOwnLog or at the log the caller passed in.
    Log* fLog;
};

} // namespace ViewTesting
