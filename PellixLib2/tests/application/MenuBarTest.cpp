// The application's menu bar: RebuildMenuBar places the application's menus before the main menu's
// item tagged 128, and a rebuild takes the menus it placed before out again.

#include "ApplicationFixture.h"

#include "UI/OSMenuHandle.h"

#include <AppKit/NSApplication.h>
#include <AppKit/NSMenu.h>
#include <Foundation/NSString.h>

#include <memory>
#include <string>
#include <vector>

using ApplicationTesting::text;
using Pellix::Application;
using Pellix::OSMenuHandle;

namespace {

// Checks RebuildMenuBar against a main menu built by installMainMenu, with and without an item
// tagged 128. MenuBarApplication supplies two standalone dynamic menus, IDs 300 and 301, as its
// menu bar menus. menuBar() reads the main menu's top-level items and names an untitled item that
// has a submenu by the ID of the listed menu it holds. listed() checks whether an ID is in the
// menu list, and the cases use it to show that a rebuild lists the menus even when none are
// placed, and that destroying the application unlists them.
constexpr short kFirstMenuID = 300;

// An application with two menus of its own for the menu bar.
class MenuBarApplication : public Application
{
public:
    MenuBarApplication() : Application(PlatformParameters(), text("Menus"))
    {
        for (short id = kFirstMenuID; id < kFirstMenuID + 2; ++id) {
            // Creating a menu does not list it: with no main menu, neither ID is listed even after
            // a rebuild.
            fMenus.push_back(OSMenuHandle::CreateNewStandaloneMenu(id, OSMenuHandle::kDynamicMenuType));
        }
    }

    unsigned GetNumMenuBarMenus() override { return unsigned(fMenus.size()); }
    // Expects index below GetNumMenuBarMenus(); fMenus is indexed without a check.
    OSMenuHandle GetNthMenuBarMenu(unsigned index) override { return fMenus[index]; }

    std::vector<OSMenuHandle> fMenus;
};

// The main menu's top-level items: their titles, or the menu ID of their submenu.
std::vector<std::string> menuBar()
{
    std::vector<std::string> items;
    for (NS::MenuItem* item : NS::Application::sharedApplication().mainMenu()->items()) {
        std::string entry = NS::UTF8String(item->title());
        // An untitled item keeps an empty string unless ID 300 or 301 is listed for exactly that
        // submenu.
        if (entry.empty() && item->submenu() != nullptr) {
            OSMenuHandle probe;
            for (short id = kFirstMenuID; id < kFirstMenuID + 2; ++id) {
                if (OSMenuHandle::FindInMenuList(id, probe) && probe.GetNSMenu() == item->submenu()) {
                    entry = std::to_string(id);
                }
            }
        }
        items.push_back(entry);
    }
    return items;
}

void installMainMenu(bool withAnchor)
{
    // Three items, so with the anchor the application's menus land between "Application" and
    // "Window".
    NS::Menu* mainMenu = NS::Menu::create(CFSTR("Main"));
    for (const char* title : {"Application", "Window", "Help"}) {
        NS::String string = NS::createStringWithUTF8(title);
        NS::MenuItem* item = NS::MenuItem::create(string);
        CFRelease(string);
        if (withAnchor && std::string(title) == "Window") {
            item->setTag(128);
        }
        mainMenu->addItem(item);
        // Released after adding; the main menu holds the item from here on.
        item->release();
    }
    NS::Application::sharedApplication().setMainMenu(mainMenu);
    // Released after setting; from here the native application holds the main menu.
    mainMenu->release();
}

bool listed(short id)
{
    OSMenuHandle found;
    return OSMenuHandle::FindInMenuList(id, found);
}

class MenuBarTest : public ApplicationTesting::ApplicationFixture
{};

TEST_F(MenuBarTest, TheApplicationsMenusGoBeforeTheItemTagged128AndARebuildReplacesThem)
{
    installMainMenu(true);
    std::vector<unsigned long> retains;
    {
        MenuBarApplication application;
        application.RebuildMenuBar();
        const std::vector<std::string> placed{"Application", "300", "301", "Window", "Help"};
        EXPECT_EQ(menuBar(), placed);
        for (const OSMenuHandle& menu : application.fMenus) {
            // Retain counts after the first rebuild; the second rebuild must leave them unchanged,
            // so removing the old placement releases exactly what placing again retains.
            retains.push_back(menu.GetNSMenu()->retainCount());
        }
        application.RebuildMenuBar();
        EXPECT_EQ(menuBar(), placed);
        for (size_t i = 0; i < retains.size(); ++i) {
            EXPECT_EQ(application.fMenus[i].GetNSMenu()->retainCount(), retains[i]);
        }
    }
    // Once the application is destroyed, its menus are out of the bar and no longer listed.
    EXPECT_EQ(menuBar(), (std::vector<std::string>{"Application", "Window", "Help"}));
    EXPECT_FALSE(listed(kFirstMenuID));
    EXPECT_FALSE(listed(kFirstMenuID + 1));
}

TEST_F(MenuBarTest, WithoutAnItemTagged128TheMenusAreListedButNotInTheMenuBar)
{
    installMainMenu(false);
    MenuBarApplication application;
    application.RebuildMenuBar();
    // Rebuilt twice with no anchor: nothing is placed, yet both menus stay listed.
    application.RebuildMenuBar();
    EXPECT_EQ(menuBar(), (std::vector<std::string>{"Application", "Window", "Help"}));
    EXPECT_TRUE(listed(kFirstMenuID));
    EXPECT_TRUE(listed(kFirstMenuID + 1));
}

TEST_F(MenuBarTest, WithoutAMainMenuNothingIsPlaced)
{
    MenuBarApplication application;
    EXPECT_FALSE(application.MainMenuExists());
    // With no main menu, the rebuild places nothing and lists nothing.
    application.RebuildMenuBar();
    EXPECT_FALSE(listed(kFirstMenuID));
}

} // namespace
