/*
 * Drives a popup menu pane through a click host and the AppKit testing model's scripted popups. A
 * click inside the pane pops up its menu, and the scripted answer sets the selected item. That
 * answer is either a zero-based index or none, which dismisses the popup, while the selected item
 * counts from one. A change goes first to the pane's own selectionDidChange and then to each
 * registered listener, and all of them append to one shared list so their order can be checked.
 */
#include "ClickHost.h"
#include "MenuTestSupport.h"

#include "UI/OSMenuHandle.h"
#include "UI/PopupMenuPane.h"

#include <AppKitTesting/Menus.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using MenuTests::ClickHost;
using Pellix::OSMenuHandle;
using Pellix::PopupMenuPane;
using Pellix::PopupMenuPaneListener;

// Records, in one list shared with the listeners, each change it is told of.
class RecordingPopupPane : public PopupMenuPane
{
public:
    // Holds a reference, not a copy: the fixture declares fEvents before fPane, so the list is
    // built first and destroyed after the fPane member.
    explicit RecordingPopupPane(std::vector<std::string>& events) : fEvents(events) {}
    void selectionDidChange(short newItem) override { fEvents.push_back("pane " + std::to_string(newItem)); }

private:
    std::vector<std::string>& fEvents;
};

class Listener : public PopupMenuPaneListener
{
public:
    Listener(std::string name, std::vector<std::string>& events, bool throws = false)
        : fName(std::move(name)), fEvents(events), fThrows(throws)
    {}

    // Records before throwing, so a throwing listener still leaves its entry, pane and menu for
    // the test to compare.
    void popupSelectionChanged(std::shared_ptr<PopupMenuPane> pane, OSMenuHandle menu, short item) override
    {
        fEvents.push_back(fName + " " + std::to_string(item));
        fPanes.push_back(pane);
        fMenus.push_back(menu);
        if (fThrows) {
            throw std::runtime_error("listener failed");
        }
    }

    std::vector<std::shared_ptr<PopupMenuPane>> fPanes;
    std::vector<OSMenuHandle> fMenus;

private:
    std::string fName;
    std::vector<std::string>& fEvents;
    bool fThrows;
};

// Registers through the Provider<PopupMenuPaneListener> base named in full and passes only an
// address, so each test keeps its listener alive as a local while it clicks.
void listen(PopupMenuPane& pane, Listener& listener)
{
    pane.vork::Provider<PopupMenuPaneListener>::AddDependentImpl(&listener);
}

// A popup pane at (40, 30), 80 x 20, on a menu of three items.
class PopupMenuPaneTest : public MenuTests::MenuFixture
{
protected:
    // The pane covers x 40..120 and y 30..50, so the click at (50, 35) in clickPane lands on it.
    PopupMenuPaneTest()
    {
        for (const char* item : {"a", "b", "c"}) {
            fMenu.AppendItem(UString(item, UString::kUTF8));
        }
        fPane->setMenu(fMenu);
        fHost.add(fPane, {{40, 30}, 80, 20});
    }

    void clickPane() { fHost.click({50, 35}); }

    OSMenuHandle fMenu = OSMenuHandle::CreateNewStandaloneMenu(600, OSMenuHandle::Type());
    std::vector<std::string> fEvents;
    std::shared_ptr<RecordingPopupPane> fPane = std::make_shared<RecordingPopupPane>(fEvents);
    ClickHost fHost;
};

TEST_F(PopupMenuPaneTest, AFreshPaneHasItemOneAndSharesItsMenu)
{
    EXPECT_EQ(fPane->getSelectedItem(), 1);
    EXPECT_EQ(fPane->getMenu(), fMenu);
    EXPECT_FALSE(fPane->doesDraw());
    EXPECT_EQ(PopupMenuPane().getMenu(), OSMenuHandle());
}

TEST_F(PopupMenuPaneTest, ChoosingTheSelectedItemOrDismissingNotifiesNobody)
{
    Listener listener("listener", fEvents);
    listen(*fPane, listener);
    // Answer 0 picks the first item, which is already selected; the empty answer dismisses. Each
    // still pops up, so two popups are tracked, yet no change is reported.
    for (const std::optional<long> answer : {std::optional<long>(0), std::optional<long>()}) {
        MenuTests::queueAnswer(answer);
        clickPane();
        EXPECT_EQ(fPane->getSelectedItem(), 1);
    }
    EXPECT_EQ(AppKitTesting::popUpsTracked().size(), 2u);
    EXPECT_TRUE(fEvents.empty());
}

TEST_F(PopupMenuPaneTest, AClickOutsideAMouseDownKeepsTheItem)
{
    Listener listener("listener", fEvents);
    listen(*fPane, listener);
    // With false as the last argument the click is reported as handled but pops nothing up.
    EXPECT_TRUE(fPane->DoClick({5, 5}, 0, false));
    EXPECT_EQ(fPane->getSelectedItem(), 1);
    EXPECT_TRUE(fEvents.empty());
    EXPECT_TRUE(AppKitTesting::popUpsTracked().empty());
}

TEST_F(PopupMenuPaneTest, EveryListenerHearsTheNewItemAfterThePaneAlsoWhenOneThrows)
{
    Listener first("first", fEvents, true);
    Listener second("second", fEvents);
    listen(*fPane, first);
    listen(*fPane, second);
    // Index 2 is item 3; the first listener throws, yet the second still hears the change after
    // the pane's own entry.
    AppKitTesting::choosePopUpItem(2);
    clickPane();
    EXPECT_EQ(fPane->getSelectedItem(), 3);
    EXPECT_EQ(fEvents, (std::vector<std::string>{"pane 3", "first 3", "second 3"}));
    for (const Listener* listener : {&first, &second}) {
        ASSERT_EQ(listener->fPanes.size(), 1u);
        EXPECT_EQ(listener->fPanes[0], fPane);
        EXPECT_EQ(listener->fMenus[0], fMenu);
    }

    // Setting the menu again keeps the chosen item; the menu pops up at the pane's corner.
    fPane->setMenu(fMenu);
    // Index 0 is item 1. "second 1" is heard only because setMenu left item 3 selected; had it
    // reset to 1, this choice would be no change.
    AppKitTesting::choosePopUpItem(0);
    clickPane();
    EXPECT_EQ(fEvents.back(), "second 1");
    EXPECT_EQ(AppKitTesting::popUpsTracked().back().fRect, NS::MakeRect(51, 30, 1, 1));
}

TEST_F(PopupMenuPaneTest, TheMenuPopsUpAtTheMinimumCornerAlsoForNegativeExtents)
{
    // Each frame covers x 40..120 and y 30..50 of the root pane.
    const std::vector<Pellix::Rect> frames{{{40, 30}, 80, 20}, {{120, 30}, -80, 20}, {{40, 50}, 80, -20}};
    for (const Pellix::Rect& frame : frames) {
        auto pane = std::make_shared<PopupMenuPane>();
        pane->setMenu(fMenu);
        fHost.add(pane, frame);
        bool handled = false;
        // The pane's DoClick runs inside the host's click callback. The host click at (300, 200)
        // lies outside every frame, so only this direct call pops up the menu, and the scripted
        // dismissal leaves the selection as it was.
        fHost.onClick([&] { handled = pane->DoClick({0, 0}, 0, false); });
        AppKitTesting::dismissPopUp();
        fHost.click({300, 200});
        EXPECT_TRUE(handled);
        // The same rectangle for all three frames shows that the position comes from the frame's
        // minimum corner, not from its origin and signed extents.
        EXPECT_EQ(AppKitTesting::popUpsTracked().back().fRect, NS::MakeRect(51, 30, 1, 1));
        fHost.view().getRootPane()->clearSubPanes();
    }
}

} // namespace
