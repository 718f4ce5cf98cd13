/*
 * Builds menus whose items target a MenuTarget, then checks insertion, removal, autoenabling,
 * copying, submenu ownership, titles, pop-up tracking and alerts. Each item's action is
 * MenuTarget::chosen, which logs the item's tag into the target. Autoenabling asks the same target
 * through validateMenuItem. Pop-ups and alerts wait for no user: the test first queues an answer
 * through AppKitTesting, then runs the cell or alert, then reads back what AppKitTesting recorded.
 */
#include <AppKit/NSAlert.h>
#include <AppKit/NSMenu.h>
#include <AppKit/NSPopUpButtonCell.h>
#include <AppKitTesting/Application.h>
#include <AppKitTesting/Menus.h>
#include <Foundation/NSException.h>
#include <Foundation/NSString.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A menu target that records the items it is sent and enables only odd tags.
class MenuTarget : public NS::Object, public NS::MenuItemValidation
{
public:
    // Receives the item's target and the item as sender. Both casts hold only for items built by
    // addItem.
    static void chosen(NS::Object* target, NS::Object* sender)
    {
        static_cast<MenuTarget*>(target)->fChosen.push_back(static_cast<NS::MenuItem*>(sender)->tag());
    }
    // In C++ -1 % 2 is -1, so negative odd tags stay disabled. Tag 1 is enabled; tag 2 is not.
    bool validateMenuItem(NS::MenuItem* item) override { return item->tag() % 2 == 1; }

    std::vector<long> fChosen;
};

NS::MenuItem* addItem(NS::Menu* menu, CFStringRef title, long tag, MenuTarget* target)
{
    // Every item gets key equivalent "k" and the chosen action. After adding, the caller's
    // reference is given up, so the returned pointer lives through the menu alone.
    NS::MenuItem* item = NS::MenuItem::initWithTitle(title, MenuTarget::chosen, CFSTR("k"));
    item->setTag(tag);
    item->setTarget(target);
    menu->addItem(item);
    item->release();
    return item;
}

class Menus : public testing::Test
{
protected:
    ~Menus() override
    {
        fMenu->release();
        fTarget->release();
        AppKitTesting::resetApplication();
    }

    NS::Menu* fMenu = NS::Menu::initWithTitle(CFSTR("Menu"));
    MenuTarget* fTarget = new MenuTarget;
};

TEST_F(Menus, ItemsInsertRemoveAndUpdateFromTheirTargets)
{
    addItem(fMenu, CFSTR("one"), 1, fTarget);
    addItem(fMenu, CFSTR("two"), 2, fTarget);
    NS::MenuItem* separator = NS::MenuItem::separatorItem();
    fMenu->insertItem(separator, 0);
    separator->release();
    EXPECT_EQ(fMenu->numberOfItems(), 3);
    EXPECT_TRUE(fMenu->itemAtIndex(0)->isSeparatorItem());
    // Index 5 is past the end of a 3-item menu and throws. The separator is still held by the menu
    // here.
    EXPECT_THROW(fMenu->insertItem(separator, 5), NS::Exception);

    // update asks the target: "one" (tag 1) becomes enabled and "two" (tag 2) disabled.
    fMenu->update();
    EXPECT_TRUE(fMenu->itemAtIndex(1)->isEnabled());
    EXPECT_FALSE(fMenu->itemAtIndex(2)->isEnabled());
    fMenu->removeItemAtIndex(0);
    EXPECT_EQ(fMenu->itemAtIndex(0)->tag(), 1);

    // With autoenabling off, update leaves alone the enabled flag set by hand on tag 2.
    fMenu->setAutoenablesItems(false);
    fMenu->itemAtIndex(1)->setEnabled(true);
    fMenu->update();
    EXPECT_TRUE(fMenu->itemAtIndex(1)->isEnabled());
}

TEST_F(Menus, ACopySharesRepresentedObjectsAndCopiesEverythingElseWithItsSubmenus)
{
    NS::MenuItem* item = addItem(fMenu, CFSTR("parent"), 0x00020003, fTarget);
    item->setState(1);
    item->setKeyEquivalentModifierMask(0x120000);
    item->setEnabled(false);
    auto* represented = new MenuTarget;
    item->setRepresentedObject(represented);
    NS::Menu* submenu = NS::Menu::initWithTitle(CFSTR("Sub"));
    addItem(submenu, CFSTR("child"), 7, fTarget);
    fMenu->setSubmenu(submenu, item);
    EXPECT_EQ(submenu->supermenu(), fMenu);

    NS::Menu* copy = fMenu->copyWithZone(fMenu->menuZone());
    NS::MenuItem* copied = copy->itemAtIndex(0);
    EXPECT_NE(copied, item);
    EXPECT_EQ(copied->tag(), 0x00020003);
    EXPECT_EQ(copied->state(), 1);
    EXPECT_TRUE(CFEqual(copied->keyEquivalent(), CFSTR("k")));
    EXPECT_EQ(copied->keyEquivalentModifierMask(), 0x120000u);
    EXPECT_FALSE(copied->isEnabled());
    EXPECT_EQ(copied->target(), fTarget);
    EXPECT_EQ(copied->action(), item->action());
    EXPECT_EQ(copied->representedObject(), represented);
    // Three references: the test's own from new, the original item and the copied item. Releasing
    // the copy drops the count to 2.
    EXPECT_EQ(represented->retainCount(), 3u);
    ASSERT_NE(copied->submenu(), nullptr);
    // The submenu is copied, not shared, and the copy's supermenu is the copied menu.
    EXPECT_NE(copied->submenu(), submenu);
    EXPECT_EQ(copied->submenu()->supermenu(), copy);
    EXPECT_EQ(copied->submenu()->itemAtIndex(0)->tag(), 7);

    copy->release();
    EXPECT_EQ(represented->retainCount(), 2u);
    submenu->release();
    represented->release();
}

TEST_F(Menus, AMenuThatHasASupermenuCannotBecomeAnotherSubmenu)
{
    NS::MenuItem* first = addItem(fMenu, CFSTR("first"), 1, fTarget);
    NS::MenuItem* second = addItem(fMenu, CFSTR("second"), 2, fTarget);
    NS::Menu* submenu = NS::Menu::initWithTitle(CFSTR("Sub"));
    fMenu->setSubmenu(submenu, first);
    // A submenu already under first cannot go under second, and the failed call leaves second
    // without one.
    EXPECT_THROW(fMenu->setSubmenu(submenu, second), NS::Exception);
    EXPECT_EQ(second->submenu(), nullptr);
    submenu->release();
}

TEST_F(Menus, ATitleSetLaterReplacesTheFirstAndNilMakesItEmpty)
{
    fMenu->setTitle(CFSTR("Renamed"));
    EXPECT_EQ(NS::UTF8String(fMenu->title()), "Renamed");
    NS::Menu* copy = fMenu->copyWithZone(fMenu->menuZone());
    EXPECT_EQ(NS::UTF8String(copy->title()), "Renamed");
    copy->release();
    // A null title reads back as the empty string.
    fMenu->setTitle(nullptr);
    EXPECT_EQ(NS::UTF8String(fMenu->title()), "");
}

TEST_F(Menus, AnItemBelongsToOneMenuAtATime)
{
    NS::MenuItem* item = addItem(fMenu, CFSTR("first"), 1, fTarget);
    NS::Menu* other = NS::Menu::initWithTitle(CFSTR("Other"));
    EXPECT_THROW(other->addItem(item), NS::Exception);
    EXPECT_EQ(other->numberOfItems(), 0);
    // Retained so that removing it from fMenu does not end it before it joins other. Only after
    // removal may it be added there.
    item->retain();
    fMenu->removeItemAtIndex(0);
    other->addItem(item);
    item->release();
    EXPECT_EQ(item->menu(), other);
    other->release();
}

TEST_F(Menus, APopUpRunsTheChosenItemsActionDuringTrackingAndADismissalSelectsNothing)
{
    addItem(fMenu, CFSTR("zero"), 10, fTarget);
    addItem(fMenu, CFSTR("one"), 11, fTarget);
    NS::PopUpButtonCell* cell = NS::PopUpButtonCell::initTextCell(CFSTR(""), false);
    cell->setAltersStateOfSelectedItem(false);
    cell->setMenu(fMenu);
    NS::View* view = NS::View::create(NS::MakeRect(0, 0, 100, 100));
    NS::Event* event = NS::Event::keyEvent("");

    // The next trackings use the queued answers in order. The first chooses index 1 and runs its
    // action; the second dismisses. Because of setAltersStateOfSelectedItem(false), the chosen
    // item's state stays 0.
    AppKitTesting::choosePopUpItem(1);
    AppKitTesting::dismissPopUp();
    EXPECT_TRUE(cell->trackMouse(event, NS::MakeRect(31, 40, 1, 1), view, true));
    EXPECT_EQ(fTarget->fChosen, (std::vector<long>{11}));
    EXPECT_EQ(cell->indexOfSelectedItem(), 1);
    EXPECT_EQ(fMenu->itemAtIndex(1)->state(), 0);
    // The dismissal makes trackMouse return false, clears the selection and sends no action.
    EXPECT_FALSE(cell->trackMouse(event, NS::MakeRect(0, 0, 1, 1), view, true));
    EXPECT_EQ(cell->selectedItem(), nullptr);
    EXPECT_EQ(fTarget->fChosen.size(), 1u);

    const auto tracked = AppKitTesting::popUpsTracked();
    ASSERT_EQ(tracked.size(), 2u);
    EXPECT_EQ(tracked[0].fRect, NS::MakeRect(31, 40, 1, 1));
    EXPECT_EQ(tracked[0].fView, view);
    EXPECT_EQ(tracked[0].fItemTitles, (std::vector<std::string>{"zero", "one"}));
    event->release();
    view->release();
    cell->release();
}

TEST_F(Menus, AnAlertAnswersForThePressedButtonAndIsRecorded)
{
    struct Case
    {
        std::vector<CFStringRef> buttons;
        long pressed;
        long expected;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {{CFSTR("OK"), CFSTR("Cancel")}, 1, 1001, {"OK", "Cancel"}},
        {{CFSTR("Yes"), CFSTR("No")}, 0, 1000, {"Yes", "No"}},
        {{}, 0, 1000, {"OK"}},
    };
    for (const Case& c : cases) {
        NS::Alert* alert = NS::Alert::create();
        alert->setMessageText(CFSTR("Überschrift"));
        alert->setInformativeText(CFSTR("details"));
        alert->setAlertStyle(NS::AlertStyleCritical);
        for (CFStringRef title : c.buttons) {
            alert->addButtonWithTitle(title);
        }
        // The button index is queued before runModal, which answers 1000 plus that index: pressing
        // 1 gives 1001. An alert with no buttons shows a single OK. alertsRun keeps every alert
        // run so far, so back() is this one.
        AppKitTesting::pressAlertButton(c.pressed);
        EXPECT_EQ(alert->runModal(), c.expected);
        const auto run = AppKitTesting::alertsRun();
        EXPECT_EQ(run.back().fButtons, c.shown);
        EXPECT_EQ(run.back().fMessageText, "Überschrift");
        EXPECT_EQ(run.back().fStyle, NS::AlertStyleCritical);
        alert->release();
    }
}

} // namespace
