/*
 * Checks menus popped up under the mouse. It uses a bare native menu, which answers the chosen
 * item number, and a dynamic menu, which announces the choice to its listener. Each popup is
 * driven by a ClickHost click, because showing is possible only while a mouse-down is handled. The
 * user's answer is queued through AppKitTesting before the click, and the tracked popups show
 * where the menu appeared, over which view, and with which titles. The tests also check that the
 * gopher and the menu's successor are put back after the popup ends.
 */
#include "ClickHost.h"
#include "MenuTestSupport.h"

#include "UI/DynamicMenu.h"
#include "UI/OSMenuHandle.h"

#include <AppKitTesting/Menus.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using MenuTests::ClickHost;
using MenuTests::RecordingHandler;
using MenuTests::text;
using Pellix::CommandSpecifier;
using Pellix::DynamicMenu;
using Pellix::OSMenuHandle;

class NativeMenuPopUpTest : public MenuTests::MenuFixture
{};

TEST_F(NativeMenuPopUpTest, OutsideAMouseDownNothingShowsAndZeroIsAnswered)
{
    // No mouse-down is being handled here, so the popup cannot show.
    OSMenuHandle menu = OSMenuHandle::CreateNewStandaloneMenu(400, OSMenuHandle::Type());
    menu.AppendItem(text("a"));
    // The request answers 0 and leaves no tracked popup.
    EXPECT_EQ(menu.PopUpMenuSelect({10, 10}, 1), 0);
    EXPECT_TRUE(AppKitTesting::popUpsTracked().empty());
}

TEST_F(NativeMenuPopUpTest, TheChosenItemIsAnsweredAfterItsCommandRanAndADismissalAnswersTheDefault)
{
    struct Row
    {
        std::optional<long> choice;
        short answer;
        size_t commandsHandled;
    };
    // Choosing native index 1 is expected to answer item 2, with its command already handled
    // before the answer. A dismissal answers the default item 3 and handles nothing.
    for (const Row& row : {Row{1, 2, 1}, Row{std::nullopt, 3, 0}}) {
        SCOPED_TRACE(row.answer);
        RecordingHandler gopher;
        // Each row installs its own gopher, which receives the command 500 given to every item.
        ASSERT_TRUE(Pellix::ChainOfCommand::Instance().SetGopher(&gopher));
        OSMenuHandle menu = OSMenuHandle::CreateNewStandaloneMenu(401, OSMenuHandle::Type());
        for (const char* item : {"a", "b", "c"}) {
            menu.SetMenuItemCommandID(menu.AppendItem(text(item)), 500);
        }
        ClickHost host;
        short answer = -1;
        size_t handledWhenAnswered = 0;
        host.onClick([&] {
            // The number of handled commands is read right after the answer, which shows whether
            // the command ran before PopUpMenuSelect returned.
            answer = menu.PopUpMenuSelect({25, 40}, 3);
            handledWhenAnswered = gopher.fHandled.size();
        });
        // The answer must be queued before the click, since the popup runs during the click
        // itself.
        MenuTests::queueAnswer(row.choice);
        host.click({60, 70});
        EXPECT_EQ(answer, row.answer);
        EXPECT_EQ(handledWhenAnswered, row.commandsHandled);

        const auto tracked = AppKitTesting::popUpsTracked();
        // The expected count is 1 for the first row and 2 for the second. Only the last tracked
        // popup is inspected.
        ASSERT_EQ(tracked.size(), row.choice ? 1u : 2u);
        EXPECT_EQ(tracked.back().fEventType, NS::EventTypeLeftMouseDown);
        // The point 25,40 is expected to give a one-point rectangle at 36,40 in the host's view.
        EXPECT_EQ(tracked.back().fRect, NS::MakeRect(36, 40, 1, 1));
        EXPECT_EQ(tracked.back().fView, host.hostView());
        EXPECT_EQ(tracked.back().fItemTitles, (std::vector<std::string>{"a", "b", "c"}));
        // The menu's items keep the check marks their owner gave them.
        EXPECT_EQ(menu.GetNSMenu()->itemAtIndex(1)->state(), 0);
    }
}

// Three items a, b, c with the values 10, 20, 30, the second current.
class DynamicMenuPopupTest : public MenuTests::MenuFixture
{
protected:
    // Makes a-b-c with item 2 current and this fixture's listener attached. Every click pops the
    // menu at 15,25.
    void SetUp() override
    {
        MenuFixture::SetUp();
        fMenu = MenuTests::makeABCMenu();
        fMenu->SetCurrentItem(2);
        fMenu->AddMenuItemSelectedListener(&fListener);
        fHost = std::make_unique<ClickHost>();
        fHost->onClick([this] { fMenu->PopupSelect(15, 25); });
    }
    // The host goes first, then the menu, so the base TearDown sees the menu list empty.
    void TearDown() override
    {
        fHost.reset();
        fMenu.reset();
        MenuFixture::TearDown();
    }

    // Records the item and the value of each choice, then runs fOnSelection, which does nothing by
    // default.
    class Listener : public Pellix::MenuItemSelectedListener
    {
    public:
        void ItemSelected(DynamicMenu*, unsigned short item, unsigned int value) override
        {
            fSelected.emplace_back(item, value);
            fOnSelection();
        }
        std::vector<std::pair<unsigned short, unsigned int>> fSelected;
        std::function<void()> fOnSelection = [] {};
    };

    std::unique_ptr<DynamicMenu> fMenu;
    Listener fListener;
    std::unique_ptr<ClickHost> fHost;
};

TEST_F(DynamicMenuPopupTest, TheChosenItemReachesOnlyThisMenuAndTheChainIsPutBack)
{
    RecordingHandler successor;
    RecordingHandler gopher;
    ASSERT_TRUE(Pellix::ChainOfCommand::Instance().SetGopher(&gopher));
    fMenu->SetSuccessor(&successor);

    // Native index 2 is item 3, which has the value 30.
    AppKitTesting::choosePopUpItem(2);
    fHost->click({50, 50});
    EXPECT_EQ(fListener.fSelected, (std::vector<std::pair<unsigned short, unsigned int>>{{3, 30}}));
    EXPECT_EQ(fMenu->GetCurrentItem(), 3);
    // The menu handles its own command: neither the gopher nor the successor is offered it.
    EXPECT_TRUE(gopher.fHandled.empty());
    EXPECT_TRUE(successor.fHandled.empty());
    EXPECT_EQ(Pellix::ChainOfCommand::Instance().GetGopher(), &gopher);
    EXPECT_EQ(fMenu->GetSuccessor(), &successor);

    const auto tracked = AppKitTesting::popUpsTracked();
    ASSERT_EQ(tracked.size(), 1u);
    // PopupSelect(15, 25) is expected to show the menu at 26,25.
    EXPECT_EQ(tracked[0].fRect, NS::MakeRect(26, 25, 1, 1));
}

TEST_F(DynamicMenuPopupTest, ADismissalChangesNothing)
{
    AppKitTesting::dismissPopUp();
    fHost->click({50, 50});
    EXPECT_TRUE(fListener.fSelected.empty());
    EXPECT_EQ(fMenu->GetCurrentItem(), 2);
    // No gopher was set in this fixture, and after the popup there is still none.
    EXPECT_EQ(Pellix::ChainOfCommand::Instance().GetGopher(), nullptr);
    EXPECT_EQ(AppKitTesting::popUpsTracked().size(), 1u);
}

TEST_F(DynamicMenuPopupTest, AGopherDestroyedWhileTheMenuShowsIsSucceededByItsSuccessor)
{
    RecordingHandler heir;
    // Both handlers have heir as their successor, so heir is what replaces them once they are
    // destroyed.
    auto gopher = std::make_unique<RecordingHandler>(&heir);
    auto successor = std::make_unique<RecordingHandler>(&heir);
    ASSERT_TRUE(Pellix::ChainOfCommand::Instance().SetGopher(gopher.get()));
    fMenu->SetSuccessor(successor.get());
    // Destroys the gopher and the menu's successor while the choice is being announced, that is,
    // while the menu still holds the chain.
    fListener.fOnSelection = [&] {
        gopher.reset();
        successor.reset();
    };

    AppKitTesting::choosePopUpItem(0);
    fHost->click({50, 50});
    EXPECT_EQ(fListener.fSelected.size(), 1u);
    EXPECT_EQ(Pellix::ChainOfCommand::Instance().GetGopher(), &heir);
    EXPECT_EQ(fMenu->GetSuccessor(), &heir);
    // The default RecordingHandler takes every command, so heir handles this one, which shows it
    // is the live gopher.
    EXPECT_TRUE(Pellix::ChainOfCommand::Instance().DispatchCommand(CommandSpecifier(1, 5)));
    EXPECT_EQ(heir.fHandled.size(), 1u);
}

} // namespace
