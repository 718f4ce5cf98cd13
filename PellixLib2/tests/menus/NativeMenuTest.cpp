/*
 * Checks the native menu handle. It covers item numbering, insertion, titles, key equivalents,
 * modifier mapping, item state and refCons on the native items, and how a chosen item's tag
 * reaches the gopher. It also covers reference counting across copied handles, prototype and
 * singleton menus, hierarchical menu IDs, and the menu list together with its place in the
 * application's menu bar. Item numbers are 1-based throughout, and nativeItem turns them into
 * 0-based native indices. Tests that fill the process-wide ID space run in a child process, and
 * MenuBarTest installs its own main menu with tagged items.
 */
#include "MenuTestSupport.h"

#include "../ChildProcess.h"

#include "Basics/VorkError.h"
#include "UI/MenuTargetSingleton.h"
#include "UI/OSMenuHandle.h"
#include "UI/PellixMenu.h"
#include "UI/PellixMenuItemData.h"

#include <AppKit/NSMenu.h>
#include <Foundation/NSString.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using MenuTests::RecordingHandler;
using MenuTests::text;
using MenuTests::utf8;
using Pellix::CommandSpecifier;
using Pellix::OSMenuHandle;

// The native modifier bits that the ModifiersMapToTheCocoaFlagsAndBack rows expect.
constexpr unsigned long kCommandFlag = 1ul << 20;
constexpr unsigned long kShiftFlag = 1ul << 17;
constexpr unsigned long kOptionFlag = 1ul << 19;
constexpr unsigned long kControlFlag = 1ul << 18;
constexpr unsigned long kCapsLockFlag = 1ul << 16;

// Item numbers are 1-based, so item 1 is native index 0.
NS::MenuItem* nativeItem(const OSMenuHandle& menu, short item)
{
    return menu.GetNSMenu()->itemAtIndex(item - 1);
}

// Separators have empty titles, which the insertion test relies on to find them.
std::vector<std::string> titles(const NS::Menu* menu)
{
    std::vector<std::string> result;
    for (const NS::MenuItem* item : menu->items()) {
        result.push_back(NS::UTF8String(item->title()));
    }
    return result;
}

OSMenuHandle menuWithItems(short id, const std::vector<const char*>& items)
{
    OSMenuHandle menu = OSMenuHandle::CreateNewStandaloneMenu(id, OSMenuHandle::Type());
    for (const char* item : items) {
        menu.AppendItem(text(item));
    }
    return menu;
}

// The menus of the menu list, front to back, by ID.
std::vector<short> menuListIDs()
{
    std::vector<short> ids;
    for (const OSMenuHandle& menu : Pellix::GetMenuList()) {
        ids.push_back(menu.GetMenuID());
    }
    return ids;
}

class NativeMenuTest : public MenuTests::MenuFixture
{};

TEST_F(NativeMenuTest, AppendItemOnAnEmptyMenuAnswersOneAndSendsDoMenuToTheSharedTarget)
{
    // A new standalone menu has no items, and AppendItem answers the new item's 1-based number.
    OSMenuHandle menu = OSMenuHandle::CreateNewStandaloneMenu(200, OSMenuHandle::Type());
    EXPECT_EQ(menu.NumMenuItems(), 0);
    EXPECT_EQ(menu.AppendItem(text("First")), 1);
    EXPECT_EQ(menu.AppendItem(text("Second")), 2);
    NS::MenuItem* item = nativeItem(menu, 1);
    // Every item targets the shared singleton with DoMenu as its action and starts without a key
    // equivalent.
    EXPECT_EQ(item->target(), Pellix::MenuTargetSingleton::Instance());
    EXPECT_EQ(item->action(), &Pellix::MenuTargetSingleton::DoMenu);
    EXPECT_EQ(NS::UTF8String(item->keyEquivalent()), "");
    EXPECT_EQ(utf8(menu.GetMenuItemText(1)), "First");
}

TEST_F(NativeMenuTest, EveryTypeMakesTheSameKindOfMenu)
{
    // The default type, the dynamic type and an arbitrary type 99 are all expected to give the
    // same kind of menu.
    for (const auto type : {OSMenuHandle::Type(), OSMenuHandle::kDynamicMenuType, OSMenuHandle::Type(99)}) {
        const OSMenuHandle menu = OSMenuHandle::CreateNewStandaloneMenu(-300, type);
        ASSERT_NE(dynamic_cast<Pellix::PellixMenu*>(menu.GetNSMenu()), nullptr);
        // The negative ID -300 is kept as given, both by the handle and by the PellixMenu.
        EXPECT_EQ(menu.GetMenuID(), -300);
        EXPECT_EQ(static_cast<Pellix::PellixMenu*>(menu.GetNSMenu())->GetID(), -300);
        EXPECT_FALSE(menu.GetNSMenu()->autoenablesItems());
        EXPECT_EQ(utf8(menu.GetMenuTitle()), "");
        // The handle holds the only reference.
        EXPECT_EQ(menu.GetNSMenu()->retainCount(), 1u);
    }
}

TEST_F(NativeMenuTest, InsertingGoesAfterTheItemAtTheTopForNegativeAndAtTheEndPastTheLast)
{
    struct Row
    {
        short afterItem;
        std::vector<std::string> expected;
    };
    // An afterItem of 0 or below inserts at the top, k inserts after item k, and a number past the
    // last item appends.
    const std::vector<Row> rows{
        {-3, {"new", "a", "b"}}, {0, {"new", "a", "b"}},  {1, {"a", "new", "b"}},
        {2, {"a", "b", "new"}},  {99, {"a", "b", "new"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.afterItem);
        OSMenuHandle items = menuWithItems(201, {"a", "b"});
        items.InsertItem(row.afterItem, text("new"));
        EXPECT_EQ(titles(items.GetNSMenu()), row.expected);

        OSMenuHandle separators = menuWithItems(201, {"a", "b"});
        separators.InsertMenuSeparator(row.afterItem);
        // The same rows apply to a separator, which appears at the same place with an empty title.
        std::vector<std::string> separatorAt = row.expected;
        std::replace(separatorAt.begin(), separatorAt.end(), std::string("new"), std::string(""));
        EXPECT_EQ(titles(separators.GetNSMenu()), separatorAt);
        const auto index =
            std::distance(separatorAt.begin(), std::find(separatorAt.begin(), separatorAt.end(), ""));
        EXPECT_TRUE(separators.GetNSMenu()->itemAtIndex(index)->isSeparatorItem());
    }
}

TEST_F(NativeMenuTest, ItemsAreDeletedAndSeparatorsAppendedByNumber)
{
    OSMenuHandle menu = menuWithItems(202, {"a", "b", "c"});
    // Deleting item 2 removes "b" and renumbers "c" as item 2, so the appended separator becomes
    // item 3.
    menu.DeleteItem(2);
    EXPECT_EQ(titles(menu.GetNSMenu()), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(menu.AppendMenuSeparator(), 3);
    EXPECT_TRUE(nativeItem(menu, 3)->isSeparatorItem());
}

TEST_F(NativeMenuTest, TitlesAndQuotedTextsKeepEveryCharacter)
{
    OSMenuHandle menu = menuWithItems(203, {"a"});
    // The multi-byte characters, including one four-byte character, must survive the round trip.
    menu.SetMenuTitle(text("Fen\xC3\xAAtre \xF0\x9F\x8E\xB5"));
    EXPECT_EQ(utf8(menu.GetMenuTitle()), "Fen\xC3\xAAtre \xF0\x9F\x8E\xB5");
    struct Row
    {
        const char* text;
        const char* quoted;
        const char* expected;
    };
    // Each row replaces the item's text rather than adding to it. The quoted text is added after a
    // space in single quotes, and an empty quote leaves the text bare.
    for (const Row& row :
         {Row{"Open", "R\xC3\xA9sum\xC3\xA9", "Open 'R\xC3\xA9sum\xC3\xA9'"}, Row{"Open", "", "Open"}}) {
        menu.AppendQuotedStrToMenuItem(1, text(row.text), text(row.quoted));
        EXPECT_EQ(utf8(menu.GetMenuItemText(1)), row.expected);
    }
    menu.SetMenuItemText(1, text("Renamed"));
    EXPECT_EQ(NS::UTF8String(nativeItem(menu, 1)->title()), "Renamed");
}

TEST_F(NativeMenuTest, AMissingKeyEquivalentLeavesTheCallersValueAndKeysAreLowerCased)
{
    OSMenuHandle menu = menuWithItems(204, {"a"});
    unsigned short key = 0x1234;
    // Without a key equivalent, the caller's variable keeps its value.
    menu.GetMenuItemCommandKey(1, false, &key);
    EXPECT_EQ(key, 0x1234);
    // 'Q' is stored lower-cased and read back as 'q'.
    menu.SetMenuItemCommandKey(1, false, 'Q');
    EXPECT_EQ(NS::UTF8String(nativeItem(menu, 1)->keyEquivalent()), "q");
    menu.GetMenuItemCommandKey(1, false, &key);
    EXPECT_EQ(key, 'q');
}

TEST_F(NativeMenuTest, ModifiersMapToTheCocoaFlagsAndBack)
{
    struct Row
    {
        short modifiers;
        unsigned long flags;
    };
    // Each modifier bit maps to one flag. For example, 0x1B00 is 0x0100 | 0x0200 | 0x0800 |
    // 0x1000, which gives all four flags. Every row must also map back to its modifiers.
    const std::vector<Row> rows{
        {0x0000, 0},
        {0x0100, kCommandFlag},
        {0x0200, kShiftFlag},
        {0x0300, kCommandFlag | kShiftFlag},
        {0x0800, kOptionFlag},
        {0x1000, kControlFlag},
        {0x1B00, kCommandFlag | kShiftFlag | kOptionFlag | kControlFlag},
    };
    OSMenuHandle menu = menuWithItems(205, {"a"});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.modifiers);
        menu.SetMenuItemModifiers(1, row.modifiers);
        EXPECT_EQ(nativeItem(menu, 1)->keyEquivalentModifierMask(), row.flags);
        EXPECT_EQ(menu.GetMenuItemModifiers(1), row.modifiers);
    }
    // The caps-lock flag is dropped on read, so only the command bit 0x0100 comes back.
    nativeItem(menu, 1)->setKeyEquivalentModifierMask(kCapsLockFlag | kCommandFlag);
    EXPECT_EQ(menu.GetMenuItemModifiers(1), 0x0100);
}

TEST_F(NativeMenuTest, ItemStateReachesTheNativeItems)
{
    OSMenuHandle menu = menuWithItems(206, {"a"});
    menu.SetMenuItemCheck(1, true);
    EXPECT_EQ(nativeItem(menu, 1)->state(), 1);
    menu.SetMenuItemCheck(1, false);
    EXPECT_EQ(nativeItem(menu, 1)->state(), 0);
    menu.DisableItem(1);
    EXPECT_FALSE(nativeItem(menu, 1)->isEnabled());
    EXPECT_FALSE(menu.IsItemEnabled(1));
    menu.EnableItem(1);
    EXPECT_TRUE(menu.IsItemEnabled(1));
    // The command ID is stored as the native tag.
    menu.SetMenuItemCommandID(1, 0x00020003);
    EXPECT_EQ(nativeItem(menu, 1)->tag(), 0x00020003);
    EXPECT_EQ(menu.GetMenuItemCommandID(1), 0x00020003u);
    // A plain item is not hierarchical and reports the hierarchical ID 0.
    EXPECT_FALSE(menu.IsMenuItemHierarchical(1));
    EXPECT_EQ(menu.GetMenuItemHierarchicalID(1), 0);
}

TEST_F(NativeMenuTest, RefConsStartAtZeroAndLiveInTheItemsRepresentedObject)
{
    OSMenuHandle menu = menuWithItems(207, {"a", "b"});
    EXPECT_EQ(menu.GetMenuItemRefCon(1), 0u);
    // The refCon lives in a PellixMenuItemData set as the item's represented object, which the
    // item alone retains.
    menu.SetMenuItemRefCon(2, 0xCAFEBABE);
    EXPECT_EQ(menu.GetMenuItemRefCon(2), 0xCAFEBABEu);
    auto* data = dynamic_cast<Pellix::PellixMenuItemData*>(nativeItem(menu, 2)->representedObject());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetRefCon(), 0xCAFEBABEu);
    EXPECT_EQ(data->retainCount(), 1u);
}

TEST_F(NativeMenuTest, AnItemRepresentingAnotherObjectReadsZeroAndKeepsIt)
{
    OSMenuHandle menu = menuWithItems(208, {"a"});
    // Creates a represented object that is not item data, so SetMenuItemRefCon cannot store into
    // it.
    NS::Menu* foreign = NS::Menu::initWithTitle(CFSTR("not item data"));
    nativeItem(menu, 1)->setRepresentedObject(foreign);
    menu.SetMenuItemRefCon(1, 7);
    // The refCon reads 0, and the foreign object stays in place.
    EXPECT_EQ(menu.GetMenuItemRefCon(1), 0u);
    EXPECT_EQ(nativeItem(menu, 1)->representedObject(), foreign);
    // Balances initWithTitle; the item keeps its own reference.
    foreign->release();
}

TEST_F(NativeMenuTest, AChosenItemReachesTheGopherAsTheHalvesOfItsTag)
{
    struct Row
    {
        unsigned int tag;
        uint16_t first;
        uint16_t second;
    };
    RecordingHandler gopher;
    ASSERT_TRUE(Pellix::ChainOfCommand::Instance().SetGopher(&gopher));
    OSMenuHandle menu = menuWithItems(209, {"a"});
    // The tag is split into a high half and a low half. For example, 30000 gives 0 and 30000, and
    // 0x00020003 gives 2 and 3.
    for (const Row& row : {Row{30000, 0, 30000}, Row{0x00020003, 2, 3}}) {
        menu.SetMenuItemCommandID(1, row.tag);
        // performAction goes through DoMenu to the gopher, which records one command per row.
        nativeItem(menu, 1)->performAction();
        ASSERT_FALSE(gopher.fHandled.empty());
        EXPECT_EQ(gopher.fHandled.back().High(), row.first);
        EXPECT_EQ(gopher.fHandled.back().Low(), row.second);
    }
    EXPECT_EQ(gopher.fHandled.size(), 2u);
}

TEST_F(NativeMenuTest, ValidationAnswersWhatTheChainCanHandle)
{
    RecordingHandler gopher;
    // Accepts only CommandSpecifier(0, 41), which is the form that item 1's tag 41 takes.
    gopher.fTakes = [](const CommandSpecifier& command) { return command == CommandSpecifier(0, 41); };
    ASSERT_TRUE(Pellix::ChainOfCommand::Instance().SetGopher(&gopher));
    OSMenuHandle menu = menuWithItems(210, {"handled", "not handled"});
    menu.SetMenuItemCommandID(1, 41);
    menu.SetMenuItemCommandID(2, 42);
    // With autoenabling on, update asks the target to validate each item. The answer follows what
    // the chain can handle.
    menu.GetNSMenu()->setAutoenablesItems(true);
    menu.GetNSMenu()->update();
    EXPECT_TRUE(menu.IsItemEnabled(1));
    EXPECT_FALSE(menu.IsItemEnabled(2));
    Pellix::ChainOfCommand::Instance().SetGopher(nullptr);
    // Without a gopher, even item 1 fails validation.
    EXPECT_FALSE(Pellix::MenuTargetSingleton::Instance()->validateMenuItem(nativeItem(menu, 1)));
}

TEST_F(NativeMenuTest, HandlesShareTheirMenuAndBalanceItsReferences)
{
    OSMenuHandle menu = OSMenuHandle::CreateNewStandaloneMenu(211, OSMenuHandle::Type());
    NS::Menu* native = menu.GetNSMenu();
    {
        // Each handle that holds the menu adds one retain. Self-assignment adds nothing, Clear
        // drops one, and leaving the scope drops the rest down to 1.
        OSMenuHandle copy(menu);
        EXPECT_EQ(copy, menu);
        EXPECT_EQ(native->retainCount(), 2u);
        OSMenuHandle assigned;
        EXPECT_FALSE(assigned.IsValid());
        assigned = copy;
        EXPECT_EQ(native->retainCount(), 3u);
        assigned = assigned;
        EXPECT_EQ(native->retainCount(), 3u);
        assigned.Clear();
        EXPECT_FALSE(assigned.IsValid());
        EXPECT_EQ(native->retainCount(), 2u);
    }
    EXPECT_EQ(native->retainCount(), 1u);
    // A second menu with the same ID is still a different menu.
    const OSMenuHandle other = OSMenuHandle::CreateNewStandaloneMenu(211, OSMenuHandle::Type());
    EXPECT_NE(other, menu);
    // Exactly one of the two < comparisons is true, and > is the mirror of <.
    EXPECT_NE(other < menu, menu < other);
    EXPECT_EQ(other > menu, menu < other);
    EXPECT_TRUE(menu.IsValid());
}

TEST_F(NativeMenuTest, PrototypesAreCopiedWithTheirIDAndSingletonsShared)
{
    // Prototypes and singletons stay for the process: each run takes an ID of its own.
    static short nextID = 1000;
    const short id = nextID++;
    OSMenuHandle prototype = OSMenuHandle::CreateNewPrototypeMenu(id);
    prototype.AppendItem(text("item"));
    prototype.SetMenuItemCommandID(1, 77);

    // The copy is a new menu with the prototype's ID. It is its only owner, and its items keep
    // their commands and their target.
    const OSMenuHandle copy = OSMenuHandle::CopyPrototypeMenu(id);
    EXPECT_NE(copy, prototype);
    EXPECT_EQ(copy.GetMenuID(), id);
    EXPECT_NE(dynamic_cast<Pellix::PellixMenu*>(copy.GetNSMenu()), nullptr);
    EXPECT_EQ(copy.GetNSMenu()->retainCount(), 1u);
    EXPECT_EQ(copy.GetMenuItemCommandID(1), 77u);
    EXPECT_EQ(nativeItem(copy, 1)->target(), Pellix::MenuTargetSingleton::Instance());

    // A singleton does not exist until the first GetSingletonMenu, which creates it; later calls
    // return the same menu.
    EXPECT_FALSE(OSMenuHandle::IsSingletonMenu(id));
    const OSMenuHandle singleton = OSMenuHandle::GetSingletonMenu(id);
    EXPECT_TRUE(OSMenuHandle::IsSingletonMenu(id));
    EXPECT_EQ(OSMenuHandle::GetSingletonMenu(id), singleton);
    EXPECT_NE(singleton, prototype);

    OSMenuHandle clone;
    // CloneMenu makes another new menu with the same ID.
    clone.CloneMenu(copy);
    EXPECT_NE(clone, copy);
    EXPECT_EQ(clone.GetMenuID(), id);
}

TEST_F(NativeMenuTest, MissingPrototypesAndFailedCopiesThrowTheirErrors)
{
    struct Row
    {
        const char* what;
        std::function<void()> call;
        int32_t code;
    };
    // A missing prototype fails with code 1 for both a copy and a singleton. Cloning an empty
    // handle fails with code 3.
    const std::vector<Row> rows{
        {"copy", [] { OSMenuHandle::CopyPrototypeMenu(-213); }, 1},
        {"singleton", [] { OSMenuHandle::GetSingletonMenu(-213); }, 1},
        {"clone of nothing", [] { OSMenuHandle().CloneMenu(OSMenuHandle()); }, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        try {
            row.call();
            ADD_FAILURE() << "nothing thrown";
        } catch (const OSMenuHandle::Error& error) {
            EXPECT_EQ(error.code(), row.code);
        }
    }
    // The failed GetSingletonMenu leaves no singleton behind.
    EXPECT_FALSE(OSMenuHandle::IsSingletonMenu(-213));
    EXPECT_STREQ(OSMenuHandle::ErrorType(), "OSMenuHandle");
    EXPECT_THROW(OSMenuHandle::Throw(2), OSMenuHandle::Error);
}

TEST_F(NativeMenuTest, HierarchicalIDsStartAt4096SkipPrototypesAndWrapTo1)
{
    RunInChildProcess([] {
        // The counter starts at 4096 and skips IDs already taken by prototypes, so 4097 and 4098
        // are passed over for 4099.
        bool passed = OSMenuHandle::CreateNewHierarchicalMenu(OSMenuHandle::Type()).GetMenuID() == 4096;
        OSMenuHandle::CreateNewPrototypeMenu(4097);
        OSMenuHandle::CreateNewPrototypeMenu(4098);
        passed = passed && OSMenuHandle::CreateNewHierarchicalMenu(OSMenuHandle::Type()).GetMenuID() == 4099;
        // GetNewHierarchicalMenuID exposes the counter itself, so assigning to it sets the next
        // ID. From 0x7FFD the IDs run 0x7FFD, 0x7FFE, and then wrap to 1.
        Pellix::GetNewHierarchicalMenuID() = 0x7FFD;
        std::vector<short> ids;
        for (int i = 0; i < 3; ++i) {
            ids.push_back(
                OSMenuHandle::CreateNewHierarchicalMenu(OSMenuHandle::kDynamicMenuType).GetMenuID());
        }
        if (ids != std::vector<short>{0x7FFD, 0x7FFE, 1}) {
            std::fprintf(stderr, "IDs %d %d %d\n", ids[0], ids[1], ids[2]);
            passed = false;
        }
        return passed;
    });
}

TEST_F(NativeMenuTest, WhenEveryIDIsAPrototypeAHierarchicalMenuFailsAsOutOfMemory)
{
    RunInChildProcess([] {
        // Every ID from 1 to 0x7FFE except 77 becomes a prototype, so 77 is the only one left
        // free.
        for (short id = 1; id < 0x7FFF; ++id) {
            if (id != 77) {
                OSMenuHandle::CreateNewPrototypeMenu(id);
            }
        }
        if (OSMenuHandle::CreateNewHierarchicalMenu(OSMenuHandle::Type()).GetMenuID() != 77) {
            std::fprintf(stderr, "the one free ID was not found\n");
            return false;
        }
        OSMenuHandle::CreateNewPrototypeMenu(77);
        // The counter is saved to check that the failed creation leaves it unchanged.
        const int16_t counter = Pellix::GetNewHierarchicalMenuID();
        try {
            OSMenuHandle::CreateNewHierarchicalMenu(OSMenuHandle::Type());
        } catch (const Pellix::VorkError& error) {
            // Passes only on the error code -108 with the counter unchanged.
            return error.GetErrorCode() == -108 && Pellix::GetNewHierarchicalMenuID() == counter;
        }
        std::fprintf(stderr, "nothing thrown\n");
        return false;
    });
}

class MenuBarTest : public NativeMenuTest
{
protected:
    // The main menu has three items tagged 1, 128 and 2. An item's tag is what
    // InsertMenuBeforeMenuID looks for when it places a menu in the bar.
    MenuBarTest()
    {
        NS::Menu* mainMenu = NS::Menu::initWithTitle(CFSTR("Main"));
        for (long tag : {1, 128, 2}) {
            NS::MenuItem* item = NS::MenuItem::initWithTitle(CFSTR("top"), nullptr, CFSTR(""));
            item->setTag(tag);
            mainMenu->addItem(item);
            item->release();
        }
        NS::Application::sharedApplication().setMainMenu(mainMenu);
        mainMenu->release();
    }

    // The index of the menu's item in the menu bar; -1 for none.
    static long menuBarIndex(const OSMenuHandle& menu)
    {
        // Scans the bar's items for one whose submenu is this menu.
        const auto& items = NS::Application::sharedApplication().mainMenu()->items();
        for (size_t index = 0; index < items.size(); ++index) {
            if (items[index]->submenu() == menu.GetNSMenu()) {
                return long(index);
            }
        }
        return -1;
    }
};

TEST_F(MenuBarTest, InsertingBeforeAnIDPlacesTheMenuInTheListAndTheMenuBar)
{
    struct Row
    {
        short beforeID;
        std::vector<short> list;
        long menuBarIndex;
    };
    // The list holds menus 300 and 500 first, which the menu bar holds before its last item.
    const std::vector<Row> rows{
        {-1, {9, 300, 500}, -1}, {0, {300, 500, 9}, 4},    {400, {300, 9, 500}, -1},
        {128, {9, 300, 500}, 1}, {600, {300, 500, 9}, -1}, {-5, {9, 300, 500}, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.beforeID);
        OSMenuHandle first = OSMenuHandle::CreateNewStandaloneMenu(300, OSMenuHandle::Type());
        OSMenuHandle second = OSMenuHandle::CreateNewStandaloneMenu(500, OSMenuHandle::Type());
        first.InsertMenuBeforeMenuID(0);
        second.InsertMenuBeforeMenuID(0);
        // Taken after 300 and 500 are in the bar, so the removal can be checked to restore exactly
        // this size.
        const long barSize = NS::Application::sharedApplication().mainMenu()->numberOfItems();
        OSMenuHandle menu = OSMenuHandle::CreateNewStandaloneMenu(9, OSMenuHandle::Type());
        menu.InsertMenuBeforeMenuID(row.beforeID);
        EXPECT_EQ(menuListIDs(), row.list);
        EXPECT_EQ(menuBarIndex(menu), row.menuBarIndex);
        OSMenuHandle found;
        EXPECT_TRUE(OSMenuHandle::FindInMenuList(9, found));
        EXPECT_EQ(found, menu);
        menu.RemoveFromMenuList();
        EXPECT_FALSE(OSMenuHandle::FindInMenuList(9, found));
        EXPECT_EQ(menuBarIndex(menu), -1);
        EXPECT_EQ(NS::Application::sharedApplication().mainMenu()->numberOfItems(), barSize);
        // Both are removed in each row so the next row starts from the same list and bar.
        first.RemoveFromMenuList();
        second.RemoveFromMenuList();
    }
}

TEST_F(MenuBarTest, WithoutAnItemOfTheTagTheMenuStaysOutOfTheMenuBar)
{
    // Removes the item tagged 128, so no item matches the ID.
    NS::Application::sharedApplication().mainMenu()->removeItemAtIndex(1);
    const std::vector<std::string> before = titles(NS::Application::sharedApplication().mainMenu());
    OSMenuHandle menu = OSMenuHandle::CreateNewStandaloneMenu(310, OSMenuHandle::Type());
    menu.InsertMenuBeforeMenuID(128);
    // The bar is unchanged and the menu hangs under nothing, yet it is still in the list.
    EXPECT_EQ(titles(NS::Application::sharedApplication().mainMenu()), before);
    EXPECT_EQ(menu.GetNSMenu()->supermenu(), nullptr);
    OSMenuHandle found;
    EXPECT_TRUE(OSMenuHandle::FindInMenuList(310, found));
    menu.RemoveFromMenuList();
}

TEST_F(MenuBarTest, AnEmptyMenuBarTakesAMenuAppendedAsItsFirst)
{
    NS::Menu* empty = NS::Menu::initWithTitle(CFSTR("Main"));
    NS::Application::sharedApplication().setMainMenu(empty);
    empty->release();
    OSMenuHandle menu = OSMenuHandle::CreateNewStandaloneMenu(311, OSMenuHandle::Type());
    menu.InsertMenuBeforeMenuID(0);
    // With no items in the bar, the appended menu becomes its first item, and removing it empties
    // the bar again.
    EXPECT_EQ(menuBarIndex(menu), 0);
    menu.RemoveFromMenuList();
    EXPECT_EQ(NS::Application::sharedApplication().mainMenu()->numberOfItems(), 0);
}

TEST_F(NativeMenuTest, WithoutAMainMenuOnlyTheListTakesTheMenu)
{
    // This fixture sets no main menu, so only the menu list takes the menu.
    OSMenuHandle menu = OSMenuHandle::CreateNewStandaloneMenu(312, OSMenuHandle::Type());
    menu.InsertMenuBeforeMenuID(0);
    EXPECT_EQ(menuListIDs(), std::vector<short>{312});
    menu.RemoveFromMenuList();
    // A second removal leaves the list empty without failing.
    menu.RemoveFromMenuList();
    EXPECT_TRUE(menuListIDs().empty());
}

TEST_F(NativeMenuTest, AMenuInTheListHangsUnderAnItemWhichEnablesIt)
{
    OSMenuHandle parent = menuWithItems(320, {"holder", "other"});
    OSMenuHandle child = OSMenuHandle::CreateNewStandaloneMenu(321, OSMenuHandle::Type());
    EXPECT_TRUE(child.IsEnabled());
    parent.DisableItem(1);
    // The child is not in the menu list yet, so setting the hierarchical ID attaches no submenu.
    parent.SetMenuItemHierarchicalID(1, 321);
    EXPECT_EQ(nativeItem(parent, 1)->submenu(), nullptr);

    child.InsertMenuBeforeMenuID(-1);
    // Once the child is in the list, the same call attaches it and enables the holder even though
    // it was disabled before.
    parent.SetMenuItemHierarchicalID(1, 321);
    EXPECT_EQ(nativeItem(parent, 1)->submenu(), child.GetNSMenu());
    EXPECT_TRUE(parent.IsItemEnabled(1));
    // Disabling the child also disables its holder item, while the other item stays enabled.
    child.Disable();
    EXPECT_FALSE(parent.IsItemEnabled(1));
    EXPECT_FALSE(child.IsEnabled());
    EXPECT_TRUE(parent.IsItemEnabled(2));
    child.SetEnabled(true);
    EXPECT_TRUE(child.IsEnabled());
    child.RemoveFromMenuList();
}

} // namespace
