// Text panes (their text, colours, measuring and the edit field a click on their text opens) and
// buttons.

#include "UpdaterWindowFixture.h"

#include <Button.h>
#include <Centerer.h>
#include <MiddleElision.h>
#include <TextPane.h>
#include <UpdaterColors.h>

#include <UI/OneShotLambda.h>
#include <UI/ScratchDrawingContext.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using Pellix::Point;
using Pellix::Rect;
using Pellix::Size;

namespace {

UString Text(const char* text)
{
    // Builds the UString as UTF-8.
    return UString(text, UString::kUTF8);
}

std::shared_ptr<TextPane> Label(const char* text)
{
    // A regular 12-point label on a clear background in the text colour, the same font the
    // `measured` helper uses.
    return std::make_shared<TextPane>(Text(text), Pellix::kFontRegularLocalizable, 12.0, Colors::kClearColor,
                                      TextColor);
}

class CountingListener : public TextPaneListener
{
public:
    // Records each pane that reports a change, so tests can check both the number of notices and
    // who sent them.
    void textChanged(std::shared_ptr<TextPane> pane) override { changed.push_back(pane.get()); }
    std::vector<TextPane*> changed;
};

class RecordingDelegate : public TextPaneDelegate
{
public:
    void textEdited(const UString& text) override { edited.push_back(text.utf8_str()); }
    // Returns the text unchanged, so the edit field opens with the pane's own text.
    UString textForEditing(const UString& text) override { return text; }
    std::vector<std::string> edited;
};

TEST(TextPaneText, ANewTextTellsTheListenersOnceAndOnlyFromASharedPane)
{
    auto shared = Label("one");
    CountingListener listener;
    shared->AddDependentImpl(&listener);
    // Setting the same text again tells no listener.
    shared->setText(Text("one"));
    EXPECT_TRUE(listener.changed.empty());
    shared->setText(Text("two"));
    EXPECT_EQ(listener.changed, std::vector<TextPane*>{shared.get()});
    EXPECT_EQ(shared->getText().utf8_str(), "two");

    // This pane is not owned by a shared_ptr, and changing its text tells no listener.
    TextPane onStack(Text("one"), Pellix::kFontRegularLocalizable, 12.0, Colors::kClearColor, TextColor);
    CountingListener stackListener;
    onStack.AddDependentImpl(&stackListener);
    onStack.setText(Text("two"));
    EXPECT_TRUE(stackListener.changed.empty());
}

class TextPaneInWindow : public UpdaterWindowTest
{
protected:
    // The size the root view's context measures for `text`, aligned as the pane aligns it.
    Size measured(const UString& text)
    {
        // Measures in a scratch context of the root view with the label's font. It then aligns the
        // size to device pixels, nearest, so it matches exactly what the pane sizes itself to.
        Pellix::ScratchDrawingContext context(&rootView(), {1, 1});
        context.SetupFont(Pellix::kFontRegularLocalizable, 12, {0, 0, 0, 1});
        Size size;
        context.StringWidthAndHeight(text, size.width, size.height);
        const Rect aligned =
            context.deviceAlignedLocalRect({{0, 0}, size.width, size.height}, Rect::AlignNearest);
        return {aligned.width, aligned.height};
    }

    // An editable pane of 200 x 40 at (20, 30) of the root view.
    std::shared_ptr<TextPane> editablePane(const char* text)
    {
        auto pane = Label(text);
        pane->SetRect({{20, 30}, 200, 40});
        // The rect and the placement use the same origin, so pane-local points map to root view
        // points plus (20, 30).
        pane->PlaceInView(&rootView(), 20, 30);
        pane->setEditable(true);
        return pane;
    }

    // Presses at the pane's centre, drags by `travel` points and releases there.
    bool clickWithTravel(TextPane& pane, double travel)
    {
        // (100, 20) is the centre of the 200 x 40 pane, in its own coordinates.
        const Point centre{100, 20};
        pane.DoClick(centre, 0, false);
        const Point end{centre.x + travel, centre.y};
        pane.DoTrack(end, 0);
        return pane.DoMouseUp(end, 0);
    }
};

TEST_F(TextPaneInWindow, SizesItselfToWhatItsFontMeasures)
{
    auto pane = Label("Current firmware:");
    // Outside a view the pane measures a width of 0. Only after placing it does sizeToFit give the
    // measured size.
    EXPECT_EQ(pane->getStringRenderSize(pane->getText()).width, 0);
    pane->PlaceInView(&rootView(), 0, 0);
    pane->sizeToFit();
    const Size expected = measured(pane->getText());
    EXPECT_GT(expected.width, 0);
    EXPECT_EQ(pane->GetDimensions().width, expected.width);
    EXPECT_EQ(pane->GetDimensions().height, expected.height);
}

TEST_F(TextPaneInWindow, AnEmptyPaneInACentredRowTakesAFullLine)
{
    auto row = std::make_shared<CenteredRow<TextPane>>();
    auto empty = Label("");
    row->init(empty);
    row->SetDimensions(300, 1);
    row->PlaceInView(&rootView(), 0, 0);
    // An empty pane takes the height of the reference text. Its x is (300 − line.width) / 2, so it
    // is also centred as if it were that text's width.
    const Size line = measured(empty->getMetricsReferenceText());
    EXPECT_EQ(empty->GetDimensions().height, line.height);
    EXPECT_EQ(row->GetDimensions().height, line.height);
    EXPECT_EQ(empty->GetRect().origin.x, (300 - line.width) / 2);
}

TEST_F(TextPaneInWindow, AClickOnTheTextOpensAnEditFieldThatGoesAfterEditing)
{
    auto pane = editablePane("1.0.0");
    // Without a delegate, and with 3 points of travel, the release opens no field.
    EXPECT_FALSE(clickWithTravel(*pane, 3));
    EXPECT_EQ(pane->editField(), nullptr);
    // Released outside the drawn text.
    pane->DoClick({2, 2}, 0, false);
    EXPECT_FALSE(pane->DoMouseUp({2, 2}, 0));
    EXPECT_EQ(pane->editField(), nullptr);

    auto delegate = std::make_shared<RecordingDelegate>();
    pane->setDelegate(std::shared_ptr<TextPaneDelegate>(delegate));
    // With a delegate set, a release 2 points from the press opens a field holding the pane's
    // text.
    EXPECT_TRUE(clickWithTravel(*pane, 2));
    ASSERT_NE(pane->editField(), nullptr);
    EXPECT_EQ(pane->editField()->GetText().utf8_str(), "1.0.0");

    // While typing the field reaches 5 points beyond the text on either side.
    pane->editField()->SetText(Text("1.0.0 and more"));
    // The change notice is called directly after setting the field's text. The field becomes typed
    // + 10 wide and is centred on the pane's centre, 20 + 100 in the root view.
    pane->TextEditTextDidChange(pane->editField());
    const Size typed = measured(Text("1.0.0 and more"));
    const Rect field = pane->editField()->GetRect();
    EXPECT_NEAR(field.width, typed.width + 10, 1);
    EXPECT_NEAR(field.origin.x, 20 + 100 - field.width / 2, 1);

    // Deactivating hands the typed text to the delegate at once. The field goes only when the
    // periodic events run, and the pane still shows 1.0.0 because this delegate only records the
    // text.
    pane->ActiveStateChanged(pane->editField(), false);
    EXPECT_EQ(delegate->edited, std::vector<std::string>{"1.0.0 and more"});
    ASSERT_NE(pane->editField(), nullptr);
    Pellix::PeriodicEventList::Get().runEvents();
    EXPECT_EQ(pane->editField(), nullptr);
    EXPECT_EQ(pane->getText().utf8_str(), "1.0.0");
}

TEST_F(TextPaneInWindow, TheFieldLiesOverTheTextByTheAlignment)
{
    const Size text = measured(Text("1.0.0"));
    Pellix::ScratchDrawingContext context(&rootView(), {1, 1});
    context.SetupFont(Pellix::kFontRegularLocalizable, 12, {0, 0, 0, 1});
    const double line = context.StringHeight(Text("A"));
    // Vertical origin of text centred in the 40-point-high pane.
    const double middle = 20 - line / 2;
    const struct
    {
        Pellix::TextAlignment alignment;
        Point origin;
    } rows[] = {{Pellix::kTextAlignLeft, {0, middle}},
                {Pellix::kTextAlignCenter, {100 - text.width / 2, middle}},
                {Pellix::kTextAlignRight, {200 - text.width, middle}},
                {Pellix::TextAlignment(9), {0, 0}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.alignment));
        auto pane = editablePane("1.0.0");
        pane->setAlignment(row.alignment);
        // Clicked 1 point inside the drawn text's corner so the release lands on the text.
        const Point inside{row.origin.x + 1, row.origin.y + 1};
        pane->DoClick(inside, 0, false);
        ASSERT_TRUE(pane->DoMouseUp(inside, 0));
        ASSERT_NE(pane->editField(), nullptr);
        const Rect field = pane->editField()->GetRect();
        // The field's origin is the pane's origin (20, 30) plus the text's origin for that
        // alignment.
        EXPECT_NEAR(field.origin.x, 20 + row.origin.x, 0.5);
        EXPECT_NEAR(field.origin.y, 30 + row.origin.y, 0.5);
        pane->ActiveStateChanged(pane->editField(), false);
        Pellix::PeriodicEventList::Get().runEvents();
        pane->RemoveFromSuperview();
    }
}

// The pass that would close the field runs after the pane and its field are gone: it neither keeps
// the pane alive nor reaches into it (the address sanitizer sees a touch of the freed pane).
TEST_F(TextPaneInWindow, APaneGoneBeforeTheFieldsLastPassIsNotTouched)
{
    // getNextRunTime and runEvents return this maximum when no event is pending.
    constexpr unsigned long long kNothingPending = std::numeric_limits<unsigned long long>::max();
    Pellix::PeriodicEventList& events = Pellix::PeriodicEventList::Get();
    ASSERT_EQ(events.getNextRunTime(), kNothingPending);
    auto pane = editablePane("x");
    ASSERT_TRUE(clickWithTravel(*pane, 0));
    pane->ActiveStateChanged(pane->editField(), false);
    // Deactivating the field leaves a pending pass to close it.
    EXPECT_NE(events.getNextRunTime(), kNothingPending);
    // Removes every subview of the root view, the edit field among them, before the pane itself
    // goes.
    rootView().IterateAllSubViews([](Pellix::View* view) { view->RemoveFromSuperview(); });
    pane->RemoveFromSuperview();
    const std::weak_ptr<TextPane> gone = pane;
    pane.reset();
    // The weak pointer has expired, so the pending pass held no strong reference to the pane.
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(events.runEvents(), kNothingPending);
}

// Each unit of text one point wide, the ellipsis too.
double unitWidths(const UString& text)
{
    // Counts UTF-16 units, so each unit is one point wide and a surrogate pair is two.
    return double(text.length());
}

TEST(MiddleElision, KeepsTheStartAndTheEndThatFitAroundTheEllipsis)
{
    // Holds a UTF-16 surrogate pair at units 2 and 3, followed by c, d, e and the terminating
    // zero.
    const UString::value_type pair[] = {u'a', u'b', 0xD83D, 0xDE00, u'c', u'd', u'e', 0};
    const struct
    {
        const char* name;
        UString text;
        double width;
        UString shown;
    } cases[] = {
        {"fits", UString(L"abcdef"), 6, UString(L"abcdef")},
        {"start takes the odd character", UString(L"abcdefghij"), 6, UString(L"abc\u2026ij")},
        {"even", UString(L"abcdefghij"), 5, UString(L"ab\u2026ij")},
        {"only the ellipsis", UString(L"abcdef"), 1, UString(L"\u2026")},
        {"not even the ellipsis", UString(L"abcdef"), 0, UString(L"\u2026")},
        {"a pair at the start's end is left out", UString(pair), 5, UString(L"ab\u2026de")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UString shown = elideInTheMiddle(c.text, c.width, unitWidths);
        EXPECT_EQ(shown.utf8_str(), c.shown.utf8_str());
    }
}

TEST(ButtonTest, RunsItsActionOnAReleaseInsideWhileEnabled)
{
    auto button = std::make_shared<Button>();
    button->SetDimensions(100, 30);
    int runs = 0;
    button->action = [&] { ++runs; };
    EXPECT_TRUE(button->DoClick({10, 10}, 0, false));
    // The width is 100, so a release at x 150 falls outside the button. The release is still
    // handled (true) but the action does not run.
    EXPECT_TRUE(button->DoMouseUp({150, 10}, 0));
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(button->DoMouseUp({10, 10}, 0));
    EXPECT_EQ(runs, 1);

    button->Enable(false);
    // A disabled button handles no press, drag or release.
    EXPECT_FALSE(button->DoClick({10, 10}, 0, false));
    EXPECT_FALSE(button->DoTrack({10, 10}, 0));
    EXPECT_FALSE(button->DoMouseUp({10, 10}, 0));
    EXPECT_EQ(runs, 1);

    button->Enable(true);
    button->action = nullptr;
    // An empty action is called anyway, and std::function throws bad_function_call.
    EXPECT_THROW(button->DoMouseUp({10, 10}, 0), std::bad_function_call);
}

} // namespace
