/*
 * Checks the dynamic menu: its items and their values and commands, how check marks follow the
 * popup or command mode, how a chosen command reaches the menu's listeners through the chain of
 * command, and how command IDs from the shared pool and menu IDs are taken and given back. Tests
 * whose expected IDs depend on what the process has already handed out run through
 * RunInChildProcess, so earlier tests cannot shift them. The popup cases run inside a ClickHost
 * click, because the menu shows only while a mouse-down is handled. Every fixture destroys its
 * menus before MenuFixture::TearDown, which expects the process-wide menu list to be empty again.
 */
#include "ClickHost.h"
#include "MenuTestSupport.h"

#include "../ChildProcess.h"

#include "Basics/VorkError.h"
#include "UI/DynamicMenu.h"

#include <AppKit/NSMenu.h>
#include <AppKitTesting/Menus.h>
#include <Foundation/NSString.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using MenuTests::RecordingHandler;
using MenuTests::text;
using MenuTests::utf8;
using Pellix::CommandSpecifier;
using Pellix::DynamicMenu;
using Pellix::OSMenuHandle;

// Item numbers are 1-based; the menu's unsigned command for that item is wrapped so it can be
// given to CanHandle, HandleCommand or DispatchCommand.
CommandSpecifier commandOf(const DynamicMenu& menu, unsigned short item)
{
    return CommandSpecifier(menu.GetItemCommand(item));
}

// Reads the native state of every NS item in menu order, separators and submenu holders included,
// so each vector has one entry per native item.
std::vector<long> checkMarks(const DynamicMenu& menu)
{
    std::vector<long> states;
    for (const NS::MenuItem* item : menu.GetMenu().GetNSMenu()->items()) {
        states.push_back(item->state());
    }
    return states;
}

using Selection = std::tuple<DynamicMenu*, unsigned short, unsigned int>;

// Records each announced choice and then runs fOnSelection, which does nothing by default, so a
// test sets only the hooks it needs.
class SelectionRecorder : public Pellix::MenuItemSelectedListener
{
public:
    void ItemSelected(DynamicMenu* menu, unsigned short item, unsigned int value) override
    {
        fSelections.emplace_back(menu, item, value);
        fOnSelection();
    }

    std::vector<Selection> fSelections;
    std::function<void()> fOnSelection = [] {};
};

// Three items a, b, c with the values 10, 20, 30.
class DynamicMenuTest : public MenuTests::MenuFixture
{
protected:
    // The base SetUp runs first, so its check for an empty menu list happens before this fixture
    // registers its own menu.
    void SetUp() override
    {
        MenuFixture::SetUp();
        fMenu = MenuTests::makeABCMenu();
    }
    // fMenu is reset before the base TearDown because that step expects the menu list to be empty,
    // and the menu leaves the list only when it is destroyed.
    void TearDown() override
    {
        fMenu.reset();
        MenuFixture::TearDown();
    }

    std::unique_ptr<DynamicMenu> fMenu;
};

// For the cases that run in a process of their own, which makes its own menus.
class DynamicMenuProcessTest : public MenuTests::MenuFixture
{};

// Command IDs come from a pool shared by the whole process, so the expected values hold only in a
// fresh child process.
TEST_F(DynamicMenuProcessTest, TheFirstItemsOfAProcessTakeTheHighestIDsAndClearGivesThemBack)
{
    RunInChildProcess([] {
        DynamicMenu menu;
        menu.AppendItem(text("first"), 1);
        menu.AppendItem(text("second"), 2);
        // The test expects the first two appends to take 10095 and then 10094, so IDs are handed
        // out counting down.
        const bool first = menu.GetItemCommand(1) == 10095 && menu.GetItemCommand(2) == 10094;
        menu.Clear();
        const bool cleared = menu.GetNumItems() == 0;
        menu.AppendItem(text("again"), 3);
        // Clear returns both IDs to the pool, so the next append is expected to get 10095 again.
        const bool reused = menu.GetItemCommand(1) == 10095;
        // The three results go to stderr so that a failure in the child can be diagnosed from the
        // parent's output.
        std::fprintf(stderr, "first %d cleared %d reused %d\n", first, cleared, reused);
        return first && cleared && reused;
    });
}

TEST_F(DynamicMenuTest, ItemsKeepTheirTextsAndValues)
{
    EXPECT_EQ(fMenu->GetNumItems(), 3);
    EXPECT_EQ(utf8(fMenu->GetItemStr(2)), "b");
    EXPECT_EQ(fMenu->GetItemValue(3), 30u);
    EXPECT_EQ(fMenu->GetItemByValue(20), 2);
    // A value that no item has answers item 0.
    EXPECT_EQ(fMenu->GetItemByValue(99), 0);
    EXPECT_NE(fMenu->GetItemCommand(1), fMenu->GetItemCommand(2));
    fMenu->SetMenuTitle(text("Title"));
    EXPECT_EQ(utf8(fMenu->GetMenu().GetMenuTitle()), "Title");
}

TEST_F(DynamicMenuTest, ASeparatorHasItsValueAndNoCommand)
{
    fMenu->AppendSeparator();
    // AppendSeparator gives the separator this fixed value and command 0, and GetItemByValue can
    // still find it as item 4.
    EXPECT_EQ(fMenu->GetItemValue(4), 0xDEADF00Du);
    EXPECT_EQ(fMenu->GetItemCommand(4), 0u);
    EXPECT_EQ(fMenu->GetItemByValue(0xDEADF00D), 4);
    // Native indices are 0-based, so index 3 is item 4.
    EXPECT_TRUE(fMenu->GetMenu().GetNSMenu()->itemAtIndex(3)->isSeparatorItem());
}

TEST_F(DynamicMenuTest, CheckMarksFollowTheMode)
{
    // One case per row: a fresh menu in the row's mode, one change, and then the expected native
    // states and current item.
    struct Row
    {
        const char* what;
        DynamicMenu::Mode mode;
        std::function<void(DynamicMenu&)> change;
        std::vector<long> checks;
        unsigned short current;
    };
    // In popup mode the current item is the one that carries the check mark, and SetItemCheckMark
    // has no visible effect. In command mode the reverse holds: setting a current item leaves it
    // at 0 with no marks, while explicit check marks show.
    const std::vector<Row> rows{
        {"current item, popup",
         DynamicMenu::kPopupMode,
         [](DynamicMenu& m) { m.SetCurrentItem(2); },
         {0, 1, 0},
         2},
        {"current item, command",
         DynamicMenu::kCommandMode,
         [](DynamicMenu& m) { m.SetCurrentItem(2); },
         {0, 0, 0},
         0},
        {"item 0, popup", DynamicMenu::kPopupMode, [](DynamicMenu& m) { m.SetCurrentItem(0); }, {0, 0, 0}, 0},
        {"by value, popup",
         DynamicMenu::kPopupMode,
         [](DynamicMenu& m) { m.SetCurrentItemByValue(30); },
         {0, 0, 1},
         3},
        {"absent value, popup",
         DynamicMenu::kPopupMode,
         [](DynamicMenu& m) { m.SetCurrentItemByValue(99); },
         {0, 0, 0},
         0},
        {"by value, command",
         DynamicMenu::kCommandMode,
         [](DynamicMenu& m) { m.SetCurrentItemByValue(30); },
         {0, 0, 0},
         0},
        {"check mark, popup",
         DynamicMenu::kPopupMode,
         [](DynamicMenu& m) { m.SetItemCheckMark(3, true); },
         {0, 0, 0},
         0},
        {"check mark, command",
         DynamicMenu::kCommandMode,
         [](DynamicMenu& m) { m.SetItemCheckMark(3, true); },
         {0, 0, 1},
         0},
        {"check mark by value, popup",
         DynamicMenu::kPopupMode,
         [](DynamicMenu& m) { m.SetItemCheckMarkByValue(20, true); },
         {0, 0, 0},
         0},
        {"check mark by value, command",
         DynamicMenu::kCommandMode,
         [](DynamicMenu& m) { m.SetItemCheckMarkByValue(20, true); },
         {0, 1, 0},
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets a new menu so that no mark or current item carries over from the row
        // before.
        const auto menu = MenuTests::makeABCMenu();
        menu->SetMode(row.mode);
        row.change(*menu);
        EXPECT_EQ(checkMarks(*menu), row.checks);
        EXPECT_EQ(menu->GetCurrentItem(), row.current);
    }
}

TEST_F(DynamicMenuTest, ChangingTheModeKeepsTheCurrentItemAndItsCheckMark)
{
    // In popup mode this marks item 3; switching to command mode keeps both the item and its mark.
    fMenu->SetCurrentItem(3);
    fMenu->SetMode(DynamicMenu::kCommandMode);
    EXPECT_EQ(fMenu->GetCurrentItem(), 3);
    EXPECT_EQ(checkMarks(*fMenu), (std::vector<long>{0, 0, 1}));
    // In command mode the current item's text reads empty even though the current item is still 3;
    // back in popup mode it reads "c".
    EXPECT_EQ(utf8(fMenu->GetCurrentItemStr()), "");
    fMenu->SetMode(DynamicMenu::kPopupMode);
    EXPECT_EQ(utf8(fMenu->GetCurrentItemStr()), "c");
}

TEST_F(DynamicMenuTest, TheCurrentItemsTextIsEmptyAfterClear)
{
    fMenu->SetCurrentItem(2);
    EXPECT_EQ(utf8(fMenu->GetCurrentItemStr()), "b");
    fMenu->Clear();
    // Clear sets the current item back to 0, so its text is empty too.
    EXPECT_EQ(fMenu->GetCurrentItem(), 0);
    EXPECT_EQ(utf8(fMenu->GetCurrentItemStr()), "");
}

TEST_F(DynamicMenuTest, KeyEquivalentsAreTheOwnersInCommandModeOnly)
{
    // In popup mode the key equivalent is not applied at all.
    fMenu->SetItemCommandKey(1, 0, 'K');
    EXPECT_EQ(NS::UTF8String(fMenu->GetMenu().GetNSMenu()->itemAtIndex(0)->keyEquivalent()), "");
    fMenu->SetMode(DynamicMenu::kCommandMode);
    // In command mode it is applied, and the native item stores 'K' lower-cased as "k".
    fMenu->SetItemCommandKey(1, 0, 'K');
    EXPECT_EQ(NS::UTF8String(fMenu->GetMenu().GetNSMenu()->itemAtIndex(0)->keyEquivalent()), "k");
}

TEST_F(DynamicMenuTest, AChosenItemBecomesCurrentAndReachesEveryListenerInOrder)
{
    SelectionRecorder first;
    SelectionRecorder second;
    // Listeners are called in the order they were added; the order vector checks this.
    fMenu->AddMenuItemSelectedListener(&first);
    fMenu->AddMenuItemSelectedListener(&second);
    std::vector<SelectionRecorder*> order;
    first.fOnSelection = [&] { order.push_back(&first); };
    second.fOnSelection = [&] { order.push_back(&second); };
    // Making the menu the gopher is what lets DispatchCommand reach its HandleCommand.
    ASSERT_TRUE(Pellix::ChainOfCommand::Instance().SetGopher(fMenu.get()));

    EXPECT_TRUE(Pellix::ChainOfCommand::Instance().DispatchCommand(commandOf(*fMenu, 2)));
    EXPECT_EQ(first.fSelections, (std::vector<Selection>{{fMenu.get(), 2, 20}}));
    EXPECT_EQ(second.fSelections, first.fSelections);
    EXPECT_EQ(order, (std::vector<SelectionRecorder*>{&first, &second}));
    EXPECT_EQ(fMenu->GetCurrentItem(), 2);
    // In popup mode the chosen item becomes current, and its check mark follows.
    EXPECT_EQ(checkMarks(*fMenu), (std::vector<long>{0, 1, 0}));

    fMenu->RemoveMenuItemSelectedListener(&first);
    fMenu->SetMode(DynamicMenu::kCommandMode);
    // After removal only the second listener hears about item 3, which has the value 30.
    EXPECT_TRUE(Pellix::ChainOfCommand::Instance().DispatchCommand(commandOf(*fMenu, 3)));
    EXPECT_EQ(first.fSelections.size(), 1u);
    EXPECT_EQ(second.fSelections.back(), (Selection{fMenu.get(), 3, 30}));
    // In command mode a choice is announced but does not change the current item or the marks.
    EXPECT_EQ(fMenu->GetCurrentItem(), 2);
    EXPECT_EQ(checkMarks(*fMenu), (std::vector<long>{0, 1, 0}));
}

// A listener may remove another and delete it while the choice is announced: the removed one is
// not told (a deleted one would be called through a dangling pointer).
TEST_F(DynamicMenuTest, AListenerRemovedByAnEarlierOneIsNotTold)
{
    // The remover is added first, so it runs first and takes the other listener out before its
    // turn comes.
    SelectionRecorder remover;
    SelectionRecorder removed;
    fMenu->AddMenuItemSelectedListener(&remover);
    fMenu->AddMenuItemSelectedListener(&removed);
    bool gone = false;
    int toldOnceGone = 0;
    remover.fOnSelection = [&] {
        fMenu->RemoveMenuItemSelectedListener(&removed);
        gone = true;
    };
    // Counts only the calls that happen after the removal; any such call would make the count
    // nonzero.
    removed.fOnSelection = [&] { toldOnceGone += gone ? 1 : 0; };
    ASSERT_TRUE(Pellix::ChainOfCommand::Instance().SetGopher(fMenu.get()));
    EXPECT_TRUE(Pellix::ChainOfCommand::Instance().DispatchCommand(commandOf(*fMenu, 1)));
    EXPECT_EQ(remover.fSelections.size(), 1u);
    EXPECT_EQ(toldOnceGone, 0);
}

TEST_F(DynamicMenuTest, ADisabledItemIsNotHandledAndUnknownCommandsAreLeft)
{
    // Disabling by value 20 disables item 2.
    fMenu->EnableItemByValue(20, false);
    EXPECT_FALSE(fMenu->CanHandle(commandOf(*fMenu, 2)));
    EXPECT_TRUE(fMenu->CanHandle(commandOf(*fMenu, 1)));
    fMenu->EnableItem(2, true);
    EXPECT_TRUE(fMenu->CanHandle(commandOf(*fMenu, 2)));
    // CommandSpecifier(1, 5) is no command of this menu, so it is neither accepted nor handled.
    EXPECT_FALSE(fMenu->CanHandle(CommandSpecifier(1, 5)));
    EXPECT_FALSE(fMenu->HandleCommand(CommandSpecifier(1, 5)));
}

TEST_F(DynamicMenuTest, ASubmenusCommandIsHandledThroughItsParent)
{
    DynamicMenu sub;
    sub.AppendItem(text("inner"), 77);
    SelectionRecorder listener;
    sub.AddMenuItemSelectedListener(&listener);
    fMenu->AppendSubMenu(text("More"), &sub);
    // The submenu hangs from item 4, which is native index 3.
    NS::MenuItem* holder = fMenu->GetMenu().GetNSMenu()->itemAtIndex(3);
    EXPECT_EQ(holder->submenu(), sub.GetMenu().GetNSMenu());
    // A submenu holder has no command of its own.
    EXPECT_EQ(fMenu->GetItemCommand(4), 0u);

    // The parent accepts and handles the submenu's command by passing it on. Only the submenu
    // records the choice and moves its current item; the parent's current item stays 0.
    EXPECT_TRUE(fMenu->CanHandle(commandOf(sub, 1)));
    EXPECT_TRUE(fMenu->HandleCommand(commandOf(sub, 1)));
    EXPECT_EQ(listener.fSelections, (std::vector<Selection>{{&sub, 1, 77}}));
    EXPECT_EQ(sub.GetCurrentItem(), 1);
    EXPECT_EQ(fMenu->GetCurrentItem(), 0);

    // Disabling the inner item makes the parent refuse too. After Clear the submenu is no longer
    // attached, so its command is not handled.
    sub.EnableItem(1, false);
    EXPECT_FALSE(fMenu->CanHandle(commandOf(sub, 1)));
    fMenu->Clear();
    EXPECT_FALSE(fMenu->HandleCommand(commandOf(sub, 1)));
}

TEST_F(DynamicMenuTest, ADisabledItemHidesASubmenusEnabledItemWithTheSameCommand)
{
    DynamicMenu sub;
    sub.AppendItem(text("inner"), 77);
    const unsigned int ownCommand = sub.GetItemCommand(1);
    // Gives the inner item the same command as the parent's item 1, so both menus answer for one
    // command.
    sub.GetMenu().SetMenuItemCommandID(1, fMenu->GetItemCommand(1));
    fMenu->AppendSubMenu(text("More"), &sub);
    fMenu->EnableItem(1, false);
    // With its own item disabled the parent refuses, even though the submenu on its own would
    // accept the command.
    EXPECT_FALSE(fMenu->CanHandle(commandOf(*fMenu, 1)));
    EXPECT_TRUE(sub.CanHandle(commandOf(*fMenu, 1)));
    // Each menu gives its own command back to the pool.
    sub.GetMenu().SetMenuItemCommandID(1, ownCommand);
}

TEST_F(DynamicMenuTest, AMenuIsRegisteredUntilItIsDestroyedAndThenGivesItsIDsBack)
{
    auto menu = std::make_unique<DynamicMenu>();
    menu->AppendItem(text("x"), 1);
    menu->AppendItem(text("y"), 2);
    const unsigned int firstCommand = menu->GetItemCommand(1);
    const short menuID = menu->GetMenu().GetMenuID();
    // The handle keeps the native menu alive after the DynamicMenu is destroyed, so its items can
    // still be counted.
    const OSMenuHandle native = menu->GetMenu();
    OSMenuHandle found;
    EXPECT_TRUE(OSMenuHandle::FindInMenuList(menuID, found));
    EXPECT_EQ(found, native);
    // The menu is in the menu list but hangs under no menu, which means it is not in the menu bar.
    EXPECT_EQ(native.GetNSMenu()->supermenu(), nullptr);
    EXPECT_NE(std::find(DynamicMenu::sMenuList.begin(), DynamicMenu::sMenuList.end(), menu.get()),
              DynamicMenu::sMenuList.end());

    DynamicMenu* const destroyed = menu.get();
    menu.reset();
    EXPECT_FALSE(OSMenuHandle::FindInMenuList(menuID, found));
    EXPECT_EQ(std::find(DynamicMenu::sMenuList.begin(), DynamicMenu::sMenuList.end(), destroyed),
              DynamicMenu::sMenuList.end());
    // Destruction empties the native menu.
    EXPECT_EQ(native.NumMenuItems(), 0);
    // The first command that was freed is handed out next. It is released again at once so the
    // pool stays balanced.
    const unsigned int reused = DynamicMenu::sCmdIDPool.GetNextID();
    DynamicMenu::sCmdIDPool.ReleaseID(reused);
    EXPECT_EQ(reused, firstCommand);
}

TEST_F(DynamicMenuProcessTest, WhenThePoolIsEmptyAppendingFailsAndLeavesTheMenu)
{
    RunInChildProcess([] {
        DynamicMenu menu;
        menu.AppendItem(text("kept"), 1);
        std::vector<unsigned int> taken;
        // Together with the command of "kept", this takes 4096 IDs, after which the test expects
        // the next append to throw.
        for (int i = 1; i < 4096; ++i) {
            taken.push_back(DynamicMenu::sCmdIDPool.GetNextID());
        }
        bool failed = false;
        try {
            menu.AppendItem(text("refused"), 2);
        } catch (const Pellix::VorkError& error) {
            // Only a VorkError with the code -108 counts as the expected failure.
            failed = error.GetErrorCode() == -108;
        }
        // The failed append must leave the menu as it was: one item with its text.
        const bool unchanged = menu.GetNumItems() == 1 && utf8(menu.GetItemStr(1)) == "kept";
        DynamicMenu::sCmdIDPool.ReleaseID(taken.back());
        // Freeing one ID is enough for the append to succeed as item 2 and take exactly that ID.
        const bool appended =
            menu.AppendItem(text("taken"), 3) == 2 && menu.GetItemCommand(2) == taken.back();
        std::fprintf(stderr, "failed %d unchanged %d appended %d\n", failed, unchanged, appended);
        return failed && unchanged && appended;
    });
}

// The 16-bit counter of menu IDs wraps after every ID was handed out once; a live menu keeps its ID,
// and destroying it leaves the other menus in the menu list.
TEST_F(DynamicMenuProcessTest, AfterTheIDsWrapANewMenuSkipsTheIDOfALiveOne)
{
    RunInChildProcess([] {
        auto kept = std::make_unique<DynamicMenu>();
        const short keptID = kept->GetMenu().GetMenuID();
        // The ID handed out just before the kept one, with 1 following 0x7FFE. For example, a kept
        // ID of 500 gives 499, and a kept ID of 1 gives 0x7FFE.
        const short lastBeforeKept = keptID == 1 ? 0x7FFE : short(keptID - 1);
        // Every other ID passes once, in menus made and destroyed.
        bool wrapped = false;
        // Each menu is destroyed at the end of its iteration. The loop stops once the ID just
        // before the kept one has been handed out, and it runs at most 0x7FFF times.
        for (int made = 0; made < 0x7FFF && !wrapped; ++made) {
            DynamicMenu passing;
            wrapped = passing.GetMenu().GetMenuID() == lastBeforeKept;
        }
        // The counter now points at the kept menu's ID, which is still in use, so this menu must
        // get another one.
        DynamicMenu later;
        const short laterID = later.GetMenu().GetMenuID();
        // Destroying the kept menu must leave the later one findable in the menu list.
        kept.reset();
        OSMenuHandle found;
        const bool listed = OSMenuHandle::FindInMenuList(laterID, found) && found == later.GetMenu();
        std::fprintf(stderr, "wrapped %d kept %d later %d listed %d\n", wrapped, keptID, laterID, listed);
        return wrapped && laterID != keptID && listed;
    });
}

TEST_F(DynamicMenuTest, AGopherThatRefusesToGiveWayLeavesTheChainAndShowsNothing)
{
    RecordingHandler successor;
    RecordingHandler gopher;
    // StopBeingGopher now answers false, so the gopher cannot be replaced while the menu pops up.
    gopher.fGivesWay = false;
    ASSERT_TRUE(Pellix::ChainOfCommand::Instance().SetGopher(&gopher));
    fMenu->SetSuccessor(&successor);
    // Menus pop up only while a mouse-down is handled.
    MenuTests::ClickHost host;
    // The click's pane calls PopupSelect while the mouse-down is being handled.
    host.onClick([&] { fMenu->PopupSelect(10, 20); });
    host.click({50, 50});
    // The refused hand-over leaves the gopher, the menu's successor, and the tracked popups all
    // unchanged.
    EXPECT_EQ(Pellix::ChainOfCommand::Instance().GetGopher(), &gopher);
    EXPECT_EQ(fMenu->GetSuccessor(), &successor);
    EXPECT_TRUE(AppKitTesting::popUpsTracked().empty());
    // The same click shows the menu once the gopher gives way.
    gopher.fGivesWay = true;
    // Queues a dismissal as the answer to the popup that this second click shows.
    AppKitTesting::dismissPopUp();
    host.click({50, 50});
    EXPECT_EQ(AppKitTesting::popUpsTracked().size(), 1u);
    // Once the popup ends, the original gopher is back in place.
    EXPECT_EQ(Pellix::ChainOfCommand::Instance().GetGopher(), &gopher);
}

// Fails on becoming the gopher, after the chain made it one.
class ThrowingMenu : public DynamicMenu
{
public:
    // Throws from the override of BecomeGopher, so the failure happens only after the chain has
    // started the hand-over.
    void BecomeGopher() override { throw std::runtime_error("no"); }
};

TEST_F(DynamicMenuTest, AnExceptionStillRestoresTheGopherAndTheSuccessor)
{
    RecordingHandler successor;
    RecordingHandler gopher;
    ASSERT_TRUE(Pellix::ChainOfCommand::Instance().SetGopher(&gopher));
    ThrowingMenu menu;
    menu.SetSuccessor(&successor);
    // Inside a mouse-down, where a menu that went on would pop up.
    MenuTests::ClickHost host;
    bool threw = false;
    // The exception is caught inside the click handler, so it does not propagate through the event
    // routing.
    host.onClick([&] {
        try {
            menu.PopupSelect(10, 20);
        } catch (const std::runtime_error&) {
            threw = true;
        }
    });
    host.click({50, 50});
    EXPECT_TRUE(threw);
    // Although PopupSelect threw, the gopher and the successor are back as before and nothing
    // popped up.
    EXPECT_EQ(Pellix::ChainOfCommand::Instance().GetGopher(), &gopher);
    EXPECT_EQ(menu.GetSuccessor(), &successor);
    EXPECT_TRUE(AppKitTesting::popUpsTracked().empty());
}

} // namespace
